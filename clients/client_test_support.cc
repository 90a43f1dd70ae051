/*
 * Hooks a scripted loopback server to a virtual clock: the clock's on_advance callback runs the
 * steps that have come due, and each send or close is followed by a bounded real-time wait on the
 * kernel's view of the connection. The clock must outlive the peer, whose destructor detaches the
 * callback. The rest captures output in memory, builds argument lists and sets up the ways a
 * connection can fail.
 */
#include "clients/client_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/support.h"

namespace clients_test {
namespace {

// Bounds every real wait of the peer: loopback delivers in microseconds, so this is only hit
// when something is broken, and then the test fails instead of hanging.
constexpr int kDeliveryLimitMs = 3000;

// Waits (real time, bounded) until done() holds.
template <typename Done>
bool settle(Done done) {
  const int64_t end = testing_support::real_ms() + kDeliveryLimitMs;
  while (!done()) {
    if (testing_support::real_ms() > end) return false;
    // With no descriptors to watch, poll is just a real pause of 1 ms between checks.
    poll(nullptr, 0, 1);
  }
  return true;
}

}  // namespace

ScriptedPeer::ScriptedPeer(plat::VirtualClock* clock)
    : clock_(clock), start_ms_(clock->monotonic_ms()) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname reads back which
  // one.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    abort();
  port_ = ntohs(a.sin_port);
  clock_->on_advance = [this](int64_t now_ms) { on_time(now_ms); };
}

ScriptedPeer::~ScriptedPeer() {
  // The callback holds this, so it must go before the peer does.
  clock_->on_advance = nullptr;
  if (conn_fd_ >= 0) close(conn_fd_);
  close(listen_fd_);
}

std::string ScriptedPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

ScriptedPeer& ScriptedPeer::send_at(int64_t at_ms, std::string bytes) {
  steps_.push_back({at_ms, false, std::move(bytes)});
  return *this;
}

ScriptedPeer& ScriptedPeer::close_at(int64_t at_ms) {
  steps_.push_back({at_ms, true, {}});
  return *this;
}

bool ScriptedPeer::take_connection() {
  if (conn_fd_ >= 0) return true;
  settle([this] {
    // The listening socket is non-blocking, so an empty backlog gives -1 at once and settle can
    // retry. Linux does not pass that flag on: the accepted socket blocks, as the send loop in
    // on_time needs.
    conn_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_fd_ >= 0;
  });
  return conn_fd_ >= 0;
}

void ScriptedPeer::on_time(int64_t now_ms) {
  // Steps run in the order they were queued, not sorted by time. With start_ms_ 1000, a step at
  // 500 is due once now_ms reaches 1500.
  while (next_ < steps_.size() && steps_[next_].at_ms <= now_ms - start_ms_) {
    const Step& step = steps_[next_++];
    if (!take_connection()) abort();
    if (step.close) {
      // Shuts only the sending half, so the descriptor stays open for the TCP_INFO query. A send
      // step queued after this one would fail and abort.
      shutdown(conn_fd_, SHUT_WR);
      // The client has seen the end once our FIN is acknowledged.
      settle([this] {
        struct tcp_info info = {};
        socklen_t len = sizeof info;
        return getsockopt(conn_fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
               info.tcpi_state != TCP_FIN_WAIT1;
      });
      continue;
    }
    size_t off = 0;
    while (off < step.bytes.size()) {
      const ssize_t n =
          send(conn_fd_, step.bytes.data() + off, step.bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) abort();
      off += static_cast<size_t>(n);
    }
    // Nothing unacknowledged: the bytes are in the client's receive queue.
    settle([this] {
      int unacked = 0;
      return ioctl(conn_fd_, SIOCOUTQ, &unacked) == 0 && unacked == 0;
    });
  }
}

Streams::Streams() {
  out_ = open_memstream(&out_buf_, &out_len_);
  err_ = open_memstream(&err_buf_, &err_len_);
}

Streams::~Streams() {
  // Closing comes first: fclose still updates the buffer that free then releases.
  fclose(out_);
  fclose(err_);
  free(out_buf_);
  free(err_buf_);
}

std::string Streams::out_text() {
  // open_memstream brings the pointer and length up to date only on a flush or close.
  fflush(out_);
  return std::string(out_buf_, out_len_);
}

std::string Streams::err_text() {
  fflush(err_);
  return std::string(err_buf_, err_len_);
}

Argv::Argv(const char* program, const std::vector<std::string>& args) {
  strings_.emplace_back(program);
  strings_.insert(strings_.end(), args.begin(), args.end());
  // Pointers are taken once all strings are in: a growing vector moves them, and short strings
  // carry their characters along.
  for (std::string& s : strings_) ptrs_.push_back(s.data());
  ptrs_.push_back(nullptr);
}

std::string unresolvable_host() { return "no-such-host-" + std::string(70, 'x') + ".invalid"; }

std::string refused_address() {
  return "127.0.0.1:" + std::to_string(testing_support::refusing_port());
}

int run_without_descriptors(int (*fn)(FILE* out), std::string* out_text) {
  const testing_support::ChildResult child = testing_support::in_child([fn] {
    // The lowest free descriptor number as the limit: every number below it is taken.
    const int probe = open("/dev/null", O_RDONLY);
    close(probe);
    // With 0 to 2 open, probe is 3, and a limit of 3 allows no number above 2. Only the child is
    // limited.
    const struct rlimit limit = {static_cast<rlim_t>(probe), static_cast<rlim_t>(probe)};
    setrlimit(RLIMIT_NOFILE, &limit);
    return fn(stdout);
  });
  *out_text = child.out;
  return child.exit_code;
}

}  // namespace clients_test
