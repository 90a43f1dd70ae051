// A file size limit (ulimit -f) must fail a write the way a full disk does: the programs go
// on, report what they could not write, and end with their own exit code instead of being
// killed by SIGXFSZ halfway through a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace {

using testing_support::read_file;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::write_file;

// Runs a built program under a 1 KiB file size limit, in dir, with NAVO_INSTANCE=0 so that
// news and gate log a line at start.
RunResult run_limited(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  options.env = {{"NAVO_INSTANCE", "0"}};
  options.file_size_limit = 1024;
  return run(program, args, options);
}

TEST(FileSizeLimit, ProgramsEndWithTheirOwnExitCodeWhenTheLogCannotGrow) {
  const testing_support::SampleBbs sample;
  const Installation& bbs = sample.inst;
  const std::string full_log(4096, 'x');  // already past the limit
  write_file(bbs.net_data + "NEWS.LOG", full_log);
  write_file(bbs.bbs_dir + "NEWS.LOG", full_log);
  // uucodec takes the BBS directory from the path it is started by, as the driver starts it.
  const std::string uucodec = sample.link_program("uucodec");

  struct Case {
    std::string program;
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {"gate", {"NONE.NET", bbs.net_data, "1", "gate", "sample.example", "TOVEX"}, 0},
      {"news", {bbs.net_data, "127.0.0.1:1", "1"}, 1},
      {uucodec, {"-decode", "MISSING.MSG", bbs.bbs_dir, bbs.net_data}, 0},
  };
  for (const Case& c : cases) {
    const RunResult r = run_limited(c.program, c.args, bbs.bbs_dir);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.program << "\n" << r.out << r.err;
  }
  EXPECT_EQ(full_log, read_file(bbs.net_data + "NEWS.LOG"));
  EXPECT_EQ(full_log, read_file(bbs.bbs_dir + "NEWS.LOG"));
}

}  // namespace
