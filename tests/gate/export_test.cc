// The export as the network driver meets it: gate run on a sample installation with a packet
// of its own, and every file it leaves compared with golden files under
// tests/data/gate/export/<road>/ (ORVN_UPDATE_GOLDEN=1 writes them anew). Each mail file is
// read back by Python's email parser as well.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "common/packet.h"
#include "tests/gate/export_bbs.h"
#include "tests/gate/mail_check.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace {

using export_test::ExportBbs;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::write_file;

// The folders gate writes into, relative to net_data.
const char* const kOutputDirs[] = {"MQUEUE/", "MQUEUE/DIGEST/", "SENT/", "OUTBOUND/"};

// What changes from run to run: the date, the clock in the Message-ID, the folder, the day.
std::string normalized(std::string text, const std::string& net_data) {
  text = std::regex_replace(text, std::regex("\nDate: [^\n]*\n"), "\nDate: DATE\n");
  text = std::regex_replace(text, std::regex("^Date: [^\n]*\n"), "Date: DATE\n");
  text = std::regex_replace(text, std::regex("Message-ID: <[0-9a-f]+-"), "Message-ID: <ID-");
  text = std::regex_replace(text, std::regex("(DIGEST/[^.\r\n]+)\\.[0-9]+"), "$1.DAY");
  for (size_t at; (at = text.find(net_data)) != std::string::npos;)
    text.replace(at, net_data.size(), "NET/");
  return text;
}

int today() {
  const time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  return t.tm_yday + 1;
}

// Every file gate left in its output folders, relative to net_data, with the day of a digest
// name written as DAY.
std::vector<std::pair<std::string, std::string>> outputs(const ExportBbs& bbs) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* d : kOutputDirs) {
    for (const std::string& name : list_dir(bbs.net(d))) {
      const std::string path = bbs.net(d) + name;
      if (exists(path + "/.")) continue;  // a folder
      std::string shown = name;
      const std::string day = "." + std::to_string(today());
      if (std::string(d) == "MQUEUE/DIGEST/" && shown.ends_with(day))
        shown = shown.substr(0, shown.size() - day.size()) + ".DAY";
      files.emplace_back(std::string(d) + shown, path);
    }
  }
  return files;
}

// Compares every output file and NEWS.LOG with the golden set of the road; no file more or
// less.
void expect_golden(const ExportBbs& bbs, const std::string& road) {
  const std::string golden = std::string(ORVN_SOURCE_DIR) + "/tests/data/gate/export/" + road + "/";
  auto files = outputs(bbs);
  files.emplace_back("NEWS.LOG", bbs.net("NEWS.LOG"));
  const bool update = getenv("ORVN_UPDATE_GOLDEN") != nullptr;
  std::vector<std::string> want_names;
  for (const char* d : kOutputDirs)
    for (const std::string& name : list_dir(golden + d))
      if (!exists(golden + d + name + "/.")) want_names.push_back(std::string(d) + name);
  if (exists(golden + "NEWS.LOG")) want_names.push_back("NEWS.LOG");
  std::vector<std::string> got_names;
  for (const auto& [shown, path] : files) {
    got_names.push_back(shown);
    std::string text = normalized(read_file(path), bbs.inst.net_data);
    if (shown.starts_with("MQUEUE/DIGEST/"))
      text = std::regex_replace(text, std::regex("Daily Digest, Day [0-9]+"), "Daily Digest, Day DAY");
    if (update) {
      testing_support::make_dirs(golden + shown.substr(0, shown.rfind('/') + 1));
      write_file(golden + shown, text);
      continue;
    }
    EXPECT_EQ(read_file(golden + shown), text) << road << ": " << shown;
  }
  if (update) return;
  std::sort(want_names.begin(), want_names.end());
  std::sort(got_names.begin(), got_names.end());
  EXPECT_EQ(want_names, got_names) << road;
}

// Every file for the mail sender or news parses cleanly, its header lines are the ones the
// file holds, and no two of one run share a Message-ID (two runs within a second start from
// the same clock). A SENT copy is the operator's record, written without the blank line after
// its headers.
void expect_clean_mail(const ExportBbs& bbs, bool one_run = true) {
  if (!testing_support::have_program("python3")) {
    if (testing_support::in_ci()) ADD_FAILURE() << "missing peer in CI: python3";
    return;
  }
  std::vector<std::string> ids;
  for (const auto& [shown, path] : outputs(bbs)) {
    if (shown.starts_with("SENT/")) continue;
    const mail_check::ParsedMail mail = mail_check::parse_mail_file(path);
    ASSERT_TRUE(mail.parsed) << mail.error;
    EXPECT_EQ(std::vector<std::string>{}, mail.all_defects()) << shown;
    const std::string text = read_file(path);
    const std::string head = text.substr(0, text.find("\n\n") + 1);
    std::string rebuilt;
    for (const mail_check::Header& h : mail.headers) rebuilt += h.name + ": " + h.value + "\n";
    EXPECT_EQ(head, rebuilt) << shown;
    EXPECT_FALSE(mail.from().empty()) << shown;
    EXPECT_EQ(shown.starts_with("OUTBOUND/"), mail.to().empty()) << shown;
    ids.push_back(mail.value("Message-ID"));
  }
  std::sort(ids.begin(), ids.end());
  if (one_run) {
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
  }
}

// Nothing half-made in net_data: no temporary file is left behind.
void expect_no_temp_files(const ExportBbs& bbs) {
  for (const std::string& name : list_dir(bbs.inst.net_data))
    EXPECT_FALSE(name.starts_with("ORVN") && name.ends_with(".TMP")) << name;
}

// The day's digest of CHATTER, begun by a first run with one message of Alice's; its path.
std::string begin_digest(ExportBbs& bbs, const std::string& text) {
  bbs.add(1, 2, 26, "CHATTER", "First", "ALICE #2", text);
  EXPECT_TRUE(bbs.write_packet());
  EXPECT_EQ(0, bbs.gate().exit_code);
  return bbs.net("MQUEUE/DIGEST/CHATTER." + std::to_string(today()));
}

TEST(Export, EveryRoadWritesItsFiles) {
  ExportBbs bbs;
  bbs.add(1, 2, 7, "friend@example.com", "Hello", "ALICE #2", "Hi there,\r\nsee you.\r\n");
  bbs.add(1, 3, 15, "sysop@remote.example", "Node down", "BOB SMITH #3",
          "TO: Remote Sysop <sysop@remote.example>\r\nYour node is down.\r\n");
  bbs.add(1, 2, 26, "TEST", "Lunch \x03" "2plans", "ALICE #2",
          "RE: Lunch\r\n\x02" "Centred\r\n|03Hello \x03" "5world\r\n\x04" "0RMessage-ID: <old@x>\r\n"
          "\x04" "0RReferences: <ref1@example.net>\r\nLast line\xE3" "after 0xE3\r\n");
  bbs.add(1, 3, 5, "", "Numbered sub", "BOB SMITH #3", "On misc.test.\r\n", 1201);
  bbs.add(1, 3, 26, "VENDOR", "Gated", "BOB SMITH #3", "To the vendor's list.\r\n");
  bbs.add(1, 2, 26, "CHATTER", "Hello, list", "ALICE #2", "Hello everyone.\r\n");
  bbs.add(1, 3, 26, "ANON", "Nobody knows", "BOB SMITH #3", "Who wrote this?\r\n");
  bbs.add(1, 3, 7, "x@example.org", "Elsewhere", "BOB SMITH #3", "Not for 32767.\r\n", 0, 1234);
  bbs.add(1, 3, 21, "", "Unused", "BOB SMITH #3", "");
  bbs.add(32767, 0, 26, "TEST", "From the net", "john@example.net (John Doe)",
          "\x04" "0RReferences: <earlier@example.net>\r\nBack again.\r\n");
  bbs.add(1, 4, 7, "friend@example.com", "Gone", "GONE USER #4", "Deleted user.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_TRUE(write_file(bbs.net("ACCT.INI"), "LIST-CHATTER=CHATTER@sample.example\r\n"
                                              "USER3=bob@home.example\r\n"));
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  expect_golden(bbs, "roads");
  expect_clean_mail(bbs);
  expect_no_temp_files(bbs);
  // The record for another system is in DEAD.NET as it came.
  const SampleRecord& elsewhere = bbs.records[7];
  EXPECT_EQ(encode_record(elsewhere.header, build_body(7, elsewhere.pieces)),
            read_file(bbs.net("DEAD.NET")));
  // The console shows what the log holds, and the sub-board search on the way.
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Subtype : ANON -     \b\b\b\b0   \b\b\b\b1   \b\b\b\b2   "
                       "\b\b\b\b3   \b\b\b\b4   \b\b\b\bAnonymous Corner - forced anonymous."))
      << r.out;
  EXPECT_NE(std::string::npos, r.err.find("\n \xFE References: <ref1@example.net>")) << r.err;
}

TEST(Export, DigestOfADayGrowsOverTwoRuns) {
  ExportBbs bbs("[MAILLIST]\r\nDIGEST=Y\r\n");
  bbs.add(1, 2, 26, "CHATTER", "First of the day", "ALICE #2", "Good morning.\r\n");
  bbs.add(1, 3, 26, "CHATTER", "Second", "BOB SMITH #3", "Morning, Alice.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  // A digest carries no signature, the list's own tag file notwithstanding.
  ASSERT_TRUE(write_file(bbs.inst.text_dir + "ICHATTER.TAG", "-- chatter tag\r\n"));
  RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code) << r.out;
  bbs.records.clear();
  bbs.add(32767, 0, 26, "CHATTER", "Re: Second", "carol@example.org", "Hello from the net.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  r = bbs.gate();
  EXPECT_EQ(0, r.exit_code) << r.out;
  expect_golden(bbs, "digest");
  expect_clean_mail(bbs);
  EXPECT_EQ(1u, list_dir(bbs.net("MQUEUE/DIGEST")).size());
  EXPECT_TRUE(list_dir(bbs.net("MQUEUE")) == std::vector<std::string>{"DIGEST"});
}

TEST(Export, FromAndReplyToLinesFollowTheSettings) {
  struct Case {
    std::string net_ini, acct;
    uint16_t user, main_type;
    std::string file, from, reply_to;
  };
  const std::string bob = "USER3=bob@home.example\r\n";
  const Case cases[] = {
      {"SPAMCONTROL=Y\r\n", bob, 3, 26, "OUTBOUND/TEST.1",
       "From: \"Bob Smith\" <bob@home.example.NOSPAM>", "Reply-to: \"Bob Smith\" <bob@home.example>"},
      {"SPAMCONTROL=Y\r\nREPLYTO=desk@sample.example\r\n", "", 2, 26,
       "OUTBOUND/TEST.1", "From: \"Alice Archer\" <gate@dont.spam.sample.example>",
       "Reply-to: \"Alice Archer\" <desk@sample.example>"},
      {"SPAMCONTROL=Y\r\nSPAMADDRESS=default\r\n", bob, 2, 26, "OUTBOUND/TEST.1",
       "From: \"Alice Archer\" <alice@sample.example.NOSPAM>",
       "Reply-to: \"Alice Archer\" <alice@sample.example>"},
      {"SPAMCONTROL=Y\r\nSPAMADDRESS=default\r\n", "", 2, 26, "OUTBOUND/TEST.1",
       "From: \"Alice Archer\" <nobody@dont.spam.orvanet.invalid>",
       "Reply-to: \"Alice Archer\" <gate@sample.example>"},
      // Spam control is for posts; mail keeps the author's address.
      {"SPAMCONTROL=Y\r\n", bob, 3, 7, "MQUEUE/MSG.1", "From: \"Bob Smith\" <bob@home.example>", ""},
      {"USERMAIL=N\r\n", bob, 3, 7, "MQUEUE/MSG.1", "From: <gate@sample.example>", ""},
      {"USERMAIL=N\r\n", bob, 3, 26, "OUTBOUND/TEST.1", "From: <gate@sample.example>",
       "Reply-to: \"Bob Smith\" <bob@home.example>"},
  };
  for (const Case& c : cases) {
    InstallationPlan plan = export_test::plan_with(c.net_ini);
    // Without an ACCT.INI line, an author has an address only under POPDOMAIN.
    if (c.acct.empty()) plan.pop_domain.clear();
    ExportBbs bbs(plan);
    bbs.add(1, c.user, c.main_type, c.main_type == 7 ? "friend@example.com" : "TEST", "Subject",
            "X", "Text.\r\n");
    ASSERT_TRUE(bbs.write_packet());
    ASSERT_TRUE(write_file(bbs.net("ACCT.INI"), c.acct));
    const RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    const std::string text = read_file(bbs.net(c.file));
    EXPECT_TRUE(text.starts_with(c.from + "\n")) << c.net_ini << text;
    if (!c.reply_to.empty()) {
      EXPECT_NE(std::string::npos, text.find("\n" + c.reply_to + "\n")) << c.net_ini << text;
    } else {
      EXPECT_EQ(std::string::npos, text.find("\nReply-to:")) << c.net_ini << text;
    }
    expect_clean_mail(bbs);
  }
}

TEST(Export, SignatureTagFilesAndTheirPrecedence) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> tags;  // in the text folder
    std::vector<std::string> endings;  // any of them may end the message
  };
  const std::string origin = "\n\nOrigin: Orvanet Sample BBS * Springfield, USA\n\n";
  const Case cases[] = {
      {{}, {origin}},
      {{{"ICHATTER.TAG", "-- Chatter\x01tag\t\xFE\r\nsecond\r\n"}},
       {"\n\n-- Chatter tag  \nsecond\n\n\n"}},
      {{{"ICHATTER.TAG", "tag\r\n"}, {"ICHATTER.T0", "zero\r\n"}}, {"\n\nzero\n\n\n"}},
      {{{"ICHATTER.T0", "zero\r\n"}, {"ICHATTER.T1", "one\r\n"}},
       {"\n\nzero\n\n\n", "\n\none\n\n\n"}},
      // The numbers count from 0 without a gap: T1 alone is never looked at.
      {{{"ICHATTER.T1", "one\r\n"}}, {origin}},
  };
  for (const Case& c : cases) {
    ExportBbs bbs;
    for (int i = 0; i < 4; ++i)
      bbs.add(1, 2, 26, "CHATTER", "List " + std::to_string(i), "ALICE #2", "Text.\r\n");
    ASSERT_TRUE(bbs.write_packet());
    for (const auto& [name, text] : c.tags) ASSERT_TRUE(write_file(bbs.inst.text_dir + name, text));
    const RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    for (int n = 1; n <= 4; ++n) {
      const std::string text = read_file(bbs.net("MQUEUE/MSG." + std::to_string(n)));
      const bool one_of =
          std::any_of(c.endings.begin(), c.endings.end(),
                      [&](const std::string& e) { return text.ends_with("Text.\r\n" + e); });
      EXPECT_TRUE(one_of) << testing::PrintToString(text);
    }
    expect_clean_mail(bbs);
  }
}

TEST(Export, DefaultSignatureAndOneThatCannotBeRead) {
  ExportBbs bbs("SIGNATURE=SIG.TXT\r\n");
  bbs.add(1, 2, 7, "friend@example.com", "Signed", "ALICE #2", "Text.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_TRUE(write_file(bbs.inst.bbs_dir + "SIG.TXT", "Alice\r\n"));
  EXPECT_EQ(0, bbs.gate().exit_code);
  EXPECT_TRUE(read_file(bbs.net("MQUEUE/MSG.1")).ends_with("Text.\r\n\n\nAlice\n\n\n"));

  // A folder by that name exists but cannot be read as text.
  ASSERT_EQ(0, unlink((bbs.inst.bbs_dir + "SIG.TXT").c_str()));
  testing_support::make_dirs(bbs.inst.bbs_dir + "SIG.TXT");
  ASSERT_TRUE(bbs.write_packet());
  EXPECT_EQ(0, bbs.gate().exit_code);
  EXPECT_TRUE(read_file(bbs.net("MQUEUE/MSG.2")).ends_with("Text.\r\n\n\n"));
  EXPECT_NE(std::string::npos, bbs.log().find("\r\n \xFE Error reading SIG.TXT."));
  expect_clean_mail(bbs, /*one_run=*/false);
}

// A stop in the middle leaves the packet; handed over again, it is exported from its start.
TEST(Export, StopAtAMissingSubtypeAndTheSecondHandOver) {
  ExportBbs bbs;
  bbs.add(1, 2, 7, "friend@example.com", "Before", "ALICE #2", "One.\r\n");
  bbs.add(1, 2, 26, "NOPE", "Nowhere", "ALICE #2", "Two.\r\n");
  bbs.add(1, 2, 7, "friend@example.com", "After", "ALICE #2", "Three.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  const std::string packet = read_file(bbs.inst.packet_path);
  RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(packet, read_file(bbs.inst.packet_path));
  EXPECT_NE(std::string::npos,
            bbs.log().find("\r\n \xFE Creating: " + bbs.net("OUTBOUND/NOPE.1") +
                           "\r\n \xFE From    : \"Alice Archer\" <alice@sample.example>"
                           "\r\n \xFE Subtype NOPE not found in NEWS.RC!"))
      << bbs.log();
  EXPECT_EQ(std::vector<std::string>{"MSG0001.SNT"}, list_dir(bbs.net("SENT")));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(bbs.net("MQUEUE")));
  EXPECT_TRUE(list_dir(bbs.net("OUTBOUND")).empty());
  expect_no_temp_files(bbs);

  ASSERT_TRUE(write_file(bbs.net("NEWS.RC"), read_file(bbs.net("NEWS.RC")) + "alt.nope 0 NOPE\r\n"));
  r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1", "MSG.2", "MSG.3"}),
            list_dir(bbs.net("MQUEUE")));
  EXPECT_EQ(std::vector<std::string>{"NOPE.1"}, list_dir(bbs.net("OUTBOUND")));
  EXPECT_NE(std::string::npos, read_file(bbs.net("MQUEUE/MSG.2")).find("Subject: Before\n"));
  EXPECT_NE(std::string::npos, read_file(bbs.net("MQUEUE/MSG.3")).find("Subject: After\n"));
  expect_clean_mail(bbs, /*one_run=*/false);
}

TEST(Export, GroupFilesOfTheHostTableWhenThereIsNoNewsRc) {
  ExportBbs bbs;
  bbs.add(1, 2, 26, "TEST", "Numbered files", "ALICE #2", "Text.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_EQ(0, unlink(bbs.net("NEWS.RC").c_str()));
  ASSERT_TRUE(write_file(bbs.net("NEWS3.RC"), "alt.test3 0 TEST\r\n"));
  ASSERT_TRUE(write_file(bbs.net("NEWS4.RC"), "alt.test4 0 TEST\r\n"));
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  std::string want;
  for (int d = 0; d < 3; ++d) want += "\n ! " + bbs.net("NEWS" + std::to_string(d) + ".RC") + " not found.";
  EXPECT_EQ(want, r.err);
  EXPECT_NE(std::string::npos, read_file(bbs.net("OUTBOUND/TEST.1")).find("\nNewsgroups: alt.test3\n"));
  expect_clean_mail(bbs);
}

TEST(Export, ARecordDeadNetCannotTakeKeepsThePacketApart) {
  ExportBbs bbs;
  bbs.add(1, 2, 7, "friend@example.com", "Before", "ALICE #2", "One.\r\n");
  bbs.add(1, 2, 7, "x@example.org", "Elsewhere", "ALICE #2", "Two.\r\n", 0, 1234);
  bbs.add(1, 2, 7, "friend@example.com", "After", "ALICE #2", "Three.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  testing_support::make_dirs(bbs.net("DEAD.NET"));  // cannot be opened as a file
  const std::string packet = read_file(bbs.inst.packet_path);
  RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  const std::string said = "\n ! Couldn't open '" + bbs.net("DEAD.NET") + "'";
  EXPECT_NE(std::string::npos, r.out.find(said)) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! " + bbs.inst.packet_path + " kept as " + bbs.net("DAMAGED.000") +
                       ": a record could not be moved to DEAD.NET."))
      << r.out;
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  EXPECT_EQ(packet, read_file(bbs.net("DAMAGED.000")));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(bbs.net("MQUEUE")));
  // Nothing is handed over again, so nothing goes out twice.
  r = bbs.gate();
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(bbs.net("MQUEUE")));

  // The same for a record too big for the body buffer, which the walk moves itself.
  bbs.records.clear();
  bbs.add(1, 2, 7, "friend@example.com", "Before", "ALICE #2", "One.\r\n");
  bbs.add(1, 2, 7, "friend@example.com", "Too long", "ALICE #2", std::string(40000, 'x'));
  ASSERT_TRUE(bbs.write_packet());
  const std::string second = read_file(bbs.inst.packet_path);
  r = bbs.gate();
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  EXPECT_EQ(second, read_file(bbs.net("DAMAGED.001"))) << r.out;
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1", "MSG.2"}), list_dir(bbs.net("MQUEUE")));
  expect_clean_mail(bbs, /*one_run=*/false);
}

TEST(Export, ABrokenListLeavesNoHalfMadeMail) {
  ExportBbs bbs;
  bbs.add(1, 2, 26, "CHATTER", "To nobody", "ALICE #2", "One.\r\n");
  bbs.add(1, 2, 7, "friend@example.com", "After", "ALICE #2", "Two.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_TRUE(write_file(bbs.net("MCHATTER.NET"), "; members below\r\nno address here\r\n"));
  RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, bbs.log().find("\r\n \xFE Error processing mailing list CHATTER."));
  EXPECT_TRUE(exists(bbs.inst.packet_path));
  EXPECT_EQ(std::vector<std::string>{"DIGEST"}, list_dir(bbs.net("MQUEUE")));
  expect_no_temp_files(bbs);

  // An empty list has no subscribers: the message is skipped and the walk goes on.
  ASSERT_TRUE(write_file(bbs.net("MCHATTER.NET"), ""));
  r = bbs.gate();
  EXPECT_NE(std::string::npos, bbs.log().find("\r\n \xFE Mailing list CHATTER has no subscribers."));
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(bbs.net("MQUEUE")));
  expect_clean_mail(bbs, /*one_run=*/false);
}

// The list's members are the To lines of a new file only: a day's digest that has them takes a
// further section whatever the list file holds by now.
TEST(Export, ADigestSectionNeedsNoMemberAddress) {
  ExportBbs bbs("[MAILLIST]\r\nDIGEST=Y\r\n");
  const std::string digest = begin_digest(bbs, "One.\r\n");
  const std::string first = read_file(digest);
  ASSERT_NE(std::string::npos, first.find("\nTo: dave@example.net\n"));

  ASSERT_TRUE(write_file(bbs.net("MCHATTER.NET"), "; members are being moved\r\n"));
  bbs.records.clear();
  bbs.add(1, 3, 26, "CHATTER", "Second", "BOB SMITH #3", "Two.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_EQ(0, bbs.gate().exit_code);
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  EXPECT_EQ(std::string::npos, bbs.log().find("Error processing")) << bbs.log();
  const std::string text = read_file(digest);
  EXPECT_TRUE(text.starts_with(first)) << text;
  EXPECT_TRUE(text.ends_with("\nSubject: Second\nFrom: Bob Smith\n\nTwo.\r\n\n\n")) << text;
}

TEST(Export, AMissingOutputFolderStopsTheExport) {
  struct Case {
    std::string net_ini, folder, target, file;  // file: the one it writes, or fails to write
    bool stops;
  };
  const std::string digest = "MQUEUE/DIGEST/CHATTER." + std::to_string(today());
  const Case cases[] = {
      {"", "OUTBOUND", "TEST", "OUTBOUND/TEST.1", true},
      {"[MAILLIST]\r\nDIGEST=Y\r\n", "MQUEUE/DIGEST", "CHATTER", digest, true},
      {"", "MQUEUE/DIGEST", "CHATTER", "MQUEUE/MSG.1", false},  // list mail without digest
  };
  for (const Case& c : cases) {
    ExportBbs bbs(c.net_ini);
    bbs.add(1, 2, 26, c.target, "Post", "ALICE #2", "One.\r\n");
    ASSERT_TRUE(bbs.write_packet());
    ASSERT_EQ(0, rmdir(bbs.net(c.folder).c_str()));
    const RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code);
    const size_t said = r.out.find("\n \xFE Unable to open output file " + bbs.net(c.file));
    EXPECT_EQ(c.stops, said != std::string::npos) << r.out;
    EXPECT_EQ(c.stops, exists(bbs.inst.packet_path)) << c.file;
    EXPECT_EQ(!c.stops, exists(bbs.net(c.file))) << c.file;
    expect_no_temp_files(bbs);
    expect_clean_mail(bbs);
  }
}

TEST(Export, RecordsTooBigForTheBuffersGoToDeadNetWhole) {
  ExportBbs bbs;
  std::string centred;  // 3 bytes a line in the packet, 41 once centred
  for (int i = 0; i < 10000; ++i) centred += "\x02\r\n";
  bbs.add(1, 2, 26, "TEST", "Too wide", "ALICE #2", centred);
  bbs.add(1, 2, 7, "friend@example.com", "Too long", "ALICE #2", std::string(40000, 'x'));
  bbs.add(1, 2, 7, "friend@example.com", "Fits", "ALICE #2", "Small.\r\n");
  ASSERT_TRUE(bbs.write_packet());
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(exists(bbs.inst.packet_path));
  std::string dead;
  for (int i = 0; i < 2; ++i)
    dead += encode_record(bbs.records[i].header, build_body(bbs.records[i].header.main_type,
                                                            bbs.records[i].pieces));
  EXPECT_EQ(dead, read_file(bbs.net("DEAD.NET")));
  EXPECT_NE(std::string::npos,
            bbs.log().find("\r\n ! \"Too wide\" does not fit in 32767 bytes once converted... "
                           "moving to DEAD.NET."))
      << bbs.log();
  EXPECT_EQ((std::vector<std::string>{"DIGEST", "MSG.1"}), list_dir(bbs.net("MQUEUE")));
  EXPECT_NE(std::string::npos, read_file(bbs.net("MQUEUE/MSG.1")).find("\nSubject: Fits\n"));
  EXPECT_TRUE(list_dir(bbs.net("OUTBOUND")).empty());
  expect_clean_mail(bbs);
}

// A FIFO where the export reads a member list, a signature or the group file holds no run
// until somebody writes to it: it is taken as a file that cannot be opened.
TEST(Export, AFifoForAFileToReadDoesNotHoldTheRun) {
  struct Case {
    std::string fifo, net_ini;  // fifo: in net_data, or the BBS folder when it is SIG.TXT
    uint16_t main_type;
    std::string target, said;
    bool packet_stays;
  };
  const Case cases[] = {
      {"MCHATTER.NET", "", 26, "CHATTER",
       "\r\n \xFE Mailing list CHATTER has no subscribers.", false},
      {"SIG.TXT", "SIGNATURE=SIG.TXT\r\n", 7, "friend@example.com",
       "\r\n \xFE Error reading SIG.TXT.", false},
      {"NEWS.RC", "", 26, "TEST", "NEWS.RC not found!", true},
  };
  for (const Case& c : cases) {
    ExportBbs bbs(c.net_ini);
    bbs.add(1, 2, c.main_type, c.target, "Post", "ALICE #2", "One.\r\n");
    ASSERT_TRUE(bbs.write_packet());
    const std::string fifo = c.fifo == "SIG.TXT" ? bbs.inst.bbs_dir + c.fifo : bbs.net(c.fifo);
    unlink(fifo.c_str());
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const RunResult r = bbs.gate();
    EXPECT_EQ(0, r.exit_code) << c.fifo;
    EXPECT_NE(std::string::npos, bbs.log().find(c.said)) << bbs.log();
    EXPECT_EQ(c.packet_stays, exists(bbs.inst.packet_path)) << c.fifo;
  }
}

// A full disk (a file size limit here) in the middle of a message: a new file never appears
// half-written under its name, and a digest keeps its earlier sections as they were.
TEST(Export, AFullDiskLeavesNoPartOfAMessage) {
  ExportBbs bbs("[MAILLIST]\r\nDIGEST=Y\r\n");
  const std::string digest = begin_digest(bbs, "Good morning.\r\n");
  const std::string before = read_file(digest);
  ASSERT_FALSE(before.empty());

  bbs.records.clear();
  bbs.add(1, 3, 26, "CHATTER", "Second", "BOB SMITH #3", std::string(2000, 'b') + "\r\n");
  bbs.add(1, 3, 7, "friend@example.com", "Mail", "BOB SMITH #3", std::string(2000, 'm') + "\r\n");
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_EQ(0, unlink(bbs.net("NEWS.LOG").c_str()));  // kept under the limit too
  testing_support::RunOptions options;
  options.cwd = bbs.inst.bbs_dir;
  options.env = {{"TZ", "UTC"}};
  options.file_size_limit = static_cast<int64_t>(before.size()) + 1000;
  RunResult r = testing_support::run(
      "gate", {"S32767.NET", bbs.inst.net_data, "1", "gate", "sample.example", "TOVEX"}, options);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("\n ! Unable to write output file " + digest)) << r.out;
  EXPECT_EQ(before, read_file(digest));
  EXPECT_TRUE(exists(bbs.inst.packet_path));

  // A new mail that does not fit: written under its temporary name only, and removed.
  bbs.records.erase(bbs.records.begin());
  ASSERT_TRUE(bbs.write_packet());
  ASSERT_EQ(0, unlink(bbs.net("NEWS.LOG").c_str()));
  options.file_size_limit = 1500;
  r = testing_support::run(
      "gate", {"S32767.NET", bbs.inst.net_data, "1", "gate", "sample.example", "TOVEX"}, options);
  EXPECT_NE(std::string::npos,
            r.out.find("\n ! Unable to write output file " + bbs.net("MQUEUE/MSG.1")))
      << r.out;
  EXPECT_EQ(std::vector<std::string>{"DIGEST"}, list_dir(bbs.net("MQUEUE")));
  EXPECT_TRUE(list_dir(bbs.net("SENT")).empty());
  EXPECT_TRUE(exists(bbs.inst.packet_path));
  expect_no_temp_files(bbs);
}

}  // namespace
