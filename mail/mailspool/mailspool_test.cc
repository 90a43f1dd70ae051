// mailspool run as a mail system runs it: the message on standard input, the exit code read as
// a delivery agent's.
#include "mail/mailspool/mailspool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/packet.h"
#include "tests/support/support.h"

namespace {

using testing_support::as_logged;
using testing_support::list_dir;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// Lines end in a bare LF here; the spooled file must have CRLF.
constexpr char kPlain[] = "From: Ann <ann@far.example>\nTo: sysop@bbs.example\nSubject: hi\n\nHello\n";

// A throwaway net_data with the two folders a message can be filed in. A new one is made wherever
// a test needs the numbering to begin at 1 again.
struct Bbs {
  TempDir tmp;
  std::string net = tmp / "NET/";
  Bbs() {
    make_dirs(net + "SPOOL");
    make_dirs(net + "INBOUND");
  }
  // Runs the built program with net_data as the first argument and args after it. args is taken by
  // value, so inserting the folder does not change the caller's table.
  RunResult spool(const std::string& message, std::vector<std::string> args = {},
                  int64_t size_limit = 0) {
    RunOptions o;
    o.cwd = tmp.path();
    o.stdin_text = message;
    o.file_size_limit = size_limit;
    args.insert(args.begin(), net);
    return testing_support::run("mailspool", args, o);
  }
  // Names in net_data that are neither folders nor the log: temporary files left behind.
  std::vector<std::string> leftovers() {
    // Temporary files are made in net_data itself and leave it by the rename or by removal, so a
    // delivery that ended properly, either way, leaves none.
    std::vector<std::string> left;
    for (const std::string& n : list_dir(net))
      if (n != "SPOOL" && n != "INBOUND" && n != "NEWS.LOG") left.push_back(n);
    return left;
  }
};

TEST(Mailspool, RequestsGoToInboundEverythingElseToTheSpool) {
  struct Case {
    const char* what;
    // Pasted in after "To: ", so a value may hold a line break and bring a further header, as the
    // Cc case does.
    std::string to;
    std::vector<std::string> args;
    const char* net_ini;  // null: none
    const char* lands;
  } cases[] = {
      {"plain mail", "sysop@bbs.example", {}, nullptr, "SPOOL/UNK1.MSG"},
      {"the default request address, any domain, any case", "\"L, S\" <LISTSERV@bbs.example>",
       {}, nullptr, "INBOUND/SUB1.MSG"},
      {"a Cc names it", "a@b\nCc: listserv@x", {}, nullptr, "INBOUND/SUB1.MSG"},
      {"the envelope recipient decides over the headers", "listserv@bbs.example",
       {"-r", "sysop@bbs.example"}, nullptr, "SPOOL/UNK1.MSG"},
      {"a list delivered by envelope", "list@far.example", {"-r", "listserv@bbs.example"},
       nullptr, "INBOUND/SUB1.MSG"},
      {"MAILREQUEST with a domain matches that domain only", "subs@other.example", {},
       "MAILREQUEST=subs@bbs.example\r\n", "SPOOL/UNK1.MSG"},
      {"MAILREQUEST with a domain", "Subs@BBS.example", {}, "MAILREQUEST=subs@bbs.example\r\n",
       "INBOUND/SUB1.MSG"},
  };
  // Each case has its own folders, so the expected number is 1 throughout.
  for (const Case& c : cases) {
    Bbs bbs;
    if (c.net_ini != nullptr) {
      ASSERT_TRUE(write_file(bbs.tmp / "NET.INI", c.net_ini));
    }
    // The To header is always there, even when -r is given: this is how the envelope cases show
    // that the headers are then not consulted.
    const std::string message = "From: a@far.example\nTo: " + c.to + "\nSubject: x\n\nbody\n";
    const RunResult r = bbs.spool(message, c.args);
    EXPECT_EQ(kSpoolDelivered, r.exit_code) << c.what << r.out;
    EXPECT_TRUE(testing_support::exists(bbs.net + c.lands)) << c.what;
    // One file in both folders together: the message is neither filed twice nor put in the wrong
    // one as well.
    EXPECT_EQ(1u, list_dir(bbs.net + "SPOOL").size() + list_dir(bbs.net + "INBOUND").size())
        << c.what;
    EXPECT_TRUE(bbs.leftovers().empty()) << c.what;
    EXPECT_EQ("", r.out) << c.what;  // a delivery is logged, not shown to the mail system
  }
}

// Exit code 0 lets the mail system forget the message, so by then the file's bytes and the
// name the rename gave it are both on the disk: the folder is synced after the rename.
TEST(Mailspool, TheNewNameIsOnTheDiskBeforeTheMailSystemForgetsTheMessage) {
  REQUIRE_PEER("strace");
  Bbs bbs;
  const std::string trace = bbs.tmp / "trace.txt";
  RunOptions o;
  o.cwd = bbs.tmp.path();
  o.stdin_text = kPlain;
  // The leak check of a sanitizer build cannot run under a tracer (and would end with 1).
  o.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  // The -y option prints the path behind each descriptor, which is how an fsync of the folder can
  // be told from an fsync of the message file. The trace goes to a file of its own, apart from the
  // program's output.
  const RunResult r = testing_support::run(
      "/usr/bin/env", {"strace", "-y", "-e", "trace=fsync,rename,renameat,renameat2", "-o", trace,
                 testing_support::bin("mailspool"), bbs.net},
      o);
  ASSERT_EQ(0, r.exit_code) << r.out;
  const std::string calls = read_file(trace);
  // The first mention of the final name is the rename, as the file is written and synced under its
  // temporary name before that.
  const size_t renamed = calls.find("SPOOL/UNK1.MSG");
  ASSERT_NE(std::string::npos, renamed) << calls;
  // Searched from the rename onward, so the earlier sync of the file's contents cannot satisfy the
  // check.
  const size_t synced = calls.find("fsync(", renamed);
  ASSERT_NE(std::string::npos, synced) << calls;
  const std::string sync_line = calls.substr(synced, calls.find('\n', synced) - synced);
  // The ">" right after SPOOL shows that the descriptor is the folder itself and not a file in it;
  // "= 0" shows that the sync succeeded.
  EXPECT_NE(std::string::npos, sync_line.find("/NET/SPOOL>) = 0")) << calls;
}

TEST(Mailspool, TheFirstFreeNumberNothingOverwritten) {
  Bbs bbs;
  ASSERT_TRUE(write_file(bbs.net + "SPOOL/UNK1.MSG", "old"));
  // A lower-case name takes its number too: with 1 and 3 in use, the two deliveries must become 2
  // and 4.
  ASSERT_TRUE(write_file(bbs.net + "SPOOL/unk3.msg", "old too"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(kSpoolDelivered, bbs.spool(kPlain).exit_code);
  EXPECT_EQ((std::vector<std::string>{"UNK1.MSG", "UNK2.MSG", "UNK4.MSG", "unk3.msg"}),
            list_dir(bbs.net + "SPOOL"));
  EXPECT_EQ("old", read_file(bbs.net + "SPOOL/UNK1.MSG"));
  // Each header line gains a prefix, the byte 4 and then "0R"; the blank line and the body get
  // none. The literals are split after \x04 because a hex escape takes in all hex digits that
  // follow, and the "0" would become part of it.
  EXPECT_EQ(std::string("\x04" "0RFrom: Ann <ann@far.example>\r\n"
                        "\x04" "0RTo: sysop@bbs.example\r\n"
                        "\x04" "0RSubject: hi\r\n\r\nHello\r\n"),
            read_file(bbs.net + "SPOOL/UNK2.MSG"));
  EXPECT_EQ(as_logged("\n \xFE Mail from Ann <ann@far.example> spooled as " + bbs.net +
                      "SPOOL/UNK2.MSG" + "\n \xFE Mail from Ann <ann@far.example> spooled as " +
                      bbs.net + "SPOOL/UNK4.MSG"),
            read_file(bbs.net + "NEWS.LOG"));
}

TEST(Mailspool, FailuresKeepTheMailWithTheMailSystemAndLeaveNothingBehind) {
  // Larger than the 100000-byte limit used below, and also larger than one 64 KB read, so the
  // message takes several passes through the read loop.
  const std::string big = std::string(kPlain) + std::string(200000, 'b') + "\n";
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> args;
    // A limit on file size stands in for a full disk. The program ignores the signal the system
    // sends at the limit, so the write fails with an error and the cleanup can run.
    int64_t size_limit;
    // With a plain file named SPOOL the temporary file can still be written in net_data; it is the
    // filing under the final name that fails.
    bool spool_is_a_file;
    int code;
    // Only the start of the output is compared, since some messages go on with a temporary name
    // that differs from run to run.
    const char* said;
  } cases[] = {
      {"not a message", "hello there\n", {}, 0, false, kSpoolNotAMessage,
       "\n ! No mail message on standard input (it does not begin with a header); not spooled."},
      {"the disk fills up", big, {}, 100000, false, kSpoolTempFail, "\n ! Couldn't write "},
      {"no SPOOL folder to file it in", kPlain, {}, 0, true, kSpoolTempFail,
       "\n ! Couldn't file "},
      {"a wrong command line", kPlain, {"-x"}, 0, false, kSpoolTempFail,
       " ! MAILSPOOL <net_data> [-b <bbs_dir>] [-r <recipient>]...\n\n"},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    if (c.spool_is_a_file) {
      // rmdir works because the folder has just been made and is empty.
      ASSERT_EQ(0, rmdir((bbs.net + "SPOOL").c_str()));
      ASSERT_TRUE(write_file(bbs.net + "SPOOL", ""));
    }
    const RunResult r = bbs.spool(c.message, c.args, c.size_limit);
    EXPECT_EQ(c.code, r.exit_code) << c.what;
    EXPECT_EQ(0u, r.out.find(c.said)) << c.what << ": " << r.out;
    // Checked for every failure: a refused or failed delivery must remove its temporary file, or
    // each retry by the mail system would add another.
    EXPECT_TRUE(bbs.leftovers().empty()) << c.what;
    if (!c.spool_is_a_file) {
      EXPECT_TRUE(list_dir(bbs.net + "SPOOL").empty()) << c.what;
    }
    EXPECT_TRUE(list_dir(bbs.net + "INBOUND").empty()) << c.what;
  }

  // No net_data at all: NEWS.LOG cannot be written either, so the console says why.
  Bbs bbs;
  RunOptions o;
  o.stdin_text = kPlain;
  const std::string missing = bbs.tmp / "MISSING/";
  const RunResult r = testing_support::run("mailspool", {missing}, o);
  EXPECT_EQ(kSpoolTempFail, r.exit_code);
  // The log's own error comes first, then the reason. The temporary name is matched only by its
  // first letters, as the rest varies. A missing folder is not a name clash, so no further names
  // are tried.
  EXPECT_EQ(0u, r.out.find("\n ! Error accessing " + missing + "NEWS.LOG.\n ! Couldn't write " +
                           missing + "ORVN"))
      << r.out;
}

TEST(Mailspool, PassesOverTemporaryFilesAKilledDeliveryLeft) {
  Bbs bbs;
  // The delivery below runs in this process, because a child would have another process id and so
  // other temporary names.
  set_net_data(bbs.net);
  // The counter of the temporary names: the next three are taken, as by killed deliveries
  // that had this process id.
  const std::string probe = temp_name(bbs.net);
  const size_t dash = probe.rfind('-');
  // The name ends in "-<counter>.TMP" and atoi stops at the dot. If the probe ends in "-4.TMP",
  // next is 5, files 5, 6 and 7 are taken, and the delivery must get through with 8.
  const int next = std::atoi(probe.c_str() + dash + 1) + 1;
  std::vector<std::string> stale;
  // Three is well within the ten names (kTempNameTries) that spool_message tries before giving up.
  for (int n = next; n < next + 3; ++n) {
    stale.push_back(probe.substr(0, dash + 1) + std::to_string(n) + ".TMP");
    ASSERT_TRUE(write_file(stale.back(), "stale"));
  }
  SpoolOptions options;
  options.net_data = bbs.net;
  // The length leaves out the literal's closing zero byte, which would otherwise be read as part
  // of the message. The stream is opened for reading only, so the constant is not written to.
  FILE* in = fmemopen(const_cast<char*>(kPlain), sizeof kPlain - 1, "r");
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(kSpoolDelivered, spool_message(options, MailConfig(), in));
  std::fclose(in);
  EXPECT_TRUE(testing_support::exists(bbs.net + "SPOOL/UNK1.MSG"));
  // The leftovers are neither overwritten nor removed: the exclusive create fails on a name that
  // exists, and a delivery touches only the file it made.
  for (const std::string& path : stale) EXPECT_EQ("stale", read_file(path));
  // Clears the process-wide folder before this test's temporary directory goes away.
  set_net_data("");
}

}  // namespace
