#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace {

// A port has at most five digits; more can only be out of range, and stopping early keeps the
// arithmetic from overflowing on a long run of digits.
constexpr size_t kMaxPortDigits = 5;

bool parse_port(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > kMaxPortDigits) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The dotted form first, as the name service would also accept it but need not be asked; a
// name then takes the first IPv4 address of the answer.
bool resolve_ipv4(const std::string& host, struct in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  if (host.empty()) return false;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || answer == nullptr) return false;
  *out = reinterpret_cast<const struct sockaddr_in*>(answer->ai_addr)->sin_addr;
  freeaddrinfo(answer);
  return true;
}

// A connect cut short by a signal goes on in the background; wait for it to finish rather than
// call connect again (which would only report that it is under way).
bool connect_once(int fd, const struct sockaddr_in& addr) {
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINTR) return false;
  struct pollfd p = {fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

bool start_sockets() { return true; }

bool split_host_port(std::string_view text, uint16_t default_port, std::string* host,
                     uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *host = std::string(text);
    *port = default_port;
    return true;
  }
  uint16_t parsed = 0;
  if (!parse_port(text.substr(colon + 1), &parsed)) return false;
  *host = std::string(text.substr(0, colon));
  *port = parsed;
  return true;
}

int tcp_connect(std::string_view host_and_port, uint16_t default_port, ConnectError* err) {
  ConnectError ignored;
  if (err == nullptr) err = &ignored;
  // The socket comes first, as the callers report a missing socket before anything about the
  // host; it is closed on every failure after that.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    *err = ConnectError::kSocket;
    return -1;
  }
  std::string host;
  uint16_t port = 0;
  if (!split_host_port(host_and_port, default_port, &host, &port)) {
    close(fd);
    *err = ConnectError::kBadAddress;
    return -1;
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!resolve_ipv4(host, &addr.sin_addr)) {
    close(fd);
    *err = ConnectError::kResolve;
    return -1;
  }
  if (!connect_once(fd, addr)) {
    close(fd);
    *err = ConnectError::kConnect;
    return -1;
  }
  *err = ConnectError::kNone;
  return fd;
}

int64_t bytes_waiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) < 0) return -1;
  return count;
}

int64_t sock_send(int fd, const void* data, size_t n) {
  ssize_t r;
  do {
    r = send(fd, data, n, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

int64_t sock_recv(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = recv(fd, buf, n, 0);
  } while (r < 0 && errno == EINTR);
  // A client that answers each reply with its next command looks interactive to the kernel,
  // which then delays its acknowledgements (about 40 ms). A server that sends its status line
  // and the text after it in two writes has the second held back by Nagle until that
  // acknowledgement comes: 40 ms per reply. Acknowledging at once never costs a stall; the
  // kernel drops the mode again after a while, so it is set anew after every receive.
  if (r > 0) {
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  return r;
}

void sock_close(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace plat
