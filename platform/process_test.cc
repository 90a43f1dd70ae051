#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "tests/support/support.h"

namespace {

TEST(SpawnWait, ExitCodesArgumentsAndFailures) {
  setenv("ORVN_SPAWN_PROBE", "seen", 1);
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 300"}, 300 & 0xFF},  // the low byte
      {{"/bin/sh", "-c", "exit 7"}, 7},        // a path is not searched along PATH
      // Arguments arrive as given, an empty one included, with this process's environment.
      {{"sh", "-c", "test \"$1\" = '' && test \"$2\" = 'b c' && test \"$ORVN_SPAWN_PROBE\" = seen",
        "sh", "", "b c"},
       0},
      {{"sh", "-c", "kill -9 $$"}, 255},  // killed: no exit code of its own
      {{"no-such-program-orvn"}, 255},
      {{"/nonexistent/dir/prog"}, 255},
      {{"/"}, 255},  // a directory
      {{}, 255},
      {{""}, 255},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.argv) shown += "[" + a + "]";
    EXPECT_EQ(c.code, plat::spawn_wait(c.argv)) << shown;
  }
  unsetenv("ORVN_SPAWN_PROBE");
}

TEST(SpawnWait, TheChildDoesNotInheritIgnoredSignals) {
  // This process ignores a broken pipe; a child that writes into a closed pipe must still die
  // of it, as any program started from a shell would.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  EXPECT_EQ(255, plat::spawn_wait({"sh", "-c", "kill -PIPE $$; exit 0"}));
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(SpawnWait, InputFromADescriptorAtItsPosition) {
  testing_support::TempDir tmp;
  const std::string in = tmp / "MSG.1", out = tmp / "got";
  ASSERT_TRUE(testing_support::write_file(in, "skip\r\nTo: a@b\r\nbody\r\n"));
  // A text-mode descriptor under an exclusive lock, as a queue runner holds a mail file: the
  // child reads the bytes on disk from the position on, and the descriptor stays ours.
  const int fd = plat::open_shared(in, O_RDWR, plat::kPermRead | plat::kPermWrite,
                                   plat::Share::kExclusive);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(6, plat::seek_fd(fd, 6, SEEK_SET));
  EXPECT_EQ(3, plat::spawn_wait_input({"sh", "-c", "cat > \"$0\"; exit 3", out}, fd));
  EXPECT_EQ("To: a@b\r\nbody\r\n", testing_support::read_file(out));
  EXPECT_TRUE(plat::sync_fd(fd));
  EXPECT_EQ(0, plat::close_fd(fd));
  EXPECT_FALSE(plat::sync_fd(-1));
  EXPECT_EQ(255, plat::spawn_wait_input({"no-such-program-orvn"}, -1));
}

TEST(SpawnWait, AProgramPastItsTimeLimitIsKilled) {
  // On the virtual clock the limit of a minute passes in the wait's own sleeps; the real wait
  // is only as long as the checks take.
  {
    plat::VirtualClock virtual_clock;
    plat::ScopedClock scoped(&virtual_clock);
    const int64_t real_start = testing_support::real_ms();
    EXPECT_EQ(255, plat::spawn_wait_input({"sleep", "30"}, -1, 60000));
    EXPECT_LT(testing_support::real_ms() - real_start, 10000);
    EXPECT_GE(virtual_clock.monotonic_ms(), 1000000000LL * 1000 + 60000);
  }
  // One that ends in time gives its own code (on the real clock: a virtual minute is over
  // before a program has even started).
  EXPECT_EQ(4, plat::spawn_wait_input({"sh", "-c", "exit 4"}, -1, 60000));
}

TEST(FindProgram, AlongPathWithoutRegardToCase) {
  testing_support::TempDir tmp;
  testing_support::make_dirs(tmp / "first");
  testing_support::make_dirs(tmp / "second");
  ASSERT_TRUE(testing_support::write_file(tmp / "first/unzip", "not executable"));
  ASSERT_TRUE(testing_support::write_file(tmp / "second/unzip", "#!/bin/sh\n"));
  ASSERT_EQ(0, chmod((tmp / "second/unzip").c_str(), 0755));
  const char* saved = getenv("PATH");
  const std::string old = saved ? saved : "";
  setenv("PATH", (tmp / "first:" + tmp.path() + "/second").c_str(), 1);
  struct Case {
    const char* name;
    std::string found;
  } cases[] = {
      {"unzip", tmp / "second/unzip"},  // the first entry's file may not be started
      {"UNZIP", tmp / "second/unzip"},
      {"first", ""},                    // a directory is no program
      {"second/unzip", ""},             // a name with a directory is not looked for
      {"SECOND\\UNZIP", ""},
      {"", ""},
      {"no-such-program-orvn", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, plat::find_program(c.name)) << c.name;
  setenv("PATH", old.c_str(), 1);
}

TEST(OwnExecutable, IsThisTestBinary) {
  const std::string self = plat::own_executable();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ('/', self[0]);
  struct stat a, b;
  ASSERT_EQ(0, stat(self.c_str(), &a));
  ASSERT_EQ(0, stat("/proc/self/exe", &b));
  EXPECT_EQ(a.st_ino, b.st_ino);
}

}  // namespace
