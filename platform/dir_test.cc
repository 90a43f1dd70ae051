/*
 * Checks the wildcard matcher and the natural order on tables of plain strings, then runs the
 * directory functions against real files under a temporary directory. Paths are often spelled in
 * another case than on disk, so those tests also exercise the path resolution underneath. The
 * current directory and the drive variable belong to the whole process, so the tests that change
 * them put them back at their end.
 */
#include "platform/dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

TEST(WildcardMatch, DosRules) {
  // "UNK*.*" fails on "UNK" at the dot, then matches when retried as "UNK*". That retry needs a
  // pattern ending in ".*", so "P0-*.NET" refuses "P0-12" and "*." refuses "NAME".
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "NEWS.LOG", true},
      {"*.*", "README", true},  // a trailing ".*" also takes a name without a dot
      {"*", "a.b.c", true},
      {"UNK*.*", "unk00012.msg", true},
      {"UNK*.*", "UNK", true},
      {"UNK*.*", "XUNK1.MSG", false},
      {"SUB*.*", "sub", true},
      {"P0-*.NET", "P0-12.NET", true},
      {"P0-*.NET", "P0-12.NET.BAK", false},
      {"P0-*.NET", "P0-12", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", ".TXT", false},
      {"?.TXT", "AB.TXT", false},
      {"A?C", "abc", true},
      {"*.MSG", "x.msg.old", false},
      {"*X*Y*", "aXbYc", true},
      {"*X*Y*", "aYbXc", false},
      {"NEWS.RC", "news.rc", true},
      {"NEWS.RC", "news.rcx", false},
      {"", "", true},
      {"", "a", false},
      {"*.", "NAME", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, plat::wildcard_match(c.pattern, c.name)) << c.pattern << " vs " << c.name;
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // A backtracking matcher that recursed per star would take ages on this.
  const std::string name(5000, 'a');
  // The ten "*a" pairs take one letter each; the last star then moves on one letter at a time
  // looking for "b", and no earlier star is tried again.
  EXPECT_FALSE(plat::wildcard_match("*a*a*a*a*a*a*a*a*a*a*b", name));
}

TEST(NaturalOrder, NumbersCompareAsNumbers) {
  // Each name sorts strictly before the next.
  const std::vector<std::string> order = {
      "",    "01",   "1", "2", "9",        "10",        "099",       "100",  "a",  "A1", "a2",
      "a10", "a10b", "B", "b", "P0-2.NET", "p0-10.net", "P0-11.NET", "X007", "x7", "X8",
  };
  // Checking each pair both ways also catches two names that compare as equal. "099" follows "10"
  // because 99 is larger once the zero is skipped; "01" precedes "1" only by the final byte
  // comparison.
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    EXPECT_TRUE(plat::natural_less(order[i], order[i + 1])) << order[i] << " < " << order[i + 1];
    EXPECT_FALSE(plat::natural_less(order[i + 1], order[i])) << order[i + 1] << " !< " << order[i];
  }
  // std::sort needs a strict order, in which no name is less than itself.
  EXPECT_FALSE(plat::natural_less("same", "same"));
  // Long digit runs do not overflow anything.
  EXPECT_TRUE(plat::natural_less("n99999999999999999999998", "n99999999999999999999999"));
}

// Keeps the order of the entries, so one comparison checks both the matches and their sorting.
std::vector<std::string> names(const std::vector<plat::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const plat::DirEntry& e : entries) out.push_back(e.name);
  return out;
}

TEST(FindFiles, MatchesInNaturalOrderWithSizesAndKinds) {
  TempDir tmp;
  make_dirs(tmp / "Spool/Sub10");
  // Each file holds its own name as content, so its size is the length of the name: 4 for "UNK1".
  for (const char* n : {"UNK10.MSG", "unk2.msg", "UNK1", "other.txt", "Unk100.Msg"})
    ASSERT_TRUE(write_file(tmp / ("Spool/" + std::string(n)), std::string(n)));
  const auto all = plat::find_files(tmp.path() + "\\SPOOL\\*.*");
  EXPECT_EQ((std::vector<std::string>{"other.txt", "Sub10", "UNK1", "unk2.msg", "UNK10.MSG",
                                      "Unk100.Msg"}),
            names(all));
  // The indexes follow the order checked above: 1 is "Sub10", 2 is "UNK1".
  EXPECT_TRUE(all[1].is_dir);
  EXPECT_FALSE(all[2].is_dir);
  EXPECT_EQ(4, all[2].size);
  EXPECT_GT(all[2].mtime, 1000000000);

  EXPECT_EQ((std::vector<std::string>{"UNK1", "unk2.msg", "UNK10.MSG", "Unk100.Msg"}),
            names(plat::find_files(tmp / "spool/unk*.*")));
  EXPECT_EQ((std::vector<std::string>{"unk2.msg", "UNK10.MSG", "Unk100.Msg"}),
            names(plat::find_files(tmp / "spool/*.MSG")));
  EXPECT_TRUE(plat::find_files(tmp / "spool/*.none").empty());
  EXPECT_TRUE(plat::find_files(tmp / "missing/*.*").empty());
  // With nothing after the last slash there is no pattern, which gives an empty list and not the
  // whole directory.
  EXPECT_TRUE(plat::find_files(tmp / "spool/").empty());
}

TEST(FindFiles, APatternWithoutADirectoryLooksInTheCurrentOne) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "A.TXT", ""));
  // Given a null buffer, getcwd allocates one, hence the free below.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(tmp.path().c_str()));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, names(plat::find_files("a.*")));
  ASSERT_EQ(0, chdir(old));
  free(old);
}

TEST(FindFiles, ADrivePartsLikeADirectory) {
  TempDir tmp;
  make_dirs(tmp / "NET");
  ASSERT_TRUE(write_file(tmp / "A.TXT", ""));
  ASSERT_TRUE(write_file(tmp / "NET/B.TXT", ""));
  setenv("ORVN_DRIVE_Q", tmp.path().c_str(), 1);
  // No slash follows the drive, so the pattern has to be split off at the colon.
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, names(plat::find_files("q:*.txt")));
  EXPECT_EQ(std::vector<std::string>{"B.TXT"}, names(plat::find_files("Q:\\net\\*.TXT")));
  EXPECT_TRUE(plat::find_files("Q:").empty());
  unsetenv("ORVN_DRIVE_Q");
}

TEST(MakeDir, MakesRemovesAndRefusesATakenName) {
  TempDir tmp;
  make_dirs(tmp / "Net");
  EXPECT_TRUE(plat::make_dir(tmp / "NET/SPOOL"));  // the parent found without regard to case
  EXPECT_EQ(std::vector<std::string>{"SPOOL"}, testing_support::list_dir(tmp / "Net"));
  // Successful calls need not reset errno, so it is cleared to show that EEXIST comes from the
  // next call.
  errno = 0;
  EXPECT_FALSE(plat::make_dir(tmp / "Net/spool"));  // the same name in another case
  EXPECT_EQ(EEXIST, errno);
  EXPECT_FALSE(plat::make_dir(tmp / "Net/missing/deeper"));
  ASSERT_TRUE(write_file(tmp / "Net/SPOOL/A.MSG", "x"));
  EXPECT_FALSE(plat::remove_dir(tmp / "Net/Spool"));  // not empty
  // unlink gets the path as it stands, so it is spelled exactly as on disk.
  ASSERT_EQ(0, unlink((tmp / "Net/SPOOL/A.MSG").c_str()));
  EXPECT_TRUE(plat::remove_dir(tmp / "Net/Spool"));
  EXPECT_TRUE(testing_support::list_dir(tmp / "Net").empty());
}

}  // namespace
