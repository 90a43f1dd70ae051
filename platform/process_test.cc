#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace
