#include "platform/clock.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

namespace plat {
namespace {

// Looks at fd once, waiting at most ms (0: not at all).
Readiness poll_once(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int r = poll(&p, 1, ms);
  // A signal cut the wait short: look once more without waiting. Polling the whole ms again
  // would stretch the wait past its bound, and a steady signal would never let it end; the
  // caller waits out what is left.
  while (r < 0 && errno == EINTR) r = poll(&p, 1, 0);
  if (r < 0) return Readiness::kError;
  if (r == 0) return Readiness::kTimeout;
  if (p.revents & POLLNVAL) return Readiness::kError;
  if (p.revents & (POLLIN | POLLHUP)) {
    // Readable with nothing to receive means the peer is gone.
    char c;
    ssize_t n;
    do {
      n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return Readiness::kReadable;
    if (n == 0) return Readiness::kClosed;
    if (errno == ENOTSOCK) return Readiness::kReadable;  // a pipe or file: let read() tell
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Readiness::kTimeout;
    return Readiness::kError;
  }
  if (p.revents & POLLERR) return Readiness::kError;
  return Readiness::kTimeout;
}

class RealClock : public Clock {
 public:
  int64_t now() override { return static_cast<int64_t>(time(nullptr)); }
  int64_t monotonic_ms() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void sleep_ms(int ms) override {
    if (ms <= 0) {
      sched_yield();
      return;
    }
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
  }
  Readiness wait_readable(int fd, int ms) override {
    // A wait may be cut short by a signal; keep waiting for what is left of it.
    const int64_t end = monotonic_ms() + (ms < 0 ? 0 : ms);
    for (;;) {
      const int64_t left = end - monotonic_ms();
      Readiness r = poll_once(fd, left > 0 ? static_cast<int>(left) : 0);
      if (r != Readiness::kTimeout || left <= 0) return r;
    }
  }
};

RealClock g_real;
Clock* g_clock = &g_real;

}  // namespace

Clock& clock() { return *g_clock; }
void set_clock(Clock* c) { g_clock = c ? c : &g_real; }

struct tm local_time(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm out = {};
  localtime_r(&tt, &out);
  return out;
}

void VirtualClock::sleep_ms(int ms) {
  sleeps.push_back(ms);
  if (ms > 0) advance_ms(ms);
}

Readiness VirtualClock::wait_readable(int fd, int ms) {
  Readiness r = poll_once(fd, 0);
  if (r == Readiness::kTimeout) {
    ++waits;
    if (ms > 0) advance_ms(ms);
  }
  return r;
}

}  // namespace plat
