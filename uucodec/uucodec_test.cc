#include "uucodec/uucodec.h"

#include <gtest/gtest.h>

#include "common/bbsdata.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/sample_bbs.h"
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
  testing_support::SampleBbs bbs;  // its CONFIG.DAT names the data directory "DATA\\"
  ASSERT_TRUE(bbs.ok());
  UuRun run;
  run.program_dir = bbs.bbs();
  EXPECT_EQ(0, read_config(run));
  EXPECT_EQ(bbs.bbs("DATA\\"), run.data_dir);
  EXPECT_EQ(run.data_dir, data_dir());

  UuRun missing;
  missing.program_dir = bbs.bbs("none/");
  EXPECT_EQ(1, read_config(missing));
  EXPECT_FALSE(missing.config_read);
  EXPECT_EQ("", missing.data_dir);
}

// The message (or the file to encode) is opened as a stream is: a file another program still
// holds is waited for about a second, so one let go after 700 ms is taken, not missed.
TEST(JobInput, HeldFileIsWaitedForAsAStream) {
  TempDir dir;
  const std::string path = dir / "PKT0001.MSG";
  ASSERT_TRUE(testing_support::write_file(path, "begin 666 A.NET\n"));
  plat::VirtualClock clock;
  plat::ScopedClock scoped(&clock);
  int holder = plat::open_shared(path, O_RDWR, plat::kPermRead | plat::kPermWrite,
                                 plat::Share::kExclusive);
  ASSERT_GE(holder, 0);
  const int64_t start = clock.monotonic_ms();
  clock.on_advance = [&](int64_t now_ms) {
    if (holder >= 0 && now_ms - start >= 700) {
      plat::close_fd(holder);
      holder = -1;
    }
  };
  FILE* in = open_job_input(path.c_str());
  ASSERT_NE(nullptr, in);
  fclose(in);
  EXPECT_EQ(70u, clock.sleeps.size());
}

}  // namespace
