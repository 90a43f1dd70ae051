#include "uucodec/uucodec.h"

#include <gtest/gtest.h>

#include "common/bbsdata.h"
#include "tests/support/support.h"

namespace {

using testing_support::TempDir;

TEST(ProgramDir, DirectoryPartOfTheFirstWord) {
  struct Case {
    const char* word;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\BBS\\UUCODEC.EXE", "C:\\BBS\\"},
      {"/srv/bbs/uucodec", "/srv/bbs/"},
      {"bbs/uucodec", "bbs/"},
      {"C:\\BBS/NET\\uucodec", "C:\\BBS/NET\\"},
      {"uucodec", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.dir, program_dir_of(c.word)) << c.word;
}

// CONFIG.DAT's data directory is taken relative to the BBS main directory, so the data files
// are found from any current directory (the decode runs in input_dir).
TEST(ReadConfig, DataDirIsMadeAbsoluteAgainstProgramDir) {
  TempDir dir;
  BbsConfig config;
  config.data_dir = "DATA\\";
  uint8_t raw[kBbsConfigSize] = {};
  encode_bbs_config(config, raw);
  ASSERT_TRUE(testing_support::write_file(dir / "CONFIG.DAT",
                                          std::string(reinterpret_cast<char*>(raw), sizeof raw)));
  UuRun run;
  run.program_dir = dir.path() + "/";
  EXPECT_EQ(0, read_config(run));
  EXPECT_EQ(dir.path() + "/DATA\\", run.data_dir);
  EXPECT_EQ(run.data_dir, data_dir());

  UuRun missing;
  missing.program_dir = dir / "none/";
  EXPECT_EQ(1, read_config(missing));
  EXPECT_FALSE(missing.config_read);
  EXPECT_EQ("", missing.data_dir);
}

}  // namespace
