// The one source of time and of waiting. Every sleep, every wait for network data and every
// reading of the time of day goes through the current Clock, so tests can install a
// VirtualClock and run a 61-second wait or a 100-step retry loop in microseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace plat {

enum class Readiness { kReadable, kTimeout, kClosed, kError };

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t now() = 0;
  // A monotonic count of milliseconds, for measuring elapsed time.
  virtual int64_t monotonic_ms() = 0;
  // Sleeps ms milliseconds; 0 gives up the time slice.
  virtual void sleep_ms(int ms) = 0;
  // Waits at most ms milliseconds for fd to have data to read. kClosed when the peer has
  // closed the connection (readable, but nothing left to receive), kError when poll fails or
  // reports an error on fd. Returns at once when data is already waiting.
  virtual Readiness wait_readable(int fd, int ms) = 0;
};

// The clock in force; the real one unless a test installed another.
Clock& clock();
// Installs c (nullptr: the real clock again). The caller keeps ownership.
void set_clock(Clock* c);

// Local broken-down time of t, as the C library's localtime_r gives it.
struct tm local_time(int64_t t);

// A clock for tests: time moves only when the code under test sleeps or waits. wait_readable
// looks at the descriptor without blocking and, when nothing is there, advances time by the
// whole wait. Every sleep is recorded, so tests can check counts and lengths of retry loops.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t start_seconds = 1000000000) : ms_(start_seconds * 1000) {}
  int64_t now() override { return ms_ / 1000; }
  int64_t monotonic_ms() override { return ms_; }
  void sleep_ms(int ms) override;
  Readiness wait_readable(int fd, int ms) override;
  void advance_ms(int64_t ms) {
    ms_ += ms;
    if (on_advance) on_advance(ms_);
  }

  // Called with the new virtual time (ms) whenever time moves: lets a scripted peer act
  // "two seconds later" without anyone sleeping.
  std::function<void(int64_t now_ms)> on_advance;

  std::vector<int> sleeps;  // every sleep_ms argument, in order
  int waits = 0;            // wait_readable calls that timed out

 private:
  int64_t ms_;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock* c) { set_clock(c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace plat
