// gate's import road: Internet mail waiting in SPOOL as the mail fetcher leaves it, turned by
// a run of gate into packets for the BBS; what is deleted, what stays, what a full disk does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/packet.h"
#include "gate/import_test_bbs.h"
#include "tests/gate/mail_check.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

struct Bbs : testing_support::SampleBbs {
  // gate as the driver starts it; with a packet that is not there only the import and the
  // subscription phase have work.
  RunResult gate(const std::string& packet = "NONE.NET", int64_t file_size_limit = 0) const {
    RunOptions options;
    options.env = {{"TZ", "UTC"}, {"NAVO_INSTANCE", ""}};
    options.file_size_limit = file_size_limit;
    return run("gate", {packet, inst.net_data, "1", "gate", "sample.example", "TOVEX"}, options);
  }
  std::vector<std::string> packets_and_temps() const {
    return import_test::packets_and_temps(inst.net_data);
  }
};

const std::string kHeaderMark = import_test::kHeaderMark;

// Internet mail in the spool form: each header line (continuations too) behind 0x04 "0R",
// then the blank line and the body as they came.
std::string to_spool(const std::string& mail) {
  const size_t end = mail.find("\r\n\r\n");
  std::string spool;
  size_t pos = 0;
  while (pos < end) {
    const size_t eol = mail.find("\r\n", pos);
    spool += kHeaderMark + mail.substr(pos, eol - pos) + "\r\n";
    pos = eol + 2;
  }
  return spool + mail.substr(end + 2);
}

// A mail file gate wrote (LF line ends) as it comes back from the Internet: the fetcher's
// CR LF, each header line behind 0x04 "0R"; extra header lines go in front.
std::string returned_as_spool(const std::string& mail, const std::string& extra_headers) {
  std::string crlf = extra_headers;
  for (char c : mail) {
    if (c == '\r') continue;
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return to_spool(crlf);
}

// The value of the first line of header name in a mail file, as written.
std::string first_line_value(const std::string& mail, const std::string& name) {
  for (size_t pos = 0, eol; (eol = mail.find("\r\n", pos)) != std::string::npos; pos = eol + 2) {
    const std::string line = mail.substr(pos, eol - pos);
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

std::string ctime_utc(uint32_t t) {
  const time_t when = t;
  struct tm utc;
  gmtime_r(&when, &utc);
  char text[32];
  strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &utc);
  return text;
}

struct Record {
  PacketHeader header;
  struct {
    std::string target_name, title, sender_line, date_line, message_text;
  } body;
};

std::vector<Record> records_of(const std::string& packet) {
  std::vector<Record> records;
  for (size_t offset = 0;;) {
    const Frame f = frame_record(packet, offset);
    if (f.status != Framing::kRecord) {
      EXPECT_EQ(Framing::kEnd, f.status);
      break;
    }
    const std::string_view body =
        std::string_view(packet).substr(f.body_offset, f.header.body_length);
    const PacketBody p = split_body(f.header.main_type, body);
    Record rec{f.header, {}};
    rec.body = {std::string(p.target_name), std::string(p.title), std::string(p.sender_line),
                std::string(p.date_line), std::string(p.message_text)};
    records.push_back(rec);
    offset = f.body_offset + f.header.body_length;
  }
  return records;
}

TEST(GateImport, MailMadeByPythonsEmailPackage) {
  REQUIRE_PEER("python3");
  Bbs bbs;
  TempDir made;
  const RunResult python = testing_support::run(
      "/usr/bin/env",
      {"python3", std::string(ORVN_SOURCE_DIR) + "/tests/gate/make_mail.py", made.path()});
  ASSERT_EQ(0, python.exit_code) << python.err;
  std::vector<std::string> mails, spools;
  for (const char* name : {"UNK1.MSG", "UNK2.MSG", "UNK3.MSG"}) {
    mails.push_back(read_file(made / name));
    spools.push_back(to_spool(mails.back()));
    ASSERT_TRUE(write_file(bbs.net(std::string("SPOOL/") + name), spools.back()));
  }
  const int64_t before = time(nullptr);
  const RunResult r = bbs.gate();
  const int64_t after = time(nullptr);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, list_dir(bbs.net("SPOOL"))) << r.out;
  ASSERT_EQ((std::vector<std::string>{"P0-0.001", "P0-1.001", "P0-2.001"}),
            bbs.packets_and_temps());

  std::vector<std::vector<Record>> packets;
  for (const char* name : {"P0-0.001", "P0-1.001", "P0-2.001"}) {
    packets.push_back(records_of(read_file(bbs.net(name))));
  }
  ASSERT_EQ(1u, packets[0].size());
  ASSERT_EQ(2u, packets[1].size());
  ASSERT_EQ(1u, packets[2].size());
  uint32_t last_time = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    for (const Record& rec : packets[i]) {
      SCOPED_TRACE(i);
      EXPECT_EQ(kInternetSystem, rec.header.from_system);
      EXPECT_EQ(0, rec.header.from_user);
      // One second of the run each, the copy sharing its message's.
      EXPECT_GE(rec.header.timestamp, before + 1);
      EXPECT_LE(rec.header.timestamp, after + 3);
      EXPECT_EQ(
          "\x03"
          "0RReceived: ORVN v5.00 (Build 10) on " +
              ctime_utc(rec.header.timestamp) + "\r\n" + spools[i],
          rec.body.message_text);
    }
    EXPECT_GT(packets[i][0].header.timestamp, last_time);
    last_time = packets[i][0].header.timestamp;
  }

  // Folded headers: the first line of each gives the value; the encoded words stay as sent.
  const Record& user = packets[0][0];
  EXPECT_EQ(1, user.header.to_system);
  EXPECT_EQ(2, user.header.to_user);  // ALICE, by the local part in the gateway's domain
  EXPECT_EQ(kMainEmailByNumber, user.header.main_type);
  EXPECT_EQ(first_line_value(mails[0], "Subject"), user.body.title);
  EXPECT_EQ("A subject long enough that the email package folds it onto a second", user.body.title);
  EXPECT_EQ(first_line_value(mails[0], "From"), user.body.sender_line);
  EXPECT_EQ("Mon, 21 Dec 2026 01:02:03 +0000", user.body.date_line);

  // To the gateway's list CHATTER from its member: the list's sub-board and the gateway.
  EXPECT_EQ(1, packets[1][0].header.to_system);
  EXPECT_EQ(kInternetSystem, packets[1][1].header.to_system);
  for (const Record& rec : packets[1]) {
    EXPECT_EQ(kMainNewPost, rec.header.main_type);
    EXPECT_EQ(0, rec.header.to_user);
    EXPECT_EQ("chatter", rec.body.target_name);
    EXPECT_EQ("Re: list news", rec.body.title);
    EXPECT_EQ("dave@example.net", rec.body.sender_line);
    EXPECT_EQ(packets[1][0].header.timestamp, rec.header.timestamp);
  }

  // By user number, Reply-To as the author, no Date: the record's own time.
  const Record& by_number = packets[2][0];
  EXPECT_EQ(3, by_number.header.to_user);
  EXPECT_EQ("By number", by_number.body.title);
  EXPECT_EQ("Help Desk <help@example.org>", by_number.body.sender_line);
  EXPECT_EQ(ctime_utc(by_number.header.timestamp), by_number.body.date_line);

  EXPECT_NE(std::string::npos, r.out.find("\n \xFE User #3 addressed by domain.")) << r.out;
}

// The second record of a post to a list the gateway runs is the export's: the next run that
// is handed it mails the post to the list's members.
TEST(GateImport, ListPostCopyIsMailedToTheMembersByTheExport) {
  REQUIRE_PEER("python3");
  Bbs bbs;
  ASSERT_TRUE(bbs.write(bbs.spool("UNK1.MSG"), kHeaderMark + "From: Dave <dave@example.net>\r\n" +
                                                   kHeaderMark + "To: chatter@sample.example\r\n" +
                                                   kHeaderMark +
                                                   "Subject: list news\r\n\r\nHello list\r\n"));
  ASSERT_EQ(0, bbs.gate().exit_code);
  const std::vector<Record> records = records_of(read_file(bbs.net("P0-0.001")));
  ASSERT_EQ(2u, records.size());
  // The driver hands gate what is for system 32767: the copy, as a packet of its own.
  ASSERT_EQ(kInternetSystem, records[1].header.to_system);
  SampleRecord copy;
  copy.header = records[1].header;
  copy.pieces = {records[1].body.target_name, records[1].body.title, records[1].body.sender_line,
                 records[1].body.date_line, records[1].body.message_text};
  ASSERT_TRUE(bbs.write_packet("S32767.NET", {copy}));
  const RunResult r = bbs.gate("S32767.NET");
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_FALSE(exists(bbs.net("S32767.NET")));
  const mail_check::ParsedMail mail = mail_check::parse_mail_file(bbs.net("MQUEUE/MSG.1"));
  ASSERT_TRUE(mail.parsed) << mail.error;
  EXPECT_EQ((std::vector<std::string>{"Carol Member <carol@example.org>", "dave@example.net"}),
            mail.values("To"));
  EXPECT_EQ("list news", mail.subject());
  EXPECT_NE(std::string::npos, mail.body.find("Hello list")) << mail.body;
}

// A post of the BBS to a list it carries from outside comes back from the list server with
// the Message-ID the export gave it: the import knows it for its own and drops it.
TEST(GateImport, OwnPostBackFromTheListServerIsDropped) {
  Bbs bbs;
  SampleRecord post;
  post.header.to_system = kInternetSystem;
  post.header.from_system = 1;
  post.header.from_user = 2;
  post.header.main_type = kMainNewPost;
  post.header.timestamp = 946684801;
  post.pieces = {"VENDOR", "Ping", "Alice", "Sat Jan  1 00:00:01 2000", "Hello vendors\r\n"};
  ASSERT_TRUE(bbs.write_packet("S32767.NET", {post}));
  const RunResult sent = bbs.gate("S32767.NET");
  ASSERT_EQ(0, sent.exit_code) << sent.out;
  const std::string mail = read_file(bbs.net("MQUEUE/MSG.1"));
  ASSERT_NE(std::string::npos, mail.find("vendor-news@lists.example.org")) << mail;

  ASSERT_TRUE(
      bbs.write(bbs.spool("UNK1.MSG"),
                returned_as_spool(mail, "Sender: owner-vendor-news@lists.example.org\r\n")));
  const RunResult back = bbs.gate();
  EXPECT_EQ(0, back.exit_code);
  EXPECT_NE(std::string::npos, back.out.find(" \xFE Post to : Sub VENDOR\n \xFE Return Post from "
                                             "Listserv - not reposted."))
      << back.out;
  EXPECT_EQ(std::vector<std::string>{}, list_dir(bbs.net("SPOOL")));
  EXPECT_EQ(std::vector<std::string>{}, bbs.packets_and_temps());
}

TEST(GateImport, WhatStaysInTheSpoolAndWhatGoes) {
  Bbs bbs;
  const std::string mail = kHeaderMark + "To: alice@sample.example\r\n\r\nhello\r\n";
  const std::string rex = kHeaderMark + "X-Mailer: Internet Rex 2.29\r\n\r\nx\r\n";
  ASSERT_TRUE(write_file(bbs.net("SPOOL/UNK1.MSG"), mail));
  ASSERT_TRUE(write_file(bbs.net("SPOOL/UNK2.MSG"), ""));
  ASSERT_TRUE(write_file(bbs.net("SPOOL/UNK3.MSG"), std::string(40000, 'u')));
  ASSERT_TRUE(write_file(bbs.net("SPOOL/UNK4.MSG"), rex));
  const RunResult r = bbs.gate();
  EXPECT_EQ(0, r.exit_code);
  for (const char* name : {"UNK1.MSG", "UNK2.MSG", "UNK3.MSG", "UNK4.MSG"}) {
    EXPECT_NE(std::string::npos, r.out.find("\n\nImporting " + bbs.net("SPOOL/") + name + "\n"))
        << name;
  }
  // The empty file is a record too (to the postmaster); the large and the Rex one stay.
  EXPECT_EQ((std::vector<std::string>{"UNK3.MSG", "UNK4.MSG"}), list_dir(bbs.net("SPOOL")));
  EXPECT_EQ((std::vector<std::string>{"P0-0.001", "P0-1.001"}), bbs.packets_and_temps());
  EXPECT_EQ(2, records_of(read_file(bbs.net("P0-0.001")))[0].header.to_user);
  EXPECT_EQ(1, records_of(read_file(bbs.net("P0-1.001")))[0].header.to_user);
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Skipped UU/Base64 " + bbs.net("SPOOL/UNK3.MSG") + "."));
}

// With every packet name of the instance taken nothing can be imported: a message stays for
// the next run, but an empty spool file, which holds nothing to lose, is deleted all the same.
TEST(GateImport, EmptySpoolFileGoesWhateverTheImportSays) {
  Bbs bbs;
  for (int n = 0; n <= 999; ++n) {
    ASSERT_TRUE(write_file(bbs.net("P0-" + std::to_string(n) + ".001"), "taken"));
  }
  const std::string mail = kHeaderMark + "To: alice@sample.example\r\n\r\nhello\r\n";
  ASSERT_TRUE(write_file(bbs.spool("UNK1.MSG"), ""));
  ASSERT_TRUE(write_file(bbs.spool("UNK2.MSG"), mail));
  const RunResult r = bbs.gate();
  ASSERT_EQ(0, r.exit_code) << r.out;
  const std::string refused = "\n \xFE Unable to create packet " + bbs.net("P0-999.001");
  const size_t first = r.out.find(refused);
  EXPECT_NE(std::string::npos, first) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(refused, first + 1)) << r.out;
  EXPECT_EQ(std::vector<std::string>{"UNK2.MSG"}, list_dir(bbs.net("SPOOL")));
  EXPECT_EQ(mail, read_file(bbs.spool("UNK2.MSG")));
  EXPECT_EQ("taken", read_file(bbs.net("P0-999.001")));
}

// Only regular files are messages: a FIFO among them (the fetcher's, or anyone's) is passed
// over at once, where opening it to read would wait for a writer for ever.
TEST(GateImport, FifoInTheSpoolDoesNotHoldTheRun) {
  Bbs bbs;
  ASSERT_EQ(0, mkfifo(bbs.spool("UNK1.MSG").c_str(), 0600));
  const std::string mail = kHeaderMark + "To: alice@sample.example\r\n\r\nhello\r\n";
  ASSERT_TRUE(write_file(bbs.spool("UNK2.MSG"), mail));
  RunOptions options;
  options.env = {{"TZ", "UTC"}, {"NAVO_INSTANCE", ""}};
  options.timeout_seconds = 10;
  const RunResult r =
      bbs.run("gate", {"NONE.NET", bbs.inst.net_data, "1", "gate", "sample.example", "TOVEX"},
              options);
  ASSERT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("main(b) ")) << r.out;
  EXPECT_EQ(std::vector<std::string>{"P0-0.001"}, bbs.packets_and_temps());
  EXPECT_FALSE(exists(bbs.spool("UNK2.MSG")));
}

TEST(GateImport, FullDiskLeavesNoPacketAndKeepsTheMessage) {
  Bbs bbs;
  const std::string mail =
      kHeaderMark + "To: alice@sample.example\r\n\r\n" + std::string(20000, 'm') + "\r\n";
  ASSERT_TRUE(write_file(bbs.net("SPOOL/UNK1.MSG"), mail));
  const RunResult r = bbs.gate("NONE.NET", 8000);
  EXPECT_EQ(0, r.exit_code) << r.out;  // as after any run whose import left a message
  EXPECT_NE(std::string::npos,
            r.out.find("\n \xFE Expected " + std::to_string(mail.size()) + " bytes, wrote "))
      << r.out;
  EXPECT_EQ(mail, read_file(bbs.net("SPOOL/UNK1.MSG")));
  EXPECT_EQ(std::vector<std::string>{}, bbs.packets_and_temps());
}

}  // namespace
