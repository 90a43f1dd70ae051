#include "gate/msgclock.h"

#include <gtest/gtest.h>

#include "gate/test_dirs.h"
#include "tests/support/support.h"

namespace {

TEST(MessageClock, ARunStartsPastTheLastValueAnEarlierRunUsed) {
  GateDirs dirs;
  EXPECT_EQ(1000, start_run_clock(1000));  // no earlier run
  // The earlier run numbered messages up to 1040; a run 30 seconds after its start must not
  // hand out 1031..1040 again.
  ASSERT_TRUE(keep_run_clock(1040));
  EXPECT_EQ("1040\r\n", testing_support::read_file(dirs.net + kMessageClockFile));
  EXPECT_EQ(1040, start_run_clock(1030));
  EXPECT_EQ(5000, start_run_clock(5000));  // the clock has passed it: the clock counts

  ASSERT_TRUE(testing_support::write_file(dirs.net + kMessageClockFile, "not a number"));
  EXPECT_EQ(1030, start_run_clock(1030));
}

}  // namespace
