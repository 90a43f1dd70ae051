/*
 * Checks how a directory is chosen for a received file, how the directory records are loaded, and
 * how block reads and writes are split into chunks. The directory tests build a temporary BBS
 * tree, write the config files a case needs and compare the exact log text along with the result.
 * The fixture points the shared network data directory at its own tree and reads the log back from
 * there, so each table case gets a new fixture and an empty log. The chunking test works on plain
 * files without that fixture.
 */
#include "uucodec/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/log.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Lets the expected texts be written with bare newlines, whatever carriage returns the log holds.
std::string without_cr(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

DirRecord dir_record(const char* file_name, uint16_t type) {
  DirRecord d;
  d.dir_name = std::string("Dir ") + file_name;
  d.dir_file_name = file_name;
  d.dir_path = std::string("FILES\\") + file_name + "\\";
  d.dir_type = type;
  return d;
}

// Each directory in run ends in a slash because file names are appended to it directly. The
// destructor body runs before root is destroyed, so the shared setting and the current directory
// are released while the tree still exists.
struct Net {
  TempDir root;
  UuRun run;
  Net() {
    make_dirs(root / "net");
    make_dirs(root / "bbs/data");
    run.output_dir = root / "net/";
    run.program_dir = root / "bbs/";
    run.data_dir = root / "bbs/data/";
    set_net_data(root / "net/");
  }
  ~Net() {
    set_net_data("");
    if (chdir("/") != 0) ADD_FAILURE();  // the run leaves us in a directory that goes
  }
  std::string log() const { return without_cr(read_file(root / "net/NEWS.LOG")); }
  std::string cfg() const { return run.output_dir + "FDLFTS.CFG"; }
};

TEST(ChooseDirectory, ByNumber) {
  const std::vector<DirRecord> dirs = {dir_record("SYSOP", 0), dir_record("GENERAL", 1),
                                       dir_record("TEXTS", 2), dir_record("GAMES", 7)};
  // The space after \xFE must stay: a hex escape takes in all hex digits that follow, so the F of
  // FDL would otherwise become part of it.
  const std::string not_in = "\n \xFE FDL 7 not in DIREDIT... checking FDLFTS.CFG.";
  const std::string not_defined = "\n \xFE FDL 7 not defined in FDLFTS.CFG... uploading to Sysop.";
  struct Case {
    const char* what;
    std::vector<DirRecord> dirs;
    const char* cfg;  // null: no FDLFTS.CFG
    size_t want;
    std::string log;
  };
  std::vector<DirRecord> sysop_first = dirs;
  sysop_first[0].dir_type = 7;  // the first record of the type is the operator's: not taken
  std::vector<DirRecord> no_games = {dirs[0], dirs[1], dirs[2]};
  // In the third case the line starting with a colon and the one for FDL 6 are passed over, so
  // TEXTS gives index 2. In the fourth, NOPE matches no record and the search goes on to "gen",
  // which finds GENERAL at index 1 by its beginning and regardless of case.
  const Case cases[] = {
      {"in DIRS.DAT", dirs, "FDL 7 TEXTS X\n", 3, ""},
      {"first of the type is record 0", sysop_first, "FDL 7 TEXTS X\n", 2, not_in},
      {"in FDLFTS.CFG", no_games, ":FDL 7 GENERAL X\nFDL 6 GENERAL X\nFDL 7 TEXTS X\n", 2, not_in},
      {"a name matching no record does not end the search", no_games, "FDL 7 NOPE X\nfdl 7 gen\n",
       1, not_in},
      {"nowhere", no_games, "FDL 6 TEXTS X\n", 0, not_in + not_defined},
      {"no FDLFTS.CFG", no_games, nullptr, 0,
       not_in + "\n \xFE FDLFTS.CFG does not exist... uploading to Sysop." + not_defined},
  };
  for (const Case& c : cases) {
    Net n;
    n.run.fdl_number = 7;
    if (c.cfg) {
      ASSERT_TRUE(write_file(n.cfg(), c.cfg));
    }
    EXPECT_EQ(c.want, choose_directory(n.run, c.dirs)) << c.what;
    EXPECT_EQ(c.log, n.log()) << c.what;
  }
}

// Lines that give fewer than the three fields are skipped with a line that says so; the
// search goes on after them.
TEST(ChooseDirectory, ShortLinesAreSkippedAndReported) {
  Net n;
  n.run.fdl_number = 7;
  // The first line lacks a name, the second has no number, and 70000 is above the 16-bit limit of
  // 65535. The fourth line is the one that yields index 1.
  ASSERT_TRUE(write_file(n.cfg(), "FDL 7\r\nFDL x TEXTS\r\nFDL 70000 TEXTS\r\nFDL 7 TEXTS\r\n"));
  const std::vector<DirRecord> dirs = {dir_record("SYSOP", 0), dir_record("TEXTS", 2)};
  StdoutCapture out;
  EXPECT_EQ(1u, choose_directory(n.run, dirs));
  const std::string skipped = " of " + n.cfg() + " has fewer than three fields - skipped.";
  const std::string want = "\n \xFE FDL 7 not in DIREDIT... checking FDLFTS.CFG.\n ! Line 'FDL 7'" +
                           skipped + "\n ! Line 'FDL x TEXTS'" + skipped +
                           "\n ! Line 'FDL 70000 TEXTS'" + skipped;
  EXPECT_EQ(want, n.log());
  EXPECT_EQ(want, out.take());
}

TEST(ChooseDirectory, WithoutNumber) {
  const std::vector<DirRecord> dirs = {dir_record("SYSOP", 0), dir_record("GENERAL", 1),
                                       dir_record("TEXTS", 2)};
  struct Case {
    const char* what;
    const char* cfg;
    size_t want;
    bool not_defined;
  };
  // Lines without a value are passed over, but the first one with a value decides: NOPE gives 0
  // although TEXTS follows, unlike the search by FDL number.
  const Case cases[] = {
      {"named", "FDL 1 GENERAL X\nNOREQUEST_DIR texts\n", 2, false},
      {"first line with a value", "NOREQUEST_DIR\nNOREQUEST_DIR   \nnorequest_dir GEN \n", 1,
       false},
      {"named but unknown", "NOREQUEST_DIR NOPE\nNOREQUEST_DIR TEXTS\n", 0, false},
      {"no such line", "FDL 1 GENERAL X\n", 0, true},
  };
  for (const Case& c : cases) {
    Net n;
    // Both fields start filled to show that they are replaced even when no directory is found.
    n.run.transfer_description = "from the message";
    n.run.origin_system = "Far BBS";
    ASSERT_TRUE(write_file(n.cfg(), c.cfg));
    EXPECT_EQ(c.want, choose_directory(n.run, dirs)) << c.what;
    // A name that matches no record still counts as defined, so that case logs nothing.
    EXPECT_EQ(c.not_defined ? "\n \xFE NOREQUEST_DIR not defined in " + n.cfg() + "." : "", n.log())
        << c.what;
    EXPECT_EQ(kNoDescription, n.run.transfer_description);
    EXPECT_EQ(kNoRequestOrigin, n.run.origin_system);
  }
  // Without the config file both messages are logged, first the missing file and then the missing
  // entry.
  Net n;
  EXPECT_EQ(0u, choose_directory(n.run, dirs));
  EXPECT_EQ("\n \xFE " + n.cfg() +
                " does not exist... upload to Sysop.\n \xFE NOREQUEST_DIR not defined in " +
                n.cfg() + ".",
            n.log());
}

std::string dirs_dat(size_t records) {
  std::string bytes;
  for (size_t i = 0; i < records; ++i) {
    uint8_t raw[kDirRecordSize] = {};
    encode_dir_record(dir_record(("D" + std::to_string(i)).c_str(), static_cast<uint16_t>(i)), raw);
    bytes.append(reinterpret_cast<char*>(raw), sizeof raw);
  }
  return bytes;
}

TEST(LoadDirectories, AtMostMaxDirsAndOnlyAWholeFile) {
  struct Case {
    const char* what;
    std::string file;
    uint16_t max_dirs;
    size_t want;
    int total;
  };
  // The total is the number of records read, not returned: three records with max_dirs 2 log a
  // total of 2, yet the list comes back empty because the file is longer than what was read.
  const Case cases[] = {
      {"all", dirs_dat(3), 3, 3, 3},
      {"room for more", dirs_dat(3), 20, 3, 3},
      {"more records than max_dirs", dirs_dat(3), 2, 0, 2},
      {"one record more than a max_dirs above 141", dirs_dat(201), 200, 0, 200},
      {"a partial record at the end is not counted", dirs_dat(3) + "xy", 20, 3, 3},
      {"max_dirs 0", dirs_dat(3), 0, 0, 0},
  };
  for (const Case& c : cases) {
    Net n;
    n.run.config.max_dirs = c.max_dirs;
    ASSERT_TRUE(write_file(n.run.data_dir + "DIRS.DAT", c.file));
    const std::vector<DirRecord> dirs = load_directories(n.run);
    ASSERT_EQ(c.want, dirs.size()) << c.what;
    // Index 2 is valid here because the size was asserted above and each nonzero want is 3.
    if (c.want) {
      EXPECT_EQ("D2", dirs[2].dir_file_name) << c.what;
    }
    EXPECT_EQ("\n - Total dirs " + std::to_string(c.total), n.log()) << c.what;
  }
  Net n;
  n.run.config.max_dirs = 5;
  EXPECT_TRUE(load_directories(n.run).empty());
  EXPECT_EQ("\n ! Unable to read " + n.run.data_dir + "DIRS.DAT", n.log());
}

TEST(BlockIo, ChunksAndShortTransfers) {
  TempDir dir;
  const std::string path = dir / "f";
  // 2 * 61440 + 10 = 122890 bytes, which makes two full chunks and a short one of 10.
  std::string content(kBlockIoChunk * 2 + 10, 'a');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file(path, content));
  int fd = open(path.c_str(), O_RDONLY);
  // The extra 100 bytes make the last chunk ask for 110 and get 10.
  std::string buffer(content.size() + 100, '\0');
  // Asking for more than there is stops at the short chunk with what it got.
  EXPECT_EQ(static_cast<long>(content.size()), block_io(fd, buffer.data(), 1, buffer.size(), 0));
  EXPECT_EQ(content, buffer.substr(0, content.size()));
  close(fd);
  fd = open((dir / "g").c_str(), O_WRONLY | O_CREAT, 0644);
  // 122890 divides evenly by 10, so 12289 items cover the whole content, and the result still
  // counts bytes, not items.
  EXPECT_EQ(static_cast<long>(content.size()),
            block_io(fd, content.data(), 10, content.size() / 10, 1));
  close(fd);
  EXPECT_EQ(content, read_file(dir / "g"));
  EXPECT_EQ(0, block_io(-1, buffer.data(), 1, 10, 0));  // a failed chunk adds nothing
}

}  // namespace
