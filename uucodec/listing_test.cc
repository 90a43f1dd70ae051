#include "uucodec/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/bbsdata.h"
#include "common/log.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A BBS main directory with a data directory and one file directory, an input directory and
// a network directory that takes the log.
struct Site {
  TempDir root;
  UuRun run;
  DirRecord dir;

  Site() {
    for (const char* d : {"bbs/data", "bbs/files/gen", "in", "net"}) make_dirs(root / d);
    run.program_dir = root / "bbs/";
    run.input_dir = root / "in/";
    run.output_dir = root / "net/";
    run.data_dir = root / "bbs/data/";
    set_data_dir(run.data_dir);
    set_net_data(root / "net/");
    dir.dir_name = "General Files";
    dir.dir_file_name = "GENERAL";
    dir.dir_path = "FILES\\GEN\\";
    dir.dir_type = 1;
    change_dir_to_program();
  }
  ~Site() {
    if (chdir("/") != 0) ADD_FAILURE();  // the run leaves us in a directory that goes
    set_net_data("");
    set_data_dir("");
  }
  void change_dir_to_program() const { EXPECT_EQ(0, chdir(run.program_dir.c_str())); }
  void set_archiver(const std::string& extension, const std::string& extract) {
    run.config.archivers[0].arc_extension = extension;
    run.config.archivers[0].arc_command_1 = extract;
  }
  std::string log() const { return read_file(root / "net/NEWS.LOG"); }
  std::string listing() const { return read_file(root / "bbs/data/GENERAL.DIR"); }
  std::string ext() const { return read_file(root / "bbs/data/GENERAL.EXT"); }
};

std::string header_bytes(uint32_t time, uint32_t count, bool marker = true) {
  uint8_t raw[kListingRecordSize];
  encode_listing_header({time, count}, raw);
  if (!marker) memcpy(raw, "NOMARKER", 8);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

std::string entry_bytes(const std::string& name) {
  FileEntry e;
  e.name = name;
  e.description = "old";
  uint8_t raw[kListingRecordSize];
  encode_file_entry(e, raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

uint32_t count_of(const std::string& listing) {
  return decode_listing_header(reinterpret_cast<const uint8_t*>(listing.data())).count;
}

TEST(FillTemplate, Cases) {
  const std::string_view values[kTemplateValueCount] = {"A", "B", "C", "D", "E"};
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"unzip -o %1 %2", "unzip -o A B"},
      {"%5%4%3%2%1", "EDCBA"},
      {"a%9b%xc", "abc"},  // any other character goes with its "%"
      {"%%1", "1"},
      {"end%", "end"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, fill_template(c.in, values)) << c.in;
}

TEST(ResolveProgram, ExtensionsAndSearchPath) {
  Site s;
  const std::string& dir = s.run.program_dir;
  ASSERT_TRUE(write_file(dir + "ARCX.BAT", ""));
  ASSERT_TRUE(write_file(dir + "ARCX.CMD", ""));
  ASSERT_TRUE(write_file(dir + "BOTH.EXE", ""));
  ASSERT_TRUE(write_file(dir + "BOTH.COM", ""));
  ASSERT_TRUE(write_file(dir + "tool.run", ""));
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ARCX -x %1", dir + "ARCX.BAT -x %1"},  // .BAT before .CMD
      {"arcx -x", dir + "ARCX.BAT -x"},        // found without regard to case
      {"BOTH a", dir + "BOTH.COM a"},          // .COM first
      {"tool.run", dir + "tool.run"},          // a dot: as written; no arguments, nothing added
      {"nothere a b", dir + "nothere a b"},    // found nowhere
      {"C:\\ARC\\PK.EXE -x", "C:\\ARC\\PK.EXE -x"},  // a full path stays
      {"/usr/bin/unzip -l", "/usr/bin/unzip -l"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, resolve_program(c.in, dir)) << c.in;

  // A bare name of this system's programs is found along PATH.
  const std::string sh = resolve_program("sh -c true", dir);
  EXPECT_EQ('/', sh[0]) << sh;
  EXPECT_NE(dir, sh.substr(0, dir.size())) << sh;
  EXPECT_EQ("/sh -c true", sh.substr(sh.size() - 11)) << sh;
  // A name from CONFIG.DAT in capitals still finds it: names there are matched without regard
  // to case, along PATH too.
  EXPECT_EQ(sh, resolve_program("SH -c true", dir));
}

TEST(ArchiverCommand, PicksTheEntryForTheExtension) {
  Site s;
  s.run.config.archivers[1].arc_extension = "zip";
  s.run.config.archivers[1].arc_command_0 = "/bin/list %1";
  s.run.config.archivers[1].arc_command_1 = "/bin/x %1 %2";
  s.run.config.archivers[2].arc_extension = "ARJ";
  const std::string& d = s.run.program_dir;
  EXPECT_EQ("/bin/x /f/A.ZIP FILE_ID.DIZ",
            archiver_command(s.run.config, "/f/A.ZIP", 1, "FILE_ID.DIZ", d));
  EXPECT_EQ("/bin/list /f/a.zip", archiver_command(s.run.config, "/f/a.zip", 0, "", d));
  EXPECT_EQ("", archiver_command(s.run.config, "/f/a.arj", 1, "", d));  // empty template
  EXPECT_EQ("", archiver_command(s.run.config, "/f/a.lzh", 1, "", d));  // no archiver
  EXPECT_EQ("", archiver_command(s.run.config, "/f.zip/a", 1, "", d));  // no dot in the name
}

TEST(OpenDirListing, CreatesRepairsAndBoundsTheCount) {
  {
    Site s;
    StdoutCapture out;
    const DirListing l = open_dir_listing(s.run, s.dir);
    const std::string line = "\n \xFE Creating new directory " + s.run.data_dir + "GENERAL.DIR.";
    EXPECT_EQ(line, out.take());
    EXPECT_EQ("\r" + line, s.log());  // the log is a text file
    EXPECT_TRUE(l.usable);
    EXPECT_EQ(0u, l.count);
    EXPECT_EQ(s.run.data_dir + "GENERAL.EXT", l.ext_path);
    ASSERT_EQ(kListingRecordSize, s.listing().size());
    EXPECT_EQ(header_bytes(count_of(s.listing()), 0).substr(0, 136), s.listing().substr(0, 136));
  }
  {
    // No marker: a fresh header that keeps the count, the entries left alone.
    Site s;
    const std::string entries = entry_bytes("A       .ZIP") + entry_bytes("B       .ZIP");
    ASSERT_TRUE(write_file(s.run.data_dir + "GENERAL.DIR", header_bytes(5, 2, false) + entries));
    const DirListing l = open_dir_listing(s.run, s.dir);
    EXPECT_EQ(2u, l.count);
    EXPECT_TRUE(has_listing_marker(reinterpret_cast<const uint8_t*>(s.listing().data())));
    EXPECT_EQ(entries, s.listing().substr(kListingRecordSize));
    EXPECT_EQ("", s.log());
  }
  {
    // A count beyond the file's records would leave a hole before the next entry.
    Site s;
    ASSERT_TRUE(write_file(s.run.data_dir + "GENERAL.DIR",
                           header_bytes(5, 9) + entry_bytes("A       .ZIP")));
    EXPECT_EQ(1u, open_dir_listing(s.run, s.dir).count);
  }
}

TEST(OpenDirListing, ListingNameMustStayInTheDataDirectory) {
  Site s;
  for (const char* name : {"", "..", "..\\X", "A/B"}) {
    s.dir.dir_file_name = name;
    EXPECT_FALSE(open_dir_listing(s.run, s.dir).usable) << name;
  }
  EXPECT_FALSE(exists(s.root / "bbs/X.DIR"));
  EXPECT_FALSE(exists(s.root / "bbs/data/.DIR"));
}

TEST(FindInListing, WildcardsEitherSide) {
  Site s;
  ASSERT_TRUE(write_file(s.run.data_dir + "GENERAL.DIR",
                         header_bytes(5, 3) + entry_bytes("README  .TXT") +
                             entry_bytes("GAME?   .ZIP") + entry_bytes("README  .DOC")));
  const DirListing l = open_dir_listing(s.run, s.dir);
  EXPECT_EQ(1, find_in_listing(l, "README  .T?T"));
  EXPECT_EQ(2, find_in_listing(l, "GAME1   .ZIP"));
  EXPECT_EQ(3, find_in_listing(l, "README  .DOC"));
  EXPECT_EQ(-1, find_in_listing(l, "OTHER   .ZIP"));
  DirListing empty = l;
  empty.count = 0;
  EXPECT_EQ(-1, find_in_listing(empty, "README  .TXT"));
}

// The archive program is played by cp: the "archive" holds the very text that the description
// file gets, so each case shows how a description file's text becomes the entry's.
TEST(GetDescription, FromTheUnpackedDescriptionFile) {
  struct Case {
    const char* what;
    std::string file;  // FILE_ID.DIZ or DESC.SDI
    std::string text;
    std::string want;      // description afterwards
    std::string want_ext;  // .EXT text, empty: none and no flag
    std::string stale = "";  // a FILE_ID.DIZ left in input_dir by an earlier run, empty: none
  };
  const std::string long_line(70, 'L');
  const Case cases[] = {
      {"three lines", "FILE_ID.DIZ", "\r\n\r\nFirst line\r\nSecond\x1A\r\nThird\x0C\r\n",
       "First line", "Second \r\nThird \r\n"},
      {"one line", "FILE_ID.DIZ", "Only line\r\n", "Only line", ""},
      {"one line without its end", "DESC.SDI", "Only line", "Only line", ""},
      {"empty file", "FILE_ID.DIZ", "", "from the message", ""},
      {"empty lines only", "DESC.SDI", "\r\n\n", "from the message", ""},
      {"long line", "DESC.SDI", long_line + "\nmore", long_line.substr(0, 58), "more"},
      // Removed before the archive program runs, so it cannot win over this archive's DESC.SDI.
      {"stale FILE_ID.DIZ", "DESC.SDI", "This archive\r\n", "This archive", "",
       "Another archive\r\nand more\r\n"},
  };
  for (const Case& c : cases) {
    Site s;
    s.set_archiver("ZIP", "cp %1 " + c.file);
    ASSERT_TRUE(write_file(s.root / "bbs/files/gen/SomeFile.zip", c.text));
    if (!c.stale.empty()) {
      ASSERT_TRUE(write_file(s.run.input_dir + "FILE_ID.DIZ", c.stale));
    }
    const DirListing l = open_dir_listing(s.run, s.dir);
    FileEntry e;
    e.name = "SOME    .ZIP";
    e.description = "from the message";
    // The archive is found under the name it was filed with, not the listing form's.
    EXPECT_EQ(0, get_description(s.run, l, s.dir, "SomeFile.zip", &e)) << c.what;
    EXPECT_EQ(c.want, e.description) << c.what;
    if (c.want_ext.empty()) {
      EXPECT_EQ(0, e.flags) << c.what;
      EXPECT_FALSE(exists(l.ext_path)) << c.what;
    } else {
      EXPECT_EQ(kExtendedDescriptionFlag, e.flags) << c.what;
      EXPECT_EQ(encode_ext_entry("SOME    .ZIP", c.want_ext), read_file(l.ext_path)) << c.what;
    }
    EXPECT_FALSE(exists(s.run.input_dir + "FILE_ID.DIZ")) << c.what;
    EXPECT_FALSE(exists(s.run.input_dir + "DESC.SDI")) << c.what;
  }
}

TEST(GetDescription, NoArchiverMissingProgramAndLinks) {
  {
    Site s;  // no archiver for the extension: nothing is run, the entry is untouched
    s.set_archiver("ZIP", "cp %1 FILE_ID.DIZ");
    FileEntry e;
    e.name = "README  .TXT";
    e.description = "kept";
    EXPECT_EQ(1, get_description(s.run, open_dir_listing(s.run, s.dir), s.dir, "readme.txt", &e));
    EXPECT_EQ("kept", e.description);
  }
  {
    Site s;  // the configured program does not exist: reported, the description stays
    s.set_archiver("ZIP", "NOSUCHARC -x %1 %2");
    ASSERT_TRUE(write_file(s.root / "bbs/files/gen/A.ZIP", "x"));
    FileEntry e;
    e.name = "A       .ZIP";
    e.description = "kept";
    StdoutCapture out;
    EXPECT_EQ(0, get_description(s.run, open_dir_listing(s.run, s.dir), s.dir, "A.ZIP", &e));
    const std::string line = "\n ! Archiver could not be run: " + s.run.program_dir +
                             "NOSUCHARC -x " + s.root / "bbs/files/gen/A.ZIP FILE_ID.DIZ DESC.SDI";
    EXPECT_NE(std::string::npos, out.take().find(line));
    EXPECT_NE(std::string::npos, s.log().find(line.substr(1))) << s.log();
    EXPECT_EQ("kept", e.description);
  }
  {
    Site s;  // a blank would split the archive's path on the command line: not run at all
    s.set_archiver("ZIP", "cp %1 FILE_ID.DIZ");
    ASSERT_TRUE(write_file(s.root / "bbs/files/gen/My File.zip", "wrong\r\n"));
    FileEntry e;
    e.name = "MY      .ZIP";
    e.description = "kept";
    EXPECT_EQ(0, get_description(s.run, open_dir_listing(s.run, s.dir), s.dir, "My File.zip", &e));
    EXPECT_EQ("kept", e.description);
    EXPECT_NE(std::string::npos, s.log().find("its path holds a blank.")) << s.log();
  }
  {
    // An archive may unpack a link in place of the description file; what it points to is
    // never read, and the link goes.
    Site s;
    s.set_archiver("ZIP", "ln -s %1 FILE_ID.DIZ");
    ASSERT_TRUE(write_file(s.root / "bbs/files/gen/A.ZIP", "secret\r\n"));
    FileEntry e;
    e.name = "A       .ZIP";
    e.description = "kept";
    EXPECT_EQ(0, get_description(s.run, open_dir_listing(s.run, s.dir), s.dir, "A.ZIP", &e));
    EXPECT_EQ("kept", e.description);
    struct stat st;
    EXPECT_NE(0, lstat((s.run.input_dir + "FILE_ID.DIZ").c_str(), &st));
  }
}

TEST(AddToListing, AppendsAfterTheLastEntryAndNotesTheUpload) {
  Site s;
  ASSERT_TRUE(
      write_file(s.run.data_dir + "GENERAL.DIR", header_bytes(5, 1) + entry_bytes("OLD     .TXT")));
  ASSERT_TRUE(write_file(s.root / "bbs/files/gen/readme.txt", std::string(1234, 'r')));
  const DirListing l = open_dir_listing(s.run, s.dir);
  StdoutCapture out;
  add_to_listing(s.run, s.dir, l, "readme.txt", std::string(70, 'd'), std::string(50, 'o'));
  const std::string note = "FDL : README  .TXT uploaded on General Files";
  EXPECT_EQ("\n \xFE " + note, out.take());

  const std::string listing = s.listing();
  ASSERT_EQ(3 * kListingRecordSize, listing.size());
  EXPECT_EQ(2u, count_of(listing));
  EXPECT_EQ(entry_bytes("OLD     .TXT"), listing.substr(kListingRecordSize, kListingRecordSize));
  const FileEntry e =
      decode_file_entry(reinterpret_cast<const uint8_t*>(listing.data()) + 2 * kListingRecordSize);
  EXPECT_EQ("README  .TXT", e.name);
  EXPECT_EQ(std::string(58, 'd'), e.description);
  EXPECT_EQ(std::string(45, 'o'), e.origin);
  EXPECT_EQ(1234u, e.size);
  EXPECT_EQ(0, e.flags);
  EXPECT_EQ(8u, e.date.size());

  const std::string smw = read_file(s.run.data_dir + "SMW.DAT");
  ASSERT_EQ(kShortMessageSize, smw.size());
  EXPECT_EQ(note, std::string(smw.c_str()));
}

// An entry that cannot be written whole (a full disk; here a file size limit 100 bytes past
// the listing's end) is cut off again, and the count is not raised: the listing is as it was.
TEST(AddToListing, ATornEntryIsCutOff) {
  Site s;
  const std::string before = header_bytes(5, 1) + entry_bytes("OLD     .TXT");
  ASSERT_TRUE(write_file(s.run.data_dir + "GENERAL.DIR", before));
  ASSERT_TRUE(write_file(s.root / "bbs/files/gen/readme.txt", "r"));
  const DirListing l = open_dir_listing(s.run, s.dir);
  const testing_support::ChildResult r =
      testing_support::in_child(static_cast<int64_t>(before.size()) + 100, [&] {
        add_to_listing(s.run, s.dir, l, "readme.txt", "d", "o");
        return 0;
      });
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(before, s.listing());
}

}  // namespace
