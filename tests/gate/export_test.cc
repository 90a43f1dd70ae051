// The export as the network driver meets it: gate run on a sample installation with a packet
// of its own, and every file it leaves compared with golden files under
// tests/data/gate/export/<road>/ (ORVN_UPDATE_GOLDEN=1 writes them anew). Each mail file is
// read back by Python's email parser as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "common/packet.h"
#include "common/strings.h"
#include "tests/gate/mail_check.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// The folders gate writes into, relative to net_data.
const char* const kOutputDirs[] = {"MQUEUE/", "MQUEUE/DIGEST/", "SENT/", "OUTBOUND/"};

struct ExportBbs {
  TempDir dir;
  InstallationPlan plan;
  Installation inst;
  std::deque<std::string> texts;  // what the packet's views point into

  explicit ExportBbs(const std::string& net_ini_extra = "") {
    plan.net_ini_extra = net_ini_extra;
    plan.packet.push_back({});  // replaced below; an empty packet would be the sample's
  }
  const char* keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
  std::string_view keep_view(std::string text) { return texts.emplace_back(std::move(text)); }

  // A record from user `from_user` of system `from_system` to 32767.
  void add(uint16_t from_system, uint16_t from_user, uint16_t main_type, std::string target,
           std::string title, std::string sender, std::string text, uint16_t subtype = 0,
           uint16_t to_system = kInternetSystem) {
    SampleRecord r;
    r.header.to_system = to_system;
    r.header.from_system = from_system;
    r.header.from_user = from_user;
    r.header.main_type = main_type;
    r.header.subtype = subtype;
    r.header.timestamp = 946684801 + static_cast<uint32_t>(records.size());
    r.pieces.target_name = keep_view(std::move(target));
    r.pieces.title = keep_view(std::move(title));
    r.pieces.sender_line = keep_view(std::move(sender));
    r.pieces.date_line = "Sat Jan  1 00:00:01 2000";
    r.pieces.message_text = keep_view(std::move(text));
    records.push_back(r);
  }
  std::vector<SampleRecord> records;

  bool write() {
    plan.packet = records;
    std::string error;
    const bool ok = write_installation(dir.path(), plan, &inst, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // A further packet for the next run, in the same installation.
  void write_packet() {
    std::string bytes;
    for (const SampleRecord& r : records)
      bytes += encode_record(r.header, build_body(r.header.main_type, r.pieces));
    ASSERT_TRUE(write_file(inst.packet_path, bytes));
  }
  RunResult gate() const {
    testing_support::RunOptions options;
    options.cwd = inst.bbs_dir;
    options.env = {{"TZ", "UTC"}, {"NAVO_INSTANCE", ""}};
    return testing_support::run("gate",
                                {plan.packet_name, inst.net_data, "1", "gate", plan.pop_domain,
                                 plan.network_name},
                                options);
  }
  std::string net(const std::string& name) const { return inst.net_data + name; }
  std::string log() const { return read_file(net("NEWS.LOG")); }
};

// What changes from run to run: the date, the clock in the Message-ID, the folder, the day.
std::string normalized(std::string text, const std::string& net_data) {
  text = std::regex_replace(text, std::regex("\nDate: [^\n]*\n"), "\nDate: DATE\n");
  text = std::regex_replace(text, std::regex("^Date: [^\n]*\n"), "Date: DATE\n");
  text = std::regex_replace(text, std::regex("Message-ID: <[0-9a-f]+-"), "Message-ID: <ID-");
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
// file holds, and no two share a Message-ID. (A SENT copy is the operator's record, written
// without the blank line after its headers.)
void expect_clean_mail(const ExportBbs& bbs) {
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
  EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
}

// Nothing half-made in net_data: no temporary file is left behind.
void expect_no_temp_files(const ExportBbs& bbs) {
  for (const std::string& name : list_dir(bbs.inst.net_data))
    EXPECT_FALSE(name.starts_with("ORVN") && name.ends_with(".TMP")) << name;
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
  ASSERT_TRUE(bbs.write());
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

}  // namespace
