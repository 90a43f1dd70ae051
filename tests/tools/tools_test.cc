// make-bbs and pktdump as a sysop and the scenario tests use them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/packet.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace {

using testing_support::bin;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

testing_support::RunOptions in_dir(const std::string& dir) {
  testing_support::RunOptions options;
  options.cwd = dir;
  return options;
}

const std::string kData = std::string(ORVN_SOURCE_DIR) + "/tests/data/tools/";

TEST(MakeBbsAndPktdump, SamplePacketIsShownRecordByRecord) {
  TempDir tmp;
  // A relative directory: what make-bbs reports holds from the BBS main directory too.
  const RunResult made = run(bin("make-bbs"), {"site"}, in_dir(tmp.path()));
  ASSERT_EQ(0, made.exit_code) << made.out << made.err;
  EXPECT_NE(std::string::npos, made.out.find(" " + tmp / "site/net/S32767.NET\n")) << made.out;

  const RunResult dump = run(bin("pktdump"), {"S32767.NET"}, in_dir(tmp / "site/net"));
  EXPECT_EQ(0, dump.exit_code) << dump.err;
  EXPECT_EQ(read_file(kData + "sample-packet.dump"), dump.out);
}

TEST(MakeBbsAndPktdump, TruncatedCopyReportsTheDamagedTail) {
  TempDir tmp;
  ASSERT_EQ(0, run(bin("make-bbs"), {tmp.path(), "--quiet"}).exit_code);
  const std::string packet = read_file(tmp / "net/S32767.NET");
  // Cut inside the third record's body, then inside its header.
  ASSERT_TRUE(write_file(tmp / "CUT-BODY.NET", packet.substr(0, packet.size() - 10)));
  ASSERT_TRUE(write_file(tmp / "CUT-HEAD.NET", packet.substr(0, 331 + 20)));
  const RunResult r = run(bin("pktdump"), {"CUT-BODY.NET", "CUT-HEAD.NET"}, in_dir(tmp.path()));
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(read_file(kData + "truncated.dump"), r.out);
}

TEST(MakeBbsAndPktdump, OddRecordsAndBadFiles) {
  using namespace std::string_literals;
  TempDir tmp;
  PacketHeader h;
  h.to_system = 1;
  h.from_system = kInternetSystem;
  h.timestamp = 946684800;
  std::string packet;
  h.main_type = 13;
  packet += encode_record(h, "Title\0ALICE #2\r\ndate\r\n"s);
  h.main_type = 21;
  packet += encode_record(h, "");
  h.main_type = 28;
  h.reserved_1 = 9;
  packet += encode_record(h, "no terminators");
  h.main_type = 5;
  h.subtype = 1201;
  h.reserved_1 = 0;
  packet += encode_record(h,
                          "Re: x\0From #0\r\nDate\r\n"
                          "\x04"
                          "0RReferences: <a@b>\r\n"
                          "\x02"
                          "Centred \\ \x03"
                          "1red\x03"
                          "0, \xE3 high\r\n"
                          "last line"s);
  h.main_type = 2;
  h.subtype = 0;
  packet +=
      encode_record(h, "Big\0Bob #3\r\nd\r\n"s + std::string(kPacketBodyCapacity, 'L') + "\r\n");
  ASSERT_TRUE(write_file(tmp / "ODD.NET", packet));
  ASSERT_TRUE(write_file(tmp / "EMPTY.NET", ""));
  const RunResult r =
      run(bin("pktdump"), {"ODD.NET", "EMPTY.NET", "MISSING.NET"}, in_dir(tmp.path()));
  EXPECT_EQ(1, r.exit_code);  // the missing file
  // The oversize record's text line stands in the expected output as "<32768 x L>".
  std::string out = r.out;
  const size_t at = out.find(std::string(kPacketBodyCapacity, 'L'));
  ASSERT_NE(std::string::npos, at);
  out.replace(at, kPacketBodyCapacity, "<32768 x L>");
  EXPECT_EQ(read_file(kData + "odd.dump"), out);
}

TEST(MakeBbsAndPktdump, CommandLineMistakes) {
  TempDir tmp;
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"make-bbs", {}},
      {"make-bbs", {tmp.path(), "--system", "0"}},
      {"make-bbs", {tmp.path(), "--system", "65536"}},
      {"make-bbs", {tmp.path(), "--system", "12x"}},
      {"make-bbs", {tmp.path(), "--bogus"}},
      {"make-bbs", {tmp.path(), "--net"}},  // an option without its value
      {"make-bbs", {tmp.path(), "second"}},
      {"pktdump", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(2, run(bin(c.program), c.args).exit_code)
        << c.program << " " << testing::PrintToString(c.args);
  }
  EXPECT_TRUE(testing_support::list_dir(tmp.path()).empty()) << "a bad command line writes nothing";
  ASSERT_EQ(0, run(bin("make-bbs"), {tmp.path(), "--quiet"}).exit_code);
  const RunResult again = run(bin("make-bbs"), {tmp.path()});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_NE(std::string::npos, again.out.find(" ! make-bbs: ")) << again.out;
}

// What is not a regular file is refused at once (a FIFO without a writer used to block the
// open for ever, /dev/zero to be read until memory ran out), and a record of any length is
// walked in bounded memory: a sparse file holding one 512 MB record is dumped under an
// address-space limit far below it.
TEST(Pktdump, RefusesWhatIsNotARegularFileAndWalksAHugeRecordInBoundedMemory) {
  TempDir tmp;
  ASSERT_EQ(0, mkfifo((tmp / "FIFO.NET").c_str(), 0600));
  testing_support::RunOptions options = in_dir(tmp.path());
  options.timeout_seconds = 10;
  const RunResult refused = run(bin("pktdump"), {"FIFO.NET", "/dev/zero", "."}, options);
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_EQ(
      " ! pktdump: cannot read FIFO.NET: not a regular file\n\n"
      " ! pktdump: cannot read /dev/zero: not a regular file\n\n"
      " ! pktdump: cannot read .\n",
      refused.out);

  constexpr uint32_t kHuge = 512u << 20;
  PacketHeader h;
  h.to_system = 1;
  h.from_system = kInternetSystem;
  h.main_type = 2;
  std::string head = encode_record(h, "");
  head.replace(18, 4, std::string("\x00\x00\x00\x20", 4));  // body_length 512 MB, little-endian
  ASSERT_TRUE(write_file(tmp / "HUGE.NET", head + std::string("Big\0Bob #3\r\nd\r\nline\r\n", 21)));
  ASSERT_EQ(0, truncate((tmp / "HUGE.NET").c_str(), static_cast<off_t>(head.size()) + kHuge));
#if defined(__SANITIZE_ADDRESS__)
  const bool limited = false;  // the sanitizer's shadow memory needs the address space
#elif defined(__has_feature)
  const bool limited = !__has_feature(address_sanitizer);
#else
  const bool limited = true;
#endif
  const std::string program = bin("pktdump");
  const std::string path = tmp / "HUGE.NET";
  const testing_support::ChildResult r = testing_support::in_child([&] {
    struct rlimit limit = {256u << 20, 256u << 20};
    if (limited && setrlimit(RLIMIT_AS, &limit) != 0) return 126;
    execl(program.c_str(), "pktdump", path.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(0, r.exit_code) << r.out.substr(0, 2000);
  EXPECT_NE(std::string::npos, r.out.find("  length    536870912 bytes (larger than"))
      << r.out.substr(0, 2000);
  EXPECT_NE(std::string::npos, r.out.find("    | line\n")) << r.out.substr(0, 2000);
  EXPECT_NE(std::string::npos,
            r.out.find("  (the first 65536 bytes of the body are shown, 536805376 are not)\n"));
  EXPECT_TRUE(r.out.ends_with("HUGE.NET: 1 record\n")) << r.out.substr(r.out.size() - 200);
}

// The fixture every scenario test starts from: what it adds lands where the programs look, and
// a program it runs works in the BBS directory.
TEST(SampleBbs, AddsWritesLinksAndRunsInTheInstallation) {
  using namespace std::string_literals;
  const testing_support::SampleBbs bbs;
  ASSERT_TRUE(bbs.ok());
  const std::string ini = read_file(bbs.bbs("NET.INI"));
  ASSERT_TRUE(bbs.add_net_ini("DRAINWAIT=5\r\n"));
  EXPECT_EQ(ini + "DRAINWAIT=5\r\n", read_file(bbs.bbs("NET.INI")));

  SampleRecord r;
  r.header.to_system = kInternetSystem;
  r.header.from_system = 1;
  r.header.main_type = kMainEmailByName;
  const std::string body = "friend@example.com\0Hi\0ALICE #2\r\ndate\r\ntext\r\n"s;
  r.pieces = split_body(kMainEmailByName, body);
  ASSERT_TRUE(bbs.write_packet("S2.NET", {r, r}));
  EXPECT_EQ(encode_record(r.header, body) + encode_record(r.header, body),
            read_file(bbs.net("S2.NET")));
  ASSERT_TRUE(bbs.write(bbs.spool("UNK1.MSG"), "x"));
  EXPECT_EQ("x", read_file(bbs.inst.net_data + "SPOOL/UNK1.MSG"));

  const std::string linked = bbs.link_program("pktdump");
  EXPECT_EQ(bbs.bbs("pktdump"), linked);
  EXPECT_EQ(linked, bbs.link_program("pktdump"));  // a second call keeps the link
  // Run from the BBS directory: a path relative to it reaches net_data.
  const RunResult dump = bbs.run(linked, {"../net/S2.NET"});
  EXPECT_EQ(0, dump.exit_code) << dump.out;
  EXPECT_TRUE(dump.out.ends_with("../net/S2.NET: 2 records\n")) << dump.out;
}

}  // namespace
