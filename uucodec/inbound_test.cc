/*
 * Runs the inbound routing helpers against real files in temporary directories and checks both the
 * returned values and what is left on disk. The cases first cover the pure decisions, such as
 * finding a network line, matching a network name and recognising a packet message. They then
 * cover the naming and moving steps, which share a small directory fixture, and finally the
 * placing and path functions those steps rest on. Files are often set up by one step and consumed
 * by the next, so the order of statements within a test matters.
 */
#include "uucodec/inbound.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/support.h"
#include "uucodec/place.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FindNetLine, Cases) {
  struct Case {
    std::string text;
    bool found;
    std::string name;
  };
  const Case cases[] = {
      {"From: a@b\r\nNET: MAINNET\r\n", true, "MAINNET"},
      {"net:    mainnet  \r\nNET: OTHER\r\n", true, "mainnet"},  // the first one counts
      {"NET:MAINNET\r\n", false, ""},                            // the blank belongs to the word
      {"XNET: MAINNET\r\n", false, ""},
      {"NET: " + std::string(30, 'N') + "\r\n", true, std::string(23, 'N')},
      // A long line is one line: its tail is not read as a line of its own.
      {std::string(200, 'x') + "NET: HIDDEN\r\n", false, ""},
      {"", false, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(dir / "m", c.text));
    // The old value proves that the name is cleared even when no line matches; without it, a stale
    // name from an earlier message could pass unnoticed.
    std::string name = "left over";
    EXPECT_EQ(c.found, find_net_line(dir / "m", &name)) << c.text;
    EXPECT_EQ(c.name, name) << c.text;
  }
  std::string name;
  EXPECT_FALSE(find_net_line(dir / "missing", &name));
}

TEST(NetworkMatches, PrefixWithoutCase) {
  const auto net = [](const char* name) {
    NetRecord n;
    n.net_name = name;
    return n;
  };
  // The record's name must be a prefix of the wanted one, not the reverse: "Main" covers the first
  // four letters of "MAINNET", while a record "MAINNET" is longer than "MAIN" and cannot match.
  EXPECT_TRUE(network_matches(net("Main"), "MAINNET"));
  EXPECT_TRUE(network_matches(net("MAINNET"), "mainnet"));
  EXPECT_FALSE(network_matches(net("MAINNET"), "MAIN"));
  EXPECT_FALSE(network_matches(net("OTHER"), "MAINNET"));
  EXPECT_FALSE(network_matches(net(""), "MAINNET"));  // an unused record takes nothing
}

TEST(IsPacketMessage, Cases) {
  EXPECT_TRUE(is_packet_message("PKT0001.MSG", "P0-12.NET"));
  EXPECT_TRUE(is_packet_message("pkt0001.msg", "p0-12.net"));
  EXPECT_FALSE(is_packet_message("MSG0001.MSG", "P0-12.NET"));  // a transfer
  EXPECT_FALSE(is_packet_message("PKT0001.MSG", "P0-12.ZIP"));
  EXPECT_FALSE(is_packet_message("PKT0001.MSG", "P0-12.NETX"));
  // A name without a dot is rejected before any extension is compared, even though its text is the
  // extension's letters.
  EXPECT_FALSE(is_packet_message("PKT0001.MSG", "NET"));
}

// Both paths end in a separator because the routing code appends file names to them directly.
// CHECKNET and SPOOL are made beforehand, since placing a file does not create its directory.
struct Dirs {
  TempDir root;
  UuRun run;
  Dirs() {
    make_dirs(root / "net/CHECKNET");
    make_dirs(root / "net/SPOOL");
    make_dirs(root / "in");
    run.output_dir = root / "net/";
    run.input_dir = root / "in/";
  }
};

TEST(MoveToChecknet, OwnNameThenNumberedVariants) {
  Dirs d;
  const std::string src = d.run.input_dir + "FILE.MSG";
  // A successful move consumes the source, so each pass writes it anew. The first pass takes
  // FILE.MSG itself; the second and third find it taken and count up to FILE.000 and FILE.001.
  for (const char* content : {"one", "two", "three"}) {
    ASSERT_TRUE(write_file(src, content));
    EXPECT_TRUE(move_to_checknet(d.run, src, "FILE.MSG"));
    EXPECT_FALSE(exists(src));
  }
  EXPECT_EQ((std::vector<std::string>{"FILE.000", "FILE.001", "FILE.MSG"}),
            list_dir(d.root / "net/CHECKNET"));
  EXPECT_EQ("one", read_file(d.root / "net/CHECKNET/FILE.MSG"));
  EXPECT_EQ("three", read_file(d.root / "net/CHECKNET/FILE.001"));
  // The bytes may lie under another name than the one they are filed under.
  ASSERT_TRUE(write_file(d.run.input_dir + "UUD00001.TMP", "x"));
  EXPECT_TRUE(move_to_checknet(d.run, d.run.input_dir + "UUD00001.TMP", "A.B.ZIP"));
  EXPECT_EQ("x", read_file(d.root / "net/CHECKNET/A.B.ZIP"));
}

TEST(MoveToChecknet, MissingChecknetKeepsTheSource) {
  Dirs d;
  // This directory is never created, so placing reports a failure rather than a taken name, and
  // the search for a numbered variant stops at the first attempt.
  d.run.output_dir = d.root / "elsewhere/";
  const std::string src = d.run.input_dir + "FILE.MSG";
  ASSERT_TRUE(write_file(src, "one"));
  EXPECT_FALSE(move_to_checknet(d.run, src, "FILE.MSG"));
  EXPECT_EQ("one", read_file(src));
}

TEST(NextNames, FirstFree) {
  Dirs d;
  EXPECT_EQ(d.run.output_dir + "P1-000.NET", next_packet_name(d.run.output_dir));
  EXPECT_EQ(d.run.output_dir + "SPOOL/UNK-0000.MSG", next_spool_name(d.run));
  ASSERT_TRUE(write_file(d.run.output_dir + "P1-000.NET", ""));
  // Leaves a gap at 001, which must be filled: the search takes the lowest free number, not the
  // one after the highest.
  ASSERT_TRUE(write_file(d.run.output_dir + "P1-002.NET", ""));
  ASSERT_TRUE(write_file(d.run.output_dir + "SPOOL/UNK-0000.MSG", ""));
  EXPECT_EQ(d.run.output_dir + "P1-001.NET", next_packet_name(d.run.output_dir));
  EXPECT_EQ(d.run.output_dir + "SPOOL/UNK-0001.MSG", next_spool_name(d.run));
  // Fills 000 to 999, rewriting the names already there. Three digits are a minimum width, so the
  // next number simply grows to four.
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "P1-%03d.NET", i);
    ASSERT_TRUE(write_file(d.run.output_dir + name, ""));
  }
  EXPECT_EQ(d.run.output_dir + "P1-1000.NET",
            next_packet_name(d.run.output_dir));  // no upper bound
}

TEST(PlaceNew, NeverReplaces) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir / "a", "new"));
  ASSERT_TRUE(write_file(dir / "b", "old"));
  EXPECT_EQ(PlaceResult::kExists, place_new(dir / "a", dir / "b"));
  EXPECT_EQ("old", read_file(dir / "b"));
  EXPECT_EQ("new", read_file(dir / "a"));
  // A missing target directory must be told apart from a taken name, because callers retry with
  // another name only for the latter. The source survives both refusals and is still there for the
  // successful move below.
  EXPECT_EQ(PlaceResult::kFailed, place_new(dir / "a", dir / "missing/b"));
  EXPECT_EQ("new", read_file(dir / "a"));
  EXPECT_EQ(PlaceResult::kPlaced, place_new(dir / "a", dir / "c"));
  EXPECT_EQ("new", read_file(dir / "c"));
  EXPECT_FALSE(exists(dir / "a"));
}

// Across file systems the file is copied under a name nobody looks at, then renamed.
TEST(PlaceNew, AcrossFileSystems) {
  TempDir here;
  struct stat a, b;
  // Differing device numbers show that a plain rename cannot do the move, which forces the copying
  // path.
  if (stat(here.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string there = "/dev/shm/uuroute-place-" + std::to_string(getpid());
  make_dirs(there);
  ASSERT_TRUE(write_file(here / "a", "bytes"));
  EXPECT_EQ(PlaceResult::kPlaced, place_new(here / "a", there + "/P1-000.NET"));
  EXPECT_EQ("bytes", read_file(there + "/P1-000.NET"));
  EXPECT_FALSE(exists(here / "a"));
  // The listing holds the final name alone, so the intermediate copy has left nothing behind.
  EXPECT_EQ(std::vector<std::string>{"P1-000.NET"}, list_dir(there));
  std::remove((there + "/P1-000.NET").c_str());
  rmdir(there.c_str());
}

TEST(AbsoluteDir, RelativeExistingAndMissing) {
  TempDir dir;
  make_dirs(dir / "bbs/files/gen");
  const std::string base = dir / "bbs/";
  // Backslashes and capitals resolve to the directory as it is spelled on disk.
  EXPECT_EQ(dir / "bbs/files/gen/", absolute_dir("FILES\\GEN\\", base));
  EXPECT_EQ(dir / "bbs/files/gen/", absolute_dir("files/gen", base));
  // The parent step is resolved too: files/gen/.. becomes files.
  EXPECT_EQ(dir / "bbs/files/", absolute_dir("FILES\\GEN\\..", base));
  // A directory that does not exist never becomes the base itself.
  EXPECT_EQ(base + "FILES\\NONE\\", absolute_dir("FILES\\NONE\\", base));
  EXPECT_EQ("/nonexistent/x/", absolute_dir("/nonexistent/x", base));
}

}  // namespace
