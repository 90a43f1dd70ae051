/*
 * Runs horo_main whole, against a scripted loopback server under a virtual clock, and compares the
 * exact text, the exit code and the virtual time spent. One table covers what a connected server
 * may send, a second the failures before any connection stands, and a forked child the case where
 * no socket can be made. The fixture sets the time zone for each test and puts the old one back.
 */
#include "clients/horo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "clients/client_test_support.h"
#include "platform/clock.h"

namespace {

using clients_test::Argv;
using clients_test::ScriptedPeer;
using clients_test::Streams;

constexpr char kWaiting[] = "Sending request, waiting for response from remote server\n";
constexpr char kUnable[] = "Unable to get time\r\n";
// Time 0 is printed even when no time came, so failing UTC cases expect these lines ahead of
// kUnable.
constexpr char kEpochUtc[] = "Date: [mm/dd/yyyy] = [1/1/1970]\r\nTime: [hh:mi:ss] = [0:0:0]\r\n";

// Big-endian, as the protocol sends it. The string is built from a list of four characters, so
// zero bytes count too: wire(0) is four NULs, not an empty string, which would mean a close.
std::string wire(uint32_t since_1900) {
  return {static_cast<char>(since_1900 >> 24), static_cast<char>(since_1900 >> 16),
          static_cast<char>(since_1900 >> 8), static_cast<char>(since_1900)};
}

// Printed local times depend on the zone: every test names its own.
class Horo : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, because the setenv in use_zone may invalidate what getenv returned. had_tz_ keeps an
    // unset TZ apart from an empty one.
    if (had_tz_) old_tz_ = tz;
    use_zone("UTC0");
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; changing the variable alone need not do so.
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(Horo, Answers) {
  struct Step {
    int64_t at_ms;
    std::string bytes;  // empty: the server closes
  };
  struct Case {
    const char* what;
    const char* tz;
    std::vector<Step> steps;
    std::string want;  // after the waiting line
    int exit_code;
    int64_t elapsed_ms;  // virtual time the run took
  };
  // The bytes C5 5A 1B 80 read little-endian give the raw 2149276357; read big-endian they are
  // 3311016832, less 2208988800 is 1102028032, the date shown. In the two-piece case the run ends
  // at 500 ms, so the step at 1000 never happens. A silent server costs the whole limit: 500 +
  // 30000 ms.
  const Case cases[] = {
      {"the example time", "UTC0", {{0, "\xC5\x5A\x1B\x80"}, {0, ""}},
       "lTime    = [2149276357]\r\n"
       "Date: [mm/dd/yyyy] = [12/2/2004]\r\nTime: [hh:mi:ss] = [22:53:52]\r\n",
       0, 500},
      {"shown in local time", "XST5", {{0, "\xC5\x5A\x1B\x80"}},
       "lTime    = [2149276357]\r\n"
       "Date: [mm/dd/yyyy] = [12/2/2004]\r\nTime: [hh:mi:ss] = [17:53:52]\r\n",
       0, 500},
      {"a day before 1970", "UTC0", {{0, wire(2208988800u - 86400)}},
       "lTime    = [2992515]\r\n"
       "Date: [mm/dd/yyyy] = [12/31/1969]\r\nTime: [hh:mi:ss] = [0:0:0]\r\n",
       0, 500},
      {"1900 wraps to 2036", "UTC0", {{0, wire(0)}},
       "lTime    = [0]\r\nDate: [mm/dd/yyyy] = [2/7/2036]\r\nTime: [hh:mi:ss] = [6:28:16]\r\n",
       0, 500},
      {"two bytes only", "UTC0", {{0, "\xC5\x5A"}}, std::string(kEpochUtc) + kUnable, 1, 500},
      {"four bytes in two pieces: one receive takes the first two", "UTC0",
       {{0, "\xC5\x5A"}, {1000, "\x1B\x80"}}, std::string(kEpochUtc) + kUnable, 1, 500},
      {"a fifth byte is left unread", "UTC0", {{0, "\xC5\x5A\x1B\x80\x01"}},
       "lTime    = [2149276357]\r\n"
       "Date: [mm/dd/yyyy] = [12/2/2004]\r\nTime: [hh:mi:ss] = [22:53:52]\r\n",
       0, 500},
      {"closed without a word ends the wait", "UTC0", {{0, ""}},
       std::string(kEpochUtc) + kUnable, 1, 500},
      {"no time shown west of Greenwich", "XST5", {{0, ""}},
       "Date: [mm/dd/yyyy] = [12/31/1969]\r\nTime: [hh:mi:ss] = [19:0:0]\r\n" +
           std::string(kUnable),
       1, 500},
      {"a server that never answers", "UTC0", {}, std::string(kEpochUtc) + kUnable, 1,
       500 + kTimeAnswerWaitMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_zone(c.tz);
    // Declared in this order so that the peer is destroyed first, while the clock it detaches from
    // still exists. A new pair for each case starts the script's times from zero.
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    ScriptedPeer peer(&clock);
    for (const Step& s : c.steps) {
      if (s.bytes.empty())
        peer.close_at(s.at_ms);
      else
        peer.send_at(s.at_ms, s.bytes);
    }
    Streams out;
    Argv argv("horo", {peer.address()});
    const int64_t start = clock.monotonic_ms();
    EXPECT_EQ(c.exit_code, horo_main(argv.argc(), argv.argv(), out.out()));
    EXPECT_EQ(kWaiting + c.want, out.out_text());
    EXPECT_EQ(c.elapsed_ms, clock.monotonic_ms() - start);
    // Only the first pause is a plain sleep. The silent server's other 30000 ms must pass in
    // wait_readable, which a close can cut short.
    EXPECT_EQ(std::vector<int>{500}, clock.sleeps);
  }
}

TEST_F(Horo, CommandLineAndConnectionErrors) {
  const std::string refused = clients_test::refused_address();
  const std::string nowhere = clients_test::unresolvable_host();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // No arguments gives argc 1 and two give 3; both miss the required 2. Port 99999 is above 65535
  // and is reported like a name that does not resolve.
  const Case cases[] = {
      {{}, " Horo: Incorrect Command Line Arguments Specified\r\n\n"},
      {{"127.0.0.1", "extra"}, " Horo: Incorrect Command Line Arguments Specified\r\n\n"},
      {{nowhere}, "\xFE Error : Cannot resolve host " + nowhere + "\r\n\n"},
      {{""}, "\xFE Error : Cannot resolve host \r\n\n"},
      {{"127.0.0.1:99999"}, "\xFE Error : Cannot resolve host 127.0.0.1:99999\r\n\n"},
      {{refused}, "\xFE Error : Unable to connect to " + refused + "\r\n\n"},
  };
  for (const Case& c : cases) {
    plat::VirtualClock clock;
    plat::ScopedClock scoped(&clock);
    Streams out;
    Argv argv("horo", c.args);
    EXPECT_EQ(1, horo_main(argv.argc(), argv.argv(), out.out())) << c.want;
    EXPECT_EQ(c.want, out.out_text());
    // These failures return before receive_time, so the 500 ms pause must not have been taken.
    EXPECT_TRUE(clock.sleeps.empty()) << c.want;
  }
}

TEST_F(Horo, NoSocket) {
  std::string out;
  // The lambda captures nothing, so it converts to the plain function pointer the helper takes.
  const int code = clients_test::run_without_descriptors(
      [](FILE* o) {
        // Arrays rather than literals, since argv needs pointers to writable characters.
        char name[] = "horo";
        char server[] = "127.0.0.1";
        char* argv[] = {name, server, nullptr};
        return horo_main(2, argv, o);
      },
      &out);
  EXPECT_EQ(1, code);
  EXPECT_EQ("ERROR: Unable to create socket\r\n\n", out);
}

}  // namespace
