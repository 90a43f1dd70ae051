#include "platform/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/support.h"

namespace {

// A listening socket on 127.0.0.1 at a port the kernel picks.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd, 4));
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  std::string address(const char* host = "127.0.0.1") const {
    return std::string(host) + ":" + std::to_string(port);
  }
};

TEST(SplitHostPort, Cases) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"news.example.org", true, "news.example.org", 119},
      {"10.0.0.1:2119", true, "10.0.0.1", 2119},
      {"h:1", true, "h", 1},
      {"h:65535", true, "h", 65535},
      {":37", true, "", 37},  // no host: left for the resolver to refuse
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:", false, "", 0},
      {"h:12a", false, "", 0},
      {"h:-1", false, "", 0},
      {"h:000119", false, "", 0},  // more digits than a port has
      {"h:99999999999999999999", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    uint16_t port = 7;
    EXPECT_EQ(c.ok, plat::split_host_port(c.text, 119, &host, &port)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.host, host) << c.text;
    EXPECT_EQ(c.port, port) << c.text;
  }
}

TEST(TcpConnect, ExchangesBytesAndSeesTheClose) {
  Listener l;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    plat::ConnectError err = plat::ConnectError::kSocket;
    const int fd = plat::tcp_connect(l.address(host), 1, &err);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::ConnectError::kNone, err);
    const int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    EXPECT_EQ(0, plat::bytes_waiting(fd));
    ASSERT_EQ(5, write(peer, "hello", 5));
    // Loopback hands the bytes over before write returns.
    EXPECT_EQ(5, plat::bytes_waiting(fd));
    char buf[8];
    EXPECT_EQ(3, plat::sock_recv(fd, buf, 3));
    EXPECT_EQ(2, plat::bytes_waiting(fd));
    EXPECT_EQ(2, plat::sock_recv(fd, buf, sizeof buf));
    EXPECT_EQ(2, plat::sock_send(fd, "ok", 2));
    EXPECT_EQ(2, read(peer, buf, sizeof buf));
    EXPECT_EQ("ok", std::string(buf, 2));

    close(peer);
    EXPECT_EQ(0, plat::sock_recv(fd, buf, sizeof buf));
    // Sending to a closed peer fails with an error, not SIGPIPE (which would end the test).
    int64_t sent = 0;
    for (int i = 0; i < 3 && sent >= 0; ++i) sent = plat::sock_send(fd, "x", 1);
    EXPECT_EQ(-1, sent);
    EXPECT_EQ(EPIPE, errno);
    plat::sock_close(fd);
  }
}

TEST(TcpConnect, DefaultPortWhenNoneGiven) {
  Listener l;
  plat::ConnectError err = plat::ConnectError::kSocket;
  const int fd = plat::tcp_connect("127.0.0.1", static_cast<uint16_t>(l.port), &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::ConnectError::kNone, err);
  plat::sock_close(fd);
}

TEST(TcpConnect, Failures) {
  const std::string refused = "127.0.0.1:" + std::to_string(testing_support::refusing_port());
  // A label longer than 63 characters is refused by the resolver without asking a server.
  const std::string nowhere = "no-such-host-" + std::string(70, 'x') + ".invalid";
  struct Case {
    std::string text;
    plat::ConnectError want;
  };
  const Case cases[] = {
      {refused, plat::ConnectError::kConnect},
      {nowhere, plat::ConnectError::kResolve},
      {nowhere + ":37", plat::ConnectError::kResolve},
      {"", plat::ConnectError::kResolve},
      {":37", plat::ConnectError::kResolve},
      {"127.0.0.1:0", plat::ConnectError::kBadAddress},
      {"127.0.0.1:port", plat::ConnectError::kBadAddress},
  };
  for (const Case& c : cases) {
    plat::ConnectError err = plat::ConnectError::kNone;
    EXPECT_EQ(-1, plat::tcp_connect(c.text, 37, &err)) << c.text;
    EXPECT_EQ(c.want, err) << c.text;
  }
  // The reason is optional for callers that only need the descriptor.
  EXPECT_EQ(-1, plat::tcp_connect(refused, 37, nullptr));
}

// Whether the connection acknowledges at once (1) or delays its acknowledgements (0).
int quick_ack(int fd) {
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &value, &len));
  return value;
}

TEST(SockRecv, AcknowledgesAtOnceAfterEveryReceive) {
  Listener l;
  const int fd = plat::tcp_connect(l.address(), 1, nullptr);
  ASSERT_GE(fd, 0);
  const int peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char buf[64];
  // A command sent right after a reply came puts the kernel in its interactive mode, where
  // acknowledgements wait; a plain receive leaves it there, sock_recv leaves it.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(6, write(peer, "211 x\n", 6));
    ASSERT_EQ(6, recv(fd, buf, sizeof buf, 0));
    ASSERT_EQ(5, plat::sock_send(fd, "NEXT\n", 5));
    ASSERT_EQ(5, read(peer, buf, sizeof buf));
  }
  EXPECT_EQ(0, quick_ack(fd)) << "the kernel no longer delays acknowledgements here";
  ASSERT_EQ(6, write(peer, "223 y\n", 6));
  ASSERT_EQ(6, plat::sock_recv(fd, buf, sizeof buf));
  EXPECT_EQ(1, quick_ack(fd));
  close(peer);
  plat::sock_close(fd);
}

TEST(BytesWaiting, FailedQueryIsMinusOne) { EXPECT_EQ(-1, plat::bytes_waiting(-1)); }

}  // namespace
