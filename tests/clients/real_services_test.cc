// horo and quote against the real thing: xinetd's built-in stream time service and a quote
// service whose server is fortune, both on spare loopback ports, started here with a config
// file of our own and stopped by process id.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testing_support::TempDir;

// Loopback answers in milliseconds; these only bound a broken peer.
constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;
constexpr int kRunLimitSeconds = 60;
// How far horo's answer may be from this machine's clock: the service reads the same clock,
// so only the run's own half-second pause and a slow machine stand between them.
constexpr int64_t kClockSlackSeconds = 5;
constexpr char kFortuneDir[] = "/usr/share/games/fortunes";

std::string first_program(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates)
    if (access(c.c_str(), X_OK) == 0) return c;
  return candidates.front();
}

// One xinetd with the two services, for the length of a test.
class Xinetd {
 public:
  Xinetd(const std::string& xinetd, const std::string& fortune) {
    time_port_ = testing_support::free_port();
    do {
      quote_port_ = testing_support::free_port();
    } while (quote_port_ == time_port_);
    const std::string conf = dir_ / "xinetd.conf";
    log_ = dir_ / "xinetd.log";
    // xinetd wants to know whom to run fortune as: nobody when we are root, else ourselves.
    const struct passwd* me = getpwuid(getuid());
    const bool as_nobody = testing_support::is_root() || me == nullptr;
    const std::string user =
        std::string("    user = ") + (as_nobody ? "nobody" : me->pw_name) + "\n";
    testing_support::write_file(conf,
                                "service time\n{\n"
                                "    type = INTERNAL UNLISTED\n"
                                "    id = time-stream\n"
                                "    socket_type = stream\n"
                                "    protocol = tcp\n"
                                "    wait = no\n"
                                "    bind = 127.0.0.1\n"
                                "    port = " + std::to_string(time_port_) + "\n}\n"
                                "service qotd\n{\n"
                                "    type = UNLISTED\n"
                                "    socket_type = stream\n"
                                "    protocol = tcp\n"
                                "    wait = no\n" + user +
                                "    bind = 127.0.0.1\n"
                                "    port = " + std::to_string(quote_port_) + "\n"
                                "    server = " + fortune + "\n}\n");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Goes with the test if the test dies first.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl(xinetd.c_str(), xinetd.c_str(), "-dontfork", "-f", conf.c_str(), "-filelog",
            log_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~Xinetd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const int64_t end = testing_support::real_ms() + kStopLimitMs;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (testing_support::real_ms() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(2000);
    }
  }

  Xinetd(const Xinetd&) = delete;
  Xinetd& operator=(const Xinetd&) = delete;

  // True once both services listen; otherwise what the log says.
  bool ready(std::string* why) {
    const int64_t end = testing_support::real_ms() + kStartLimitMs;
    for (;;) {
      const std::string log = testing_support::exists(log_) ? testing_support::read_file(log_) : "";
      if (log.find("Started working: 2 available services") != std::string::npos) return true;
      if (log.find("ERROR") != std::string::npos) {
        *why = "xinetd refused its configuration: " + log;
        return false;
      }
      int status = 0;
      if (pid_ < 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = "xinetd ended: " + log;
        return false;
      }
      if (testing_support::real_ms() > end) {
        *why = "xinetd not ready: " + log;
        return false;
      }
      usleep(2000);
    }
  }

  std::string time_server() const { return "127.0.0.1:" + std::to_string(time_port_); }
  std::string quote_server() const { return "127.0.0.1:" + std::to_string(quote_port_); }

 private:
  TempDir dir_;
  std::string log_;
  int time_port_ = 0;
  int quote_port_ = 0;
  pid_t pid_ = -1;
};

class RealServices : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xinetd = first_program({"/usr/sbin/xinetd", "/usr/bin/xinetd"});
    const std::string fortune = first_program({"/usr/games/fortune", "/usr/bin/fortune"});
    REQUIRE_PEER(xinetd);
    REQUIRE_PEER(fortune);
    services_ = std::make_unique<Xinetd>(xinetd, fortune);
    std::string why;
    ASSERT_TRUE(services_->ready(&why)) << why;
  }
  std::unique_ptr<Xinetd> services_;
};

TEST_F(RealServices, HoroShowsTheServersTime) {
  const int64_t before = time(nullptr);
  testing_support::RunOptions options;
  options.env = {{"TZ", "UTC0"}};
  options.timeout_seconds = kRunLimitSeconds;
  const testing_support::RunResult r =
      testing_support::run("horo", {services_->time_server()}, options);
  const int64_t after = time(nullptr);
  ASSERT_EQ(0, r.exit_code) << r.out;
  unsigned long raw = 0;
  int mon = 0, day = 0, year = 0, hour = 0, min = 0, sec = 0;
  ASSERT_EQ(7, sscanf(r.out.c_str(),
                      "Sending request, waiting for response from remote server\n"
                      "lTime    = [%lu]\r\nDate: [mm/dd/yyyy] = [%d/%d/%d]\r\n"
                      "Time: [hh:mi:ss] = [%d:%d:%d]",
                      &raw, &mon, &day, &year, &hour, &min, &sec))
      << r.out;
  // The whole output, byte for byte, from the values read back.
  char want[256];
  snprintf(want, sizeof want,
           "Sending request, waiting for response from remote server\n"
           "lTime    = [%lu]\r\nDate: [mm/dd/yyyy] = [%d/%d/%d]\r\n"
           "Time: [hh:mi:ss] = [%d:%d:%d]\r\n",
           raw, mon, day, year, hour, min, sec);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ("", r.err);

  struct tm shown = {};
  shown.tm_year = year - 1900;
  shown.tm_mon = mon - 1;
  shown.tm_mday = day;
  shown.tm_hour = hour;
  shown.tm_min = min;
  shown.tm_sec = sec;
  const int64_t t = timegm(&shown);
  EXPECT_GE(t, before - kClockSlackSeconds) << r.out;
  EXPECT_LE(t, after + kClockSlackSeconds) << r.out;
  // The lTime line is the wire value as it arrived, read little-endian.
  const uint32_t wire = __builtin_bswap32(static_cast<uint32_t>(raw));
  EXPECT_EQ(t, static_cast<int64_t>(wire) - 2208988800LL) << r.out;
}

// Every quotation the installed fortune databases hold, each as fortune prints it.
std::set<std::string> known_fortunes() {
  std::set<std::string> all;
  for (const std::string& name : testing_support::list_dir(kFortuneDir)) {
    if (name.find('.') != std::string::npos) continue;  // .dat indexes, .u8 links
    const std::string text = testing_support::read_file(std::string(kFortuneDir) + "/" + name);
    std::string entry;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size() - 1;
      const std::string line = text.substr(pos, end + 1 - pos);
      pos = end + 1;
      if (line == "%\n") {
        all.insert(entry);
        entry.clear();
      } else {
        entry += line;
      }
    }
    if (!entry.empty()) all.insert(entry);
  }
  return all;
}

TEST_F(RealServices, QuoteWritesWhatTheServiceSent) {
  TempDir dir;
  const std::string path = dir / "QOTD.TXT";
  testing_support::RunOptions options;
  options.timeout_seconds = kRunLimitSeconds;
  const testing_support::RunResult r =
      testing_support::run("quote", {services_->quote_server(), path}, options);
  ASSERT_EQ(0, r.exit_code) << r.out;
  const std::string head = "Connected to host [" + services_->quote_server() +
                           "]\nWaiting for buffer to fill...\n"
                           "Sending request, waiting for response from remote server\n";
  // fortune has answered long before the pause is over; a dot would only mean a slow machine.
  std::string out = r.out;
  ASSERT_EQ(0u, out.find(head)) << out;
  out.erase(0, head.size());
  out.erase(0, out.find_first_not_of('.'));
  EXPECT_EQ("\n ** SUCCESS\n", out);

  ASSERT_EQ('\n', r.err.empty() ? 0 : r.err[0]) << r.err;
  const std::string quotation = r.err.substr(1);
  EXPECT_FALSE(quotation.empty());
  EXPECT_EQ(1u, known_fortunes().count(quotation)) << quotation;
  EXPECT_EQ("\x03" "1Quote of the Day\x03" "0\r\n" + quotation, testing_support::read_file(path));
}

// The programs' own wiring of arguments and streams, with no server needed.
TEST(ClientPrograms, CommandLines) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"horo", {}, " Horo: Incorrect Command Line Arguments Specified\r\n\n"},
      {"horo", {"127.0.0.1", "127.0.0.1"},
       " Horo: Incorrect Command Line Arguments Specified\r\n\n"},
      {"quote", {}, ""},
      {"quote", {"127.0.0.1"}, ""},
  };
  for (const Case& c : cases) {
    const testing_support::RunResult r = testing_support::run(c.program, c.args);
    EXPECT_EQ(1, r.exit_code) << c.program << " " << c.args.size();
    EXPECT_EQ(c.out, r.out) << c.program << " " << c.args.size();
    EXPECT_EQ("", r.err) << c.program << " " << c.args.size();
  }
}

}  // namespace
