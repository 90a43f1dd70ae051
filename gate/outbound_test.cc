#include "gate/outbound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/packet.h"
#include "gate/test_dirs.h"
#include "platform/path.h"
#include "tests/support/support.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::write_file;

TEST(Outbox, NumbersFollowTheFirstFreeOneAndNeverReplace) {
  GateDirs dirs;
  const std::string dir = dirs.net + "MQUEUE/";
  for (const char* taken : {"msg.1", "MSG.2", "MSG.4"}) ASSERT_TRUE(write_file(dir + taken, taken));
  plat::forget_directory_cache();
  Outbox outbox;
  EXPECT_EQ(dir + "MSG.3", outbox.next_name(dir, kMqueuePattern));  // other case is taken too
  auto publish = [&](const std::string& text) {
    const std::string temp = dirs.net + "T";
    EXPECT_TRUE(write_file(temp, text));
    return outbox.publish(temp, dir, kMqueuePattern);
  };
  EXPECT_EQ(dir + "MSG.3", publish("three"));
  // MSG.4 was there from the start, MSG.5 came meanwhile: both are passed over.
  ASSERT_TRUE(write_file(dir + "MSG.5", "came meanwhile"));
  EXPECT_EQ(dir + "MSG.6", publish("six"));
  EXPECT_EQ("MSG.4", read_file(dir + "MSG.4"));
  EXPECT_EQ("came meanwhile", read_file(dir + "MSG.5"));
  EXPECT_EQ("six", read_file(dir + "MSG.6"));
  EXPECT_FALSE(exists(dirs.net + "T"));

  // The folder is read for the first number only, however many files follow.
  const uint64_t reads = plat::directory_reads();
  for (int i = 0; i < 20; ++i) publish("more");
  EXPECT_EQ(dir + "MSG.27", outbox.next_name(dir, kMqueuePattern));
  EXPECT_LE(plat::directory_reads() - reads, 20u * 2);  // net_data's, for the temporary file

  // A series is one whatever the case of its name.
  const std::string out = dirs.net + "OUTBOUND/";
  testing_support::make_dirs(out);
  ASSERT_TRUE(write_file(dirs.net + "T", "a"));
  EXPECT_EQ(out + "test.1", outbox.publish(dirs.net + "T", out, "test.%d"));
  EXPECT_EQ(out + "TEST.2", outbox.next_name(out, "TEST.%d"));

  // A folder that is not there: nothing is published, nothing left behind.
  ASSERT_TRUE(write_file(dirs.net + "T", "b"));
  EXPECT_EQ("", outbox.publish(dirs.net + "T", dirs.net + "MISSING/", kMqueuePattern));
  EXPECT_FALSE(exists(dirs.net + "T"));
}

// Temporary files left by an earlier run with this process id: the new mail takes another
// name and leaves them as they are.
TEST(ComposeMessage, PassesOverTemporaryFilesOfAnEarlierRun) {
  GateDirs dirs;
  GateRun run = dirs.run();
  run.own_system = 1;
  const std::string next = temp_name(dirs.net);  // the names after it come next, in order
  const std::string stem = next.substr(0, next.rfind('-') + 1);
  const int n = std::stoi(next.substr(stem.size()));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(write_file(stem + std::to_string(n + i) + ".TMP", "left"));
  OutMessage m;
  m.main_type = 7;
  m.from_system = 1;
  m.from_user = 2;
  m.author = "Alice";
  m.recipient = "friend@example.com";
  m.title = "Hello";
  m.converted_text = "Hi.\r\n";
  Outbox outbox;
  EXPECT_EQ(ComposeResult::kWritten, compose_message(run, m, outbox));
  EXPECT_NE(std::string::npos, read_file(dirs.net + "MQUEUE/MSG.1").find("\nSubject: Hello\n"));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ("left", read_file(stem + std::to_string(n + i) + ".TMP"));
}

TEST(DateText, TheYearIsWrittenAsTwentyAndItsLastTwoDigits) {
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ("Sun, 09 Sep 2001 01:46:40 UTC", date_text(1000000000));
  EXPECT_EQ("Mon, 21 Dec 2026 02:08:26 UTC", date_text(1797818906));
  EXPECT_EQ("Fri, 31 Dec 2099 23:59:59 UTC", date_text(946684799));  // 1999
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
