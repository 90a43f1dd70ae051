#include "news/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/support.h"

namespace {

constexpr char kSleeping[] = "\n *DEBUG* Sleeping since no \\n is in the buffer \n";
constexpr char kBailing[] = "\n *DEBUG* Bailing on waiting... it's been 5 seconds...\n";
constexpr char kSkipping[] = "\n *DEBUG* Skipping read since buffer mostly full \n";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The client end of a socket pair as the transport's connection, the other end played by the
// test; time is virtual, and bytes can be scheduled to arrive at a virtual moment.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    set_net_data(dir_.path() + "/");
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    t_.fd = sv[0];
    peer_ = sv[1];
    clock_.on_advance = [this](int64_t now) {
      while (!script_.empty() && script_.front().first <= now - start_ms_) {
        send_now(script_.front().second);
        script_.erase(script_.begin());
      }
    };
  }
  void TearDown() override {
    if (t_.fd >= 0) close(t_.fd);
    close_peer();
    set_net_data("");
  }
  std::string log() { return testing_support::read_file(dir_ / "NEWS.LOG"); }
  void send_now(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(peer_, bytes.data(), bytes.size()));
  }
  // bytes arrive once at_ms of virtual time have passed since the test began.
  void send_at(int64_t at_ms, std::string bytes) { script_.emplace_back(at_ms, std::move(bytes)); }
  void close_peer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  std::string read(size_t capacity = kStatusLineCapacity) {
    std::string line;
    const size_t length = sock_read_line(t_, &line, capacity);
    EXPECT_EQ(length, line.size());
    return line;
  }
  std::string peer_received() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
    return got;
  }
  int64_t elapsed_ms() { return clock_.monotonic_ms() - start_ms_; }

  testing_support::TempDir dir_;
  plat::VirtualClock clock_;
  plat::ScopedClock scoped_{&clock_};
  int64_t start_ms_ = clock_.monotonic_ms();
  LineTransport t_;
  int peer_ = -1;
  std::vector<std::pair<int64_t, std::string>> script_;
};

TEST_F(Transport, LinesAreCutAtTheirEndsAndAtTheCapacity) {
  struct Case {
    const char* sent;
    size_t capacity;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"200 ready\r\n", kStatusLineCapacity, {"200 ready"}},
      {"one\r\ntwo\r\n", kStatusLineCapacity, {"one", "two"}},
      {"first\nabc\r\n", kStatusLineCapacity, {"first", "abc"}},
      {"a\rb\r\n\r\n", kStatusLineCapacity, {"a\rb", ""}},  // a lone CR stays; an empty line
      {"abcdefgh\r\nxy\r\n", 5, {"abcd", "xy"}},             // the rest of a long line is gone
      {".\r\n..x\r\n", kStatusLineCapacity, {".", "..x"}},   // dots come as they were sent
  };
  for (const Case& c : cases) {
    StdoutCapture out;
    send_now(c.sent);
    for (const std::string& want : c.lines) {
      EXPECT_EQ(want, read(c.capacity)) << c.sent;
      EXPECT_EQ(LineEnd::kLineEnd, t_.last_end) << c.sent;
    }
    EXPECT_EQ(0u, t_.pending_length) << c.sent;
    EXPECT_EQ("", out.take()) << c.sent;
  }
  EXPECT_EQ(0, clock_.waits);
  EXPECT_EQ(0, elapsed_ms());
}

TEST_F(Transport, SecondLineOfOnePieceComesFromThePendingBuffer) {
  send_now("211 1 2 3 g\r\n221 next\r\n");
  EXPECT_EQ("211 1 2 3 g", read());
  close_peer();  // nothing more can come from the network
  EXPECT_EQ("221 next", read());
  EXPECT_EQ(LineEnd::kLineEnd, t_.last_end);
  EXPECT_EQ(0, clock_.waits);
}

TEST_F(Transport, LineInTwoPiecesTwoSecondsApartIsReadWhenTheRestArrives) {
  send_now("200 news.exa");
  send_at(2000, "mple.test ready\r\n");
  StdoutCapture out;
  EXPECT_EQ("200 news.example.test ready", read());
  EXPECT_EQ(LineEnd::kLineEnd, t_.last_end);
  // One wait timed out; the second ended as soon as the rest was there.
  EXPECT_EQ(std::string(kSleeping) + kSleeping, out.take());
  EXPECT_EQ(2000, elapsed_ms());
}

TEST_F(Transport, SilentServerEndsTheReadAfter61Waits) {
  StdoutCapture out;
  EXPECT_EQ("", read());
  EXPECT_EQ(kBailing, out.take());
  EXPECT_EQ(LineEnd::kBailed, t_.last_end);
  EXPECT_EQ(61, clock_.waits);
  EXPECT_EQ(61000, elapsed_ms());
  EXPECT_TRUE(reply_lost(t_, ""));
  EXPECT_FALSE(t_.closed);
}

TEST_F(Transport, PartOfALineIsTheLineAfter61Waits) {
  send_now("21");
  StdoutCapture out;
  EXPECT_EQ("21", read());
  const std::string shown = out.take();
  EXPECT_EQ(61u, count_of(shown, kSleeping));
  EXPECT_EQ(1u, count_of(shown, kBailing));
  EXPECT_EQ(LineEnd::kBailed, t_.last_end);
  EXPECT_FALSE(reply_lost(t_, "21"));
  EXPECT_EQ(0u, t_.pending_length);
}

TEST_F(Transport, ClosedConnectionEndsEveryWaitAtOnce) {
  send_now("x\r\ny");
  close_peer();
  StdoutCapture out;
  EXPECT_EQ("x", read());
  EXPECT_EQ(LineEnd::kLineEnd, t_.last_end);
  EXPECT_EQ("y", read());  // what came before the close is still handed out
  EXPECT_EQ(LineEnd::kClosed, t_.last_end);
  EXPECT_TRUE(t_.closed);
  EXPECT_TRUE(reply_lost(t_, "y"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ("", read());
    EXPECT_TRUE(reply_lost(t_, ""));
  }
  // The one wait begun for the rest of "y" ended at once, and none was begun after it.
  EXPECT_EQ(kSleeping, out.take());
  EXPECT_EQ(0, elapsed_ms());
}

TEST_F(Transport, CloseDuringAWaitEndsItThere) {
  send_now("215 list follows\r\nalt.a 1 1 y\r\nalt.b");
  EXPECT_EQ("215 list follows", read());
  EXPECT_EQ("alt.a 1 1 y", read());
  clock_.on_advance = [this](int64_t) { close_peer(); };
  StdoutCapture out;
  EXPECT_EQ("alt.b", read());
  // The close came during the first wait; the second ended on it at once.
  EXPECT_EQ(std::string(kSleeping) + kSleeping, out.take());
  EXPECT_EQ(LineEnd::kClosed, t_.last_end);
  EXPECT_EQ(1000, elapsed_ms());
}

TEST_F(Transport, SendDrainsFirstAndEndsTheLineWithCrLf) {
  send_now("leftover 1\r\nleftover 2\r\n");
  EXPECT_EQ("leftover 1", read());  // the second line waits in the pending buffer
  send_now("stray bytes the client never read");
  EXPECT_EQ(11u, sock_send_line(t_, "GROUP a.b"));
  EXPECT_EQ("GROUP a.b\r\n", peer_received());
  EXPECT_EQ(0u, t_.pending_length);
  EXPECT_EQ((std::vector<int>{500, 100}), clock_.sleeps);
  send_now("211 0 0 0 a.b\r\n");
  EXPECT_EQ("211 0 0 0 a.b", read());
}

TEST_F(Transport, DrainWaitSetsBothPauses) {
  struct Case {
    int drain_wait;
    std::vector<int> sleeps;  // with one stray piece waiting
  };
  const Case cases[] = {{500, {500, 100}}, {50, {50, 50}}, {0, {}}, {250, {250, 100}}};
  for (const Case& c : cases) {
    clock_.sleeps.clear();
    t_.drain_wait_ms = c.drain_wait;
    send_now("stray\r\n");
    sock_send_line(t_, "NEXT");
    EXPECT_EQ(c.sleeps, clock_.sleeps) << c.drain_wait;
    EXPECT_EQ("NEXT\r\n", peer_received()) << c.drain_wait;
    EXPECT_EQ(0, plat::bytes_waiting(t_.fd)) << c.drain_wait;  // thrown away even with 0
  }
}

TEST_F(Transport, DrainReadsStrayBytesInChunksOf8192) {
  send_now(std::string(20000, 'x'));
  drain_socket(t_);
  EXPECT_EQ((std::vector<int>{500, 100, 100, 100}), clock_.sleeps);
  EXPECT_EQ(0, plat::bytes_waiting(t_.fd));
}

TEST_F(Transport, FailedSendMarksTheConnectionClosed) {
  close_peer();
  EXPECT_EQ(6u, sock_send_line(t_, "QUIT"));
  EXPECT_TRUE(t_.closed);
  const int64_t before = elapsed_ms();
  EXPECT_EQ("", read());
  EXPECT_EQ(LineEnd::kClosed, t_.last_end);
  EXPECT_EQ(before, elapsed_ms());
}

TEST_F(Transport, NoPauseIsSpentOnAConnectionThatIsGone) {
  close_peer();
  EXPECT_EQ("", read());  // the close is seen here
  clock_.sleeps.clear();
  sock_send_line(t_, "QUIT");
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(Transport, NearlyFullBufferHandsOutLinesWithoutReceiving) {
  // 700 lines of 99 characters and LF: 70000 bytes, more than the pending buffer holds.
  std::string listing;
  for (int i = 0; i < 700; ++i) {
    std::string line = "group." + std::to_string(1000 + i) + " ";
    line.resize(99, 'x');
    listing += line + "\n";
  }
  send_now(listing);
  StdoutCapture out;
  const std::string first = read();
  EXPECT_EQ(listing.substr(0, 99), first);
  EXPECT_EQ(1u, count_of(out.take(), kSkipping));
  // The reader took in 1024 bytes at a time until one more piece would not have fitted.
  EXPECT_GT(t_.pending_length + 100, kPendingBufferSize - kStatusLineCapacity);
  // Every line still comes out whole and in order.
  std::string rest;
  StdoutCapture more;
  for (int i = 1; i < 700; ++i) rest += read() + "\n";
  more.take();
  EXPECT_EQ(listing.substr(100), rest);
}

TEST_F(Transport, LineWithoutAnEndThatFillsTheBufferEmptiesIt) {
  send_now(std::string(70000, 'x'));  // no line end anywhere
  StdoutCapture out;
  EXPECT_EQ(std::string(kStatusLineCapacity - 1, 'x'), read());
  EXPECT_EQ(LineEnd::kBufferFull, t_.last_end);
  EXPECT_EQ(kSkipping, out.take());
  // The whole pending text was the line, cut to the capacity: the next read starts on an empty
  // buffer instead of finding it full again.
  EXPECT_EQ(0u, t_.pending_length);
  EXPECT_EQ(0, clock_.waits);
}

// A server that never stops sending, always faster than the drain throws its bytes away: the
// drain gives up past its byte budget (short pauses) or past its time budget (the default
// pauses), and the command is not sent on a connection taken as lost.
TEST_F(Transport, DrainThatNeverEndsIsALostConnection) {
  struct Case {
    int drain_wait_ms;
    const char* logged;
    int64_t min_ms, max_ms;  // virtual time the drain took
  };
  const int64_t reads_in_budget = kDrainByteBudget / kDrainChunk + 1;
  const Case cases[] = {
      {1, " in 1 seconds that nothing had asked for", reads_in_budget - 1, reads_in_budget + 1},
      {kDefaultDrainWaitMs, " in 30 seconds that nothing had asked for",
       kDefaultDrainWaitMs + kDrainTimeBudgetMs, kDefaultDrainWaitMs + kDrainTimeBudgetMs + 100},
  };
  for (const Case& c : cases) {
    t_ = LineTransport{};
    SetUp();  // a connection of its own for each case
    const int64_t began = elapsed_ms();
    t_.drain_wait_ms = c.drain_wait_ms;
    // Whenever time moves, the socket is filled up to what it holds.
    clock_.on_advance = [this](int64_t) {
      const std::string block(65536, 'z');
      while (send(peer_, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
      }
    };
    clock_.on_advance(0);
    {
      StdoutCapture out;
      sock_send_line(t_, "GROUP alt.test");
    }
    clock_.on_advance = nullptr;
    EXPECT_TRUE(t_.closed) << c.drain_wait_ms;
    EXPECT_EQ("", read()) << c.drain_wait_ms;
    EXPECT_EQ(LineEnd::kClosed, t_.last_end) << c.drain_wait_ms;
    const int64_t took = elapsed_ms() - began;
    EXPECT_GE(took, c.min_ms) << c.drain_wait_ms;
    EXPECT_LE(took, c.max_ms) << c.drain_wait_ms;
    EXPECT_NE(std::string::npos, log().find(std::string("\r\n ! The server sent ")));
    EXPECT_NE(std::string::npos, log().find(c.logged)) << log();
    EXPECT_EQ(std::string::npos, peer_received().find("GROUP")) << c.drain_wait_ms;
    TearDown();
  }
}

// A reply that trickles in without end (a byte every half second) is cut off REPLYLIMIT
// seconds after its command, whatever the single reads do; nothing of it is handed out then.
TEST_F(Transport, ReplyLimitEndsAnEndlessTrickle) {
  t_.drain_wait_ms = 0;
  t_.reply_limit_s = 10;
  const std::string reply = "215 list follows\r\nalt.a 1 1 y\r\nalt.b 2 1 y\r\n";
  size_t at = 0;
  int64_t sent_until = 0;
  clock_.on_advance = [&](int64_t now) {
    for (; sent_until + 500 <= now - start_ms_; sent_until += 500) {
      send_now(std::string(1, reply[at++ % reply.size()]));
    }
  };
  sock_send_line(t_, "LIST");
  StdoutCapture out;
  std::vector<std::string> lines;
  for (int i = 0; i < 100 && !t_.closed; ++i) lines.push_back(read());
  out.take();
  EXPECT_TRUE(t_.closed);
  EXPECT_EQ(LineEnd::kClosed, t_.last_end);
  EXPECT_TRUE(reply_lost(t_, lines.back()));
  EXPECT_EQ("", lines.back());
  EXPECT_EQ(10000, elapsed_ms());
  EXPECT_NE(std::string::npos,
            log().find("\r\n ! The server's reply took more than 10 seconds (REPLYLIMIT)"))
      << log();
  EXPECT_EQ("", read());  // the connection is gone: no wait
  EXPECT_EQ(10000, elapsed_ms());
}

// A live server over a slow link is never cut off by the default REPLYLIMIT: the listing of
// a large server (500,000 groups, about 27 MB) at 1.6 KB/s (a 14.4k modem) keeps coming for
// 16,875 seconds, a line a second here, and reaches its "." line.
TEST_F(Transport, DefaultReplyLimitLetsALargeListingOverASlowLinkEnd) {
  t_.drain_wait_ms = 0;
  const int64_t seconds = 27'000'000 / 1600;
  sock_send_line(t_, "LIST");
  const int64_t began = clock_.monotonic_ms();
  send_now("215 list follows\r\n");
  int64_t sent = 0;
  clock_.on_advance = [&](int64_t now) {
    for (; sent < seconds && (sent + 1) * 1000 <= now - began; ++sent) {
      send_now("alt.group." + std::to_string(sent) + " 1 1 y\r\n");
      if (sent + 1 == seconds) send_now(".\r\n");
    }
  };
  ASSERT_EQ("215 list follows", read());
  std::string line;
  int64_t lines = 0;
  for (; lines <= seconds && !t_.closed; ++lines) {
    line = read();
    if (line == ".") break;
  }
  clock_.on_advance = nullptr;
  EXPECT_EQ(".", line) << "after " << lines << " lines";
  EXPECT_FALSE(t_.closed);
  EXPECT_EQ(seconds, lines);
  EXPECT_GE(elapsed_ms(), seconds * 1000);
  EXPECT_EQ("", log());
}

// Connecting needs the log for its messages.
class Connect : public ::testing::Test {
 protected:
  void SetUp() override { set_net_data(dir_.path() + "/"); }
  void TearDown() override { set_net_data(""); }
  std::string log() { return testing_support::read_file(dir_ / "NEWS.LOG"); }
  testing_support::TempDir dir_;
};

TEST_F(Connect, RefusedPortIsLoggedWithTheHostAsGiven) {
  const std::string host = "127.0.0.1:" + std::to_string(testing_support::refusing_port());
  LineTransport t;
  StdoutCapture out;
  EXPECT_EQ(-1, transport_connect(t, host));
  const std::string want = "\n \xFE Error : Unable to connect to " + host;
  EXPECT_EQ(want, out.take());
  EXPECT_EQ("\r" + want, log());
  EXPECT_EQ(-1, t.fd);
}

TEST_F(Connect, UnresolvableHostOrBadPortIsLogged) {
  for (const char* host : {"no-such-host.invalid", "127.0.0.1:99999", "127.0.0.1:port"}) {
    LineTransport t;
    StdoutCapture out;
    EXPECT_EQ(-1, transport_connect(t, host)) << host;
    EXPECT_EQ(std::string("\n \xFE Error : Cannot resolve host ") + host, out.take()) << host;
  }
}

TEST_F(Connect, ConnectsToHostColonPort) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  ASSERT_EQ(0, listen(listener, 1));
  LineTransport t;
  t.closed = true;  // left over from an earlier server
  const int fd = transport_connect(t, "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  EXPECT_GE(fd, 0);
  EXPECT_EQ(fd, t.fd);
  EXPECT_FALSE(t.closed);
  transport_close(t);
  EXPECT_EQ(-1, t.fd);
  close(listener);
}

}  // namespace
