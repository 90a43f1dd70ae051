// uucodec's command line, its encode road and its decode road as the network driver starts it:
// through a link in the BBS main directory, on a sample installation, with GNU sharutils as
// the peer that reads what uucodec writes and writes what uucodec reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace {

using testing_support::bin;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kBanner = "\n \xFE Orvanet (ORVN) UUEncode/UUDecode v5.00 (Build 10)\n";

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// A sample installation with uucodec linked into its BBS main directory, so the program's
// first command-line word names that directory.
struct Bbs : testing_support::SampleBbs {
  const TempDir& root = dir;
  std::string program = link_program("uucodec");
  std::string inbound = SampleBbs::inbound();

  RunResult decode(const std::string& message_name, const std::string& cwd = "") const {
    RunOptions options;
    options.cwd = cwd.empty() ? inst.bbs_dir : cwd;
    return run(program, {"-decode", message_name, inbound, inst.net_data}, options);
  }
  // The sysop's file directory, where a transfer without a number lands.
  std::string sysop_files() const { return inst.bbs_dir + "files/sysop/"; }
};

// Leftovers of the decoder in a directory: its fresh output names.
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir))
    if (name.rfind("UUD", 0) == 0) found.push_back(name);
  return found;
}

TEST(UucodecCommandLine, BannerOrSilence) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, kBanner},
      {{"-encode", "in.txt"}, kBanner},
      {{"-decode", "a", "b", "c", "d"}, kBanner},
      {{"-encode", "in.txt", "out.txt", "extra"}, ""},  // the decode mode's count
      {{"-decode", "a", "b"}, ""},                       // the encode mode's count
      {{"-list", "a", "b"}, ""},
  };
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "in.txt", "x"));
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = run("uucodec", c.args, options);
    EXPECT_EQ(0, r.exit_code) << testing::PrintToString(c.args);
    EXPECT_EQ(c.out, r.out) << testing::PrintToString(c.args);
  }
  EXPECT_FALSE(exists(dir / "out.txt"));
}

TEST(UucodecEncode, ModeWordInCapitalsAppends) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "cat.txt", "Cat"));
  ASSERT_TRUE(write_file(dir / "mail.txt", "Dear sysop,\r\n"));
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = run("uucodec", {"-ENCODE", "cat.txt", "mail.txt"}, options);
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(" 3 bytes.", r.out);
  EXPECT_EQ("Dear sysop,\r\nbegin 666 cat.txt\r\n#0V%T\r\n`\r\nend\r\n\r\n",
            read_file(dir / "mail.txt"));
}

// No regular file to read: a missing one; a directory, which holds no bytes and would be mailed
// as an empty file; a FIFO, whose open would wait for a writer for ever; a device without an
// end. Each leaves nothing behind, in bounded time; /dev/zero under a file size limit, so that
// an encoder that reads it cannot fill the disk before its timeout.
TEST(UucodecEncode, InputThatIsNoRegularFileDoesNothing) {
  TempDir dir;
  testing_support::make_dirs(dir / "folder");
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 10;
  options.file_size_limit = 1024 * 1024;
  for (const char* input : {"none.txt", "folder", "fifo", "/dev/zero"}) {
    const RunResult r = run("uucodec", {"-encode", input, "mail.txt"}, options);
    EXPECT_EQ(0, r.exit_code) << input;
    EXPECT_EQ("", r.out) << input;
    EXPECT_EQ((std::vector<std::string>{"fifo", "folder"}), list_dir(dir.path())) << input;
  }
}

// A write that fails halfway (a full disk; here a file size limit of 1 KiB) leaves the mail
// text as it was and does not count as done: a cut encoding must not be mailed.
TEST(UucodecEncode, FailedWriteLeavesTheTextAsItWas) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "data.bin", random_bytes(8 * 1024, 3)));
  ASSERT_TRUE(write_file(dir / "mail.txt", "Dear sysop,\r\n"));
  RunOptions options;
  options.cwd = dir.path();
  for (const char* output : {"mail.txt", "new.txt"}) {
    const RunResult r = run("/bin/bash",
                            {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", bin("uucodec"),
                             "-encode", "data.bin", output},
                            options);
    EXPECT_EQ(0, r.exit_code) << output;
    EXPECT_EQ(std::string("\n \xFE Unable to write ") + output + ".", r.out) << output;
  }
  EXPECT_EQ("Dear sysop,\r\n", read_file(dir / "mail.txt"));
  EXPECT_FALSE(exists(dir / "new.txt"));
}

// Whatever uucodec encodes, uudecode restores byte for byte under the same name.
TEST(UucodecEncode, SharutilsDecodesIt) {
  REQUIRE_PEER("uudecode");
  const char* names[] = {"Report File.BIN", "MiXeD.Dat", "plain"};
  const size_t sizes[] = {0, 1, 44, 45, 46, 64 * 1024};
  TempDir dir;
  int round = 0;
  for (const char* name : names) {
    for (size_t size : sizes) {
      const std::string work = dir / ("r" + std::to_string(round++));
      testing_support::make_dirs(work + "/out");
      const std::string content = random_bytes(size, static_cast<unsigned>(round));
      ASSERT_TRUE(write_file(work + "/" + name, content));
      RunOptions options;
      options.cwd = work;
      ASSERT_EQ(2, run("uucodec", {"-encode", name, "mail.txt"}, options).exit_code);
      options.cwd = work + "/out";
      const RunResult peer = run("/usr/bin/env", {"uudecode", "../mail.txt"}, options);
      ASSERT_EQ(0, peer.exit_code) << name << " " << size << ": " << peer.err;
      EXPECT_EQ(std::vector<std::string>{name}, list_dir(work + "/out")) << size;
      EXPECT_TRUE(read_file(work + "/out/" + name) == content) << name << " " << size;
    }
  }
}

// Whatever uuencode encodes, uucodec decodes: a file transfer without a number goes to the
// sysop's directory under the name in the begin line.
TEST(UucodecDecode, SharutilsEncodedTransfers) {
  REQUIRE_PEER("uuencode");
  const char* names[] = {"Name With Blanks.Bin", "UPPER.ZZ", "lower.dat"};
  const size_t sizes[] = {0, 1, 44, 45, 46, 64 * 1024};
  int round = 0;
  for (const char* name : names) {
    for (size_t size : sizes) {
      Bbs bbs;
      const std::string content = random_bytes(size, static_cast<unsigned>(100 + round++));
      ASSERT_TRUE(write_file(bbs.root / "source.bin", content));
      RunOptions options;
      options.cwd = bbs.root.path();
      const RunResult enc = run("/usr/bin/env", {"uuencode", "source.bin", name}, options);
      ASSERT_EQ(0, enc.exit_code) << enc.err;
      ASSERT_TRUE(write_file(bbs.inbound + "FILE0001.MSG",
                             "From: tovex@example.org\r\nSubject: a file\r\n\r\n" + enc.out));
      const RunResult r = bbs.decode("FILE0001.MSG");
      EXPECT_EQ(2, r.exit_code) << name << " " << size << r.out;
      const std::string filed = bbs.sysop_files() + name;
      ASSERT_TRUE(exists(filed)) << name << " " << size << r.out;
      EXPECT_TRUE(read_file(filed) == content) << name << " " << size;
      EXPECT_FALSE(exists(bbs.inbound + "FILE0001.MSG"));
      EXPECT_TRUE(temp_files(bbs.inbound).empty()) << name << " " << size;
    }
  }
}

// A message named like the file it carries: the decoder must not write over the message it is
// still reading, so the whole file arrives.
TEST(UucodecDecode, MessageNamedLikeItsFile) {
  Bbs bbs;
  const std::string content = random_bytes(5000, 9);
  ASSERT_TRUE(write_file(bbs.root / "DATA.BIN", content));
  RunOptions options;
  options.cwd = bbs.root.path();
  ASSERT_EQ(2, run(bbs.program, {"-encode", "DATA.BIN", bbs.inbound + "DATA.BIN"}, options)
                   .exit_code);
  const RunResult r = bbs.decode("DATA.BIN");
  EXPECT_EQ(2, r.exit_code) << r.out;
  EXPECT_TRUE(read_file(bbs.sysop_files() + "DATA.BIN") == content) << r.out;
  EXPECT_TRUE(temp_files(bbs.inbound).empty());
}

// A begin line naming a path keeps only its last part; one naming no file at all is refused
// and the message stays for the operator.
TEST(UucodecDecode, ReceivedNameCannotLeaveTheDirectory) {
  {
    Bbs bbs;
    ASSERT_TRUE(write_file(bbs.inbound + "FILE0001.MSG",
                           "begin 644 ../../../evil.txt\n#0V%T\n`\nend\n"));
    const RunResult r = bbs.decode("FILE0001.MSG");
    EXPECT_EQ(2, r.exit_code) << r.out;
    EXPECT_EQ("Cat", read_file(bbs.sysop_files() + "evil.txt"));
    EXPECT_FALSE(exists(bbs.root / "evil.txt"));
    EXPECT_FALSE(exists(bbs.inst.bbs_dir + "evil.txt"));
  }
  {
    Bbs bbs;
    ASSERT_TRUE(write_file(bbs.inbound + "FILE0001.MSG", "begin 644 C:\\DIR\\..\n#0V%T\n`\nend\n"));
    const RunResult r = bbs.decode("FILE0001.MSG");
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("Cannot open")) << r.out;
    // The message stays; beside it only the log of a run that read no network record.
    EXPECT_EQ((std::vector<std::string>{"FILE0001.MSG", "NEWS.LOG"}), list_dir(bbs.inbound));
  }
}

// A damaged or cut encoding: no partial output anywhere, the message is kept (in CHECKNET for
// the operator), and the exit code says the job was not done.
TEST(UucodecDecode, DamagedEncodingKeepsTheMessage) {
  REQUIRE_PEER("uuencode");
  struct Case {
    const char* what;
    size_t keep_lines;  // lines of the encoding kept; the rest is lost
    bool cut_mid_line;
    const char* note;
  };
  const Case cases[] = {
      {"cut mid-line", 4, true, "Checksum error decoding FILE0001.MSG - moved to CHECKNET!"},
      {"no end line", 0, false, "No 'end' found in FILE0001.MSG - moved to CHECKNET!"},
  };
  for (const Case& c : cases) {
    Bbs bbs;
    ASSERT_TRUE(write_file(bbs.root / "src.bin", random_bytes(1000, 3)));
    RunOptions options;
    options.cwd = bbs.root.path();
    const std::string encoded =
        run("/usr/bin/env", {"uuencode", "src.bin", "src.bin"}, options).out;
    std::string message;
    if (c.cut_mid_line) {
      size_t at = 0;
      for (size_t i = 0; i < c.keep_lines; ++i) at = encoded.find('\n', at) + 1;
      message = encoded.substr(0, at + 30);
    } else {
      message = encoded.substr(0, encoded.find("\nend") + 1);
    }
    ASSERT_TRUE(write_file(bbs.inbound + "FILE0001.MSG", message));
    const RunResult r = bbs.decode("FILE0001.MSG");
    EXPECT_EQ(0, r.exit_code) << c.what;
    EXPECT_NE(std::string::npos, r.out.find(c.note)) << c.what << ": " << r.out;
    EXPECT_TRUE(list_dir(bbs.inbound).empty()) << c.what;
    EXPECT_EQ(message, read_file(bbs.inst.net_data + "CHECKNET/FILE0001.MSG")) << c.what;
    EXPECT_FALSE(exists(bbs.sysop_files() + "src.bin")) << c.what;
  }
}

// The program's directory is the one of the link it was started by, whatever the current
// directory: CONFIG.DAT is found there, and the run ends there (its last log line lands there).
TEST(UucodecDecode, ProgramDirIsTheStartingLinksDirectory) {
  Bbs bbs;
  const RunResult r = bbs.decode("NONE.MSG", bbs.root.path());
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(std::string::npos, r.out.find("Unable to read")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE Input file NONE.MSG not found.")) << r.out;
  EXPECT_NE(std::string::npos,
            read_file(bbs.inst.bbs_dir + "NEWS.LOG").find("\n \xFE Input file NONE.MSG not found."));
}

// Started by a bare name (through the search path), the program takes its own executable's
// directory as the BBS main directory. A copy of the program is run, so the run ends (and
// leaves its log) in a throw-away directory, not beside the built programs.
TEST(UucodecDecode, BareProgramNameUsesTheExecutablesDirectory) {
  TempDir dir;
  testing_support::make_dirs(dir / "bbs");
  const std::string program = dir / "bbs/uucodec";
  ASSERT_TRUE(write_file(program, read_file(bin("uucodec"))));
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r = run("/bin/bash",
                          {"-c", "exec -a uucodec '" + program + "' -decode NONE.MSG in/ net/"},
                          options);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("Unable to read " + dir / "bbs/CONFIG.DAT.")) << r.out;
  EXPECT_NE(std::string::npos,
            read_file(dir / "bbs/NEWS.LOG").find("\n \xFE Input file NONE.MSG not found."));
}

TEST(UucodecDecode, MissingConfigIsReportedAndTheRunGoesOn) {
  TempDir dir;
  testing_support::make_dirs(dir / "bbs");
  testing_support::make_dirs(dir / "in");
  ASSERT_EQ(0, symlink(bin("uucodec").c_str(), (dir / "bbs/uucodec").c_str()));
  RunOptions options;
  options.cwd = dir / "bbs";
  const RunResult r =
      run(dir / "bbs/uucodec", {"-decode", "NONE.MSG", dir / "in/", dir / "net/"}, options);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE Unable to read " + dir / "bbs/CONFIG.DAT."))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE Failed to initialize UU variables.")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("\n \xFE Input file NONE.MSG not found.")) << r.out;
}

// A message that is no regular file is not read, as one that cannot be opened: a FIFO, whose
// open would wait for a writer for ever, and a link to a device that never ends.
TEST(UucodecDecode, MessageThatIsNoRegularFileIsNotRead) {
  Bbs bbs;
  ASSERT_EQ(0, mkfifo((bbs.inbound + "PIPE.MSG").c_str(), 0600));
  ASSERT_EQ(0, symlink("/dev/zero", (bbs.inbound + "ZERO.MSG").c_str()));
  for (const std::string name : {"PIPE.MSG", "ZERO.MSG"}) {
    RunOptions options;
    options.cwd = bbs.inst.bbs_dir;
    options.timeout_seconds = 10;
    const RunResult r =
        run(bbs.program, {"-decode", name, bbs.inbound, bbs.inst.net_data}, options);
    EXPECT_EQ(0, r.exit_code) << name;
    EXPECT_NE(std::string::npos, r.out.find("\n \xFE Input file " + name + " not found.")) << r.out;
  }
  EXPECT_EQ((std::vector<std::string>{"PIPE.MSG", "ZERO.MSG"}), list_dir(bbs.inbound));
  EXPECT_TRUE(list_dir(bbs.inst.net_data + "CHECKNET").empty());
  EXPECT_TRUE(list_dir(bbs.inst.net_data + "SPOOL").empty());
}

}  // namespace
