#include "platform/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "tests/support/support.h"

namespace {

// Both ends of a local stream socket, closed at the end of the scope.
struct Pair {
  int mine = -1, theirs = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    mine = fds[0];
    theirs = fds[1];
  }
  ~Pair() {
    if (mine >= 0) close(mine);
    if (theirs >= 0) close(theirs);
  }
};

// What a wait sees, the same on the real clock (with no time to wait) and the virtual one;
// only a timeout moves virtual time, and by the whole wait.
TEST(WaitReadable, TellsDataTimeoutCloseAndError) {
  enum class Setup { kData, kNothing, kPeerClosed, kClosedAfterData, kPipeData, kBadFd };
  struct Case {
    Setup setup;
    plat::Readiness want;
  };
  const Case cases[] = {
      {Setup::kData, plat::Readiness::kReadable},
      {Setup::kNothing, plat::Readiness::kTimeout},
      {Setup::kPeerClosed, plat::Readiness::kClosed},
      // What came before the close is still to be read.
      {Setup::kClosedAfterData, plat::Readiness::kReadable},
      // Not a socket: readable, and read() tells the rest.
      {Setup::kPipeData, plat::Readiness::kReadable},
      {Setup::kBadFd, plat::Readiness::kError},
  };
  for (const Case& c : cases) {
    for (const bool virtual_time : {false, true}) {
      Pair pair;
      int pipe_fds[2] = {-1, -1};
      int fd = pair.mine;
      switch (c.setup) {
        case Setup::kData:
          ASSERT_EQ(1, write(pair.theirs, "x", 1));
          break;
        case Setup::kNothing:
          break;
        case Setup::kClosedAfterData:
          ASSERT_EQ(1, write(pair.theirs, "x", 1));
          [[fallthrough]];
        case Setup::kPeerClosed:
          close(pair.theirs);
          pair.theirs = -1;
          break;
        case Setup::kPipeData:
          ASSERT_EQ(0, pipe(pipe_fds));
          ASSERT_EQ(1, write(pipe_fds[1], "x", 1));
          fd = pipe_fds[0];
          break;
        case Setup::kBadFd:
          fd = 1 << 20;
          break;
      }
      plat::VirtualClock clock;
      if (virtual_time) plat::set_clock(&clock);
      const int64_t before = plat::clock().monotonic_ms();
      const plat::Readiness got = plat::clock().wait_readable(fd, virtual_time ? 5000 : 0);
      const int64_t moved = plat::clock().monotonic_ms() - before;
      plat::set_clock(nullptr);
      for (int p : pipe_fds)
        if (p >= 0) close(p);
      const int setup = static_cast<int>(c.setup);
      EXPECT_EQ(c.want, got) << "setup " << setup << (virtual_time ? " virtual" : " real");
      if (virtual_time) {
        const bool timed_out = c.want == plat::Readiness::kTimeout;
        EXPECT_EQ(timed_out ? 5000 : 0, moved) << "setup " << setup;
        EXPECT_EQ(timed_out ? 1 : 0, clock.waits) << "setup " << setup;
      }
    }
  }
}

volatile sig_atomic_t g_ticks = 0;

// Stops its own timer after 100 ticks (two seconds), so a wait that starts over on every
// signal still ends and the test fails instead of hanging.
void on_tick(int) {
  g_ticks = g_ticks + 1;
  if (g_ticks < 100) return;
  const struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
}

// A signal every 20 ms interrupts a 100 ms wait several times over; the wait still ends
// after its 100 ms.
TEST(WaitReadable, SignalsDoNotStretchTheWait) {
  Pair pair;
  struct sigaction tick = {}, old = {};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  ASSERT_EQ(0, sigaction(SIGALRM, &tick, &old));
  g_ticks = 0;
  const struct itimerval every_20ms = {{0, 20000}, {0, 20000}};
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_20ms, nullptr));
  const int64_t before = testing_support::real_ms();
  const plat::Readiness got = plat::clock().wait_readable(pair.mine, 100);
  const int64_t took = testing_support::real_ms() - before;
  const int ticks = g_ticks;
  const struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(plat::Readiness::kTimeout, got);
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 1000);
  EXPECT_GE(ticks, 1);  // the wait was interrupted
}

TEST(VirtualClock, SleepsAreRecordedAndMoveTimeForTheScriptedPeer) {
  plat::VirtualClock clock(100);
  std::vector<int64_t> seen;
  clock.on_advance = [&seen](int64_t now_ms) { seen.push_back(now_ms); };
  plat::ScopedClock scoped(&clock);
  plat::clock().sleep_ms(1500);
  plat::clock().sleep_ms(0);  // gives up the time slice: recorded, no time passes
  EXPECT_EQ(101, plat::clock().now());
  EXPECT_EQ(101500, plat::clock().monotonic_ms());
  EXPECT_EQ((std::vector<int>{1500, 0}), clock.sleeps);
  EXPECT_EQ((std::vector<int64_t>{101500}), seen);
}

}  // namespace
