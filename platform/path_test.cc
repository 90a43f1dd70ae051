#include "platform/path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/support.h"

namespace {

using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

// Puts a directory's modification time well in the past, so its listing is read once and
// then trusted (no change can be hiding in the same clock tick).
void age(const std::string& dir) {
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, dir.c_str(), times, 0));
}

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::forget_directory_cache();
    make_dirs(tmp_ / "Net/Spool");
    ASSERT_TRUE(write_file(tmp_ / "Net/Spool/UNK1.MSG", "x"));
    ASSERT_TRUE(write_file(tmp_ / "Net/NEWS.rc", "y"));
  }
  TempDir tmp_;
};

TEST_F(PathTest, ResolvesEachExistingComponentWithoutRegardToCase) {
  const std::string& t = tmp_.path();
  struct Case {
    std::string in, out;
  } cases[] = {
      {t + "\\NET\\spool\\unk1.msg", t + "/Net/Spool/UNK1.MSG"},
      {t + "/net/news.RC", t + "/Net/NEWS.rc"},
      // From the first missing component on, the rest is kept as spelled.
      {t + "\\NET\\NewDir\\File.Txt", t + "/Net/NewDir/File.Txt"},
      {t + "/net/spool/Unk2.msg", t + "/Net/Spool/Unk2.msg"},
      // A trailing separator stays; doubled separators fold into one.
      {t + "\\net\\\\SPOOL\\", t + "/Net/Spool/"},
      {t + "/net/./spool", t + "/Net/./Spool"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, plat::resolve(c.in)) << c.in;
}

TEST_F(PathTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(tmp_.path().c_str()));
  EXPECT_EQ("Net/Spool/UNK1.MSG", plat::resolve("NET\\SPOOL\\unk1.msg"));
  EXPECT_TRUE(plat::exists("net\\spool"));
  EXPECT_FALSE(plat::exists("net\\spool\\nothing"));
  ASSERT_EQ(0, chdir(old));
  free(old);
}

TEST_F(PathTest, AnExactSpellingWinsAndAnAmbiguousOneIsStable) {
  ASSERT_TRUE(write_file(tmp_ / "Net/abc", "1"));
  ASSERT_TRUE(write_file(tmp_ / "Net/ABC", "2"));
  ASSERT_TRUE(write_file(tmp_ / "Net/Abc", "3"));
  EXPECT_EQ(tmp_ / "Net/abc", plat::resolve(tmp_ / "net/abc"));
  EXPECT_EQ(tmp_ / "Net/Abc", plat::resolve(tmp_ / "net/Abc"));
  // No exact match: the spelling that sorts first, every time.
  EXPECT_EQ(tmp_ / "Net/ABC", plat::resolve(tmp_ / "net/aBC"));
  plat::forget_directory_cache();
  EXPECT_EQ(tmp_ / "Net/ABC", plat::resolve(tmp_ / "net/aBC"));
}

TEST_F(PathTest, ADriveMapsToItsVariableOrTheRoot) {
  setenv("ORVN_DRIVE_Q", tmp_.path().c_str(), 1);
  EXPECT_EQ(tmp_ / "Net/Spool/UNK1.MSG", plat::resolve("Q:\\NET\\SPOOL\\UNK1.MSG"));
  EXPECT_EQ(tmp_ / "Net/NEWS.rc", plat::resolve("q:net\\news.rc"));
  EXPECT_TRUE(plat::exists("Q:\\net"));
  EXPECT_EQ(tmp_.path() + "/", plat::resolve("Q:\\"));
  unsetenv("ORVN_DRIVE_Q");
  EXPECT_EQ("/", plat::resolve("Q:"));
  EXPECT_EQ("/", plat::resolve("q:\\"));
  EXPECT_EQ("/tmp", plat::resolve("Q:\\TMP"));
}

// The cache must never hide a change: names that come and go in quick succession (within
// one tick of the file system's clock), in another case than they are asked for.
TEST_F(PathTest, ExistsFollowsChangesMadeBehindTheCache) {
  const std::string dir = tmp_ / "Net/Spool";
  for (int round = 0; round < 20; ++round) {
    const std::string name = "p0-" + std::to_string(round) + ".net";
    const std::string asked = dir + "/P0-" + std::to_string(round) + ".NET";
    EXPECT_FALSE(plat::exists(asked)) << round;
    ASSERT_TRUE(write_file(dir + "/" + name, "z"));
    EXPECT_TRUE(plat::exists(asked)) << round;
    EXPECT_EQ(dir + "/" + name, plat::resolve(asked));
    ASSERT_EQ(0, unlink((dir + "/" + name).c_str()));
    EXPECT_FALSE(plat::exists(asked)) << round;
  }
  // A directory that goes away takes its names with it.
  make_dirs(tmp_ / "Net/Gone");
  ASSERT_TRUE(write_file(tmp_ / "Net/Gone/f", ""));
  EXPECT_TRUE(plat::exists(tmp_ / "NET/GONE/F"));
  ASSERT_EQ(0, unlink((tmp_ / "Net/Gone/f").c_str()));
  ASSERT_EQ(0, rmdir((tmp_ / "Net/Gone").c_str()));
  EXPECT_FALSE(plat::exists(tmp_ / "NET/GONE/F"));
  EXPECT_FALSE(plat::exists(tmp_ / "NET/GONE"));
}

// Two changes within one tick of the file system's clock leave the directory's time as it
// was. Simulated here by putting the time back after each change (a time just ahead of now,
// so the listings are read inside the tick; whole seconds as FAT keeps them, and nanoseconds).
TEST_F(PathTest, AChangeInTheSameClockTickIsNotMissed) {
  const std::string dir = tmp_ / "Net/Spool";
  for (const long ns : {0L, 123456789L}) {
    const struct timespec tick[2] = {{time(nullptr) + 10, ns}, {time(nullptr) + 10, ns}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.c_str(), tick, 0));
    const std::string name = "new" + std::to_string(ns);
    EXPECT_FALSE(plat::exists(dir + "/" + name));
    EXPECT_FALSE(plat::exists(dir + "/NEW" + std::to_string(ns)));
    ASSERT_TRUE(write_file(dir + "/" + name, ""));
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.c_str(), tick, 0));
    EXPECT_TRUE(plat::exists(dir + "/" + name)) << ns;                   // as spelled
    EXPECT_TRUE(plat::exists(dir + "/NEW" + std::to_string(ns))) << ns;  // in another case
    ASSERT_EQ(0, unlink((dir + "/" + name).c_str()));
    ASSERT_EQ(0, utimensat(AT_FDCWD, dir.c_str(), tick, 0));
    EXPECT_FALSE(plat::exists(dir + "/NEW" + std::to_string(ns))) << ns;
    EXPECT_FALSE(plat::exists(dir + "/" + name)) << ns;
  }
}

TEST_F(PathTest, AFirstFreeNumberSearchReadsTheDirectoryOnce) {
  const std::string dir = tmp_ / "Net/Spool";
  for (int i = 1; i <= 300; ++i)
    ASSERT_TRUE(write_file(dir + "/P0-" + std::to_string(i) + ".NET", ""));
  age(dir);
  const uint64_t before = plat::directory_reads();
  int free_number = 0;
  for (int i = 1; i < 1000 && free_number == 0; ++i)
    if (!plat::exists("Q:" + dir + "\\p0-" + std::to_string(i) + ".net")) free_number = i;
  EXPECT_EQ(301, free_number);
  // The directories on the way are found as spelled; only the series' own one is listed.
  EXPECT_EQ(1u, plat::directory_reads() - before);
  const uint64_t after_first = plat::directory_reads();
  EXPECT_FALSE(plat::exists(dir + "/P0-301.NET"));
  EXPECT_TRUE(plat::exists(dir + "/p0-300.net"));
  EXPECT_EQ(after_first, plat::directory_reads());
}

TEST_F(PathTest, ExistsOnFilesDirectoriesAndNonsense) {
  EXPECT_TRUE(plat::exists(tmp_ / "NET"));
  EXPECT_TRUE(plat::exists(tmp_ / "net/news.rc"));
  EXPECT_FALSE(plat::exists(tmp_ / "net/news.rc/inside"));
  EXPECT_FALSE(plat::exists(""));
  EXPECT_FALSE(plat::exists(tmp_ / "net/missing/.."));
}

TEST(PathNames, BaseNameAndSeparator) {
  struct Case {
    const char* path;
    const char* base;
    bool sep;
  } cases[] = {
      {"C:\\BBS\\NET\\NEWS.LOG", "NEWS.LOG", false},
      {"/a/b/c.txt", "c.txt", false},
      {"mixed/path\\file", "file", false},
      {"C:FILE.DAT", "FILE.DAT", false},
      {"C:\\BBS\\", "", true},
      {"dir/", "", true},
      {"plain", "plain", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.base, plat::base_name(c.path)) << c.path;
    EXPECT_EQ(c.sep, plat::ends_with_separator(c.path)) << c.path;
  }
  for (const char* drive : {"C:", "z:\\X", "q:file"}) EXPECT_TRUE(plat::has_drive(drive)) << drive;
  for (const char* none : {"", "C", ":C", "1:", "\\C:", "/a:b"})
    EXPECT_FALSE(plat::has_drive(none)) << none;
}

TEST_F(PathTest, TheCurrentDirectoryIsSetThroughResolve) {
  const std::string old = plat::current_dir();
  ASSERT_FALSE(old.empty());
  EXPECT_TRUE(plat::set_current_dir(tmp_ / "NET/SPOOL"));
  EXPECT_EQ(tmp_ / "Net/Spool", plat::current_dir());  // as spelled on disk
  EXPECT_TRUE(plat::set_current_dir("/"));
  EXPECT_EQ("/", plat::current_dir());
  errno = 0;
  EXPECT_FALSE(plat::set_current_dir(tmp_ / "missing"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(plat::set_current_dir(tmp_ / "Net/NEWS.rc"));
  EXPECT_EQ("/", plat::current_dir());
  ASSERT_TRUE(plat::set_current_dir(old));
}

}  // namespace
