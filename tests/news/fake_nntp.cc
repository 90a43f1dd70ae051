/*
 * Plays the server side of a line-based news dialogue from a script, so a client can be tested
 * against chosen replies, delays and hang-ups. After start(), one thread accepts loopback
 * connections one after another and answers their command lines from the script's rules, recording
 * what it reads. A mutex guards the records and connection counts that the test's thread reads
 * meanwhile. Two pipes carry signals the other way: a byte in wake_ ends the waits, and one in
 * release_ lets held chunks go. Lines are sent as given, without doubling a leading dot.
 */
#include "tests/news/fake_nntp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "common/strings.h"
#include "tests/support/support.h"

namespace fake_nntp {
namespace {

using testing_support::real_ms;

}  // namespace

// The reply becomes a single chunk. A uses of 0 means the rule never runs out; see the match in
// session().
Rule answer(std::string command, std::string reply, int uses) {
  Rule r;
  r.command = std::move(command);
  r.reply = {{0, std::move(reply)}};
  r.uses = uses;
  return r;
}

// With status "215 list" and one line "a", the reply is "215 list", "a" and the closing "." line,
// each ended by CR LF. A cut listing leaves out the "." and hangs up, so the client sees the
// connection end inside the list.
Rule listing(std::string command, std::string status, const std::vector<std::string>& lines,
             bool cut) {
  std::string text = status + "\r\n";
  for (const std::string& l : lines) text += l + "\r\n";
  if (!cut) text += ".\r\n";
  Rule r = answer(std::move(command), std::move(text));
  r.hang_up = cut;
  return r;
}

// The built-in QUIT and SLAVE rules go behind the script's own. The first match wins, so a script
// can override either of them.
Server::Server(Script script) : script_(std::move(script)) {
  script_.rules.push_back([] {
    Rule quit = answer("QUIT", "205 closing connection\r\n");
    quit.hang_up = true;
    return quit;
  }());
  script_.rules.push_back(answer("SLAVE", "202 slave status noted\r\n"));
  // Sized after the last rule is added, because used_ and script_.rules share their indexes.
  used_.assign(script_.rules.size(), 0);
}

Server::~Server() { stop(); }

// On false, whatever was opened stays in the members for stop() to close.
bool Server::start() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (pipe2(release_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so the system picks a free one and getsockname reads it back for
  // host().
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      listen(listener_, 4) != 0)
    return false;
  port_ = ntohs(addr.sin_port);
  end_ms_ = real_ms() + static_cast<int64_t>(script_.lifetime_seconds) * 1000;
  life_end_ms_ = end_ms_;
  // Started last: the thread uses the listener, the pipes and the deadline without a lock.
  thread_ = std::thread([this] { serve(); });
  return true;
}

// May be called again: the descriptors are then -1 and the thread is no longer joinable. The wake
// byte is never read, so it stays visible to every later poll. The join comes before the closes,
// so the thread never polls a closed descriptor.
void Server::stop() {
  if (wake_[1] >= 0) {
    const char c = 'x';
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&listener_, &wake_[0], &wake_[1], &release_[0], &release_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// The byte waits in the pipe, so a release may come before the session reaches the held chunk.
void Server::release() {
  if (release_[1] >= 0) {
    const char c = 'r';
    (void)!write(release_[1], &c, 1);
  }
}

void Server::wait_until_served() const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Uses life_end_ms_ because serve() shortens end_ms_ for a while without taking the lock.
  const int64_t left = life_end_ms_ - real_ms();
  if (left <= 0) return;
  // Equal counts end the wait, so a call made before a connection is counted returns at once.
  served_changed_.wait_for(lock, std::chrono::milliseconds(left),
                           [this] { return served_ >= connections_; });
}

std::string Server::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> Server::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> Server::article_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return article_lines_;
}

int Server::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool Server::alive() const {
  if (real_ms() >= end_ms_) return false;
  struct pollfd p = {wake_[0], POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// Sleeps in poll on the wake pipe, so stop() cuts the delay short. False means the server is
// ending; an early return from poll just goes round again for the time left.
bool Server::pause(int ms) {
  const int64_t until = real_ms() + ms;
  for (;;) {
    if (!alive()) return false;
    const int64_t left = until - real_ms();
    if (left <= 0) return true;
    struct pollfd p = {wake_[0], POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

// False means the session must end: the server is stopping, its time is up, or the client can't be
// written to. A chunk that is both held and delayed starts its delay after the release.
bool Server::send_chunks(int fd, const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks) {
    // The release byte stays in the pipe, so every later held chunk goes at once.
    while (c.held) {
      if (!alive()) return false;
      struct pollfd p[2] = {{release_[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int64_t left = end_ms_ - real_ms();
      if (left <= 0) return false;
      poll(p, 2, static_cast<int>(left));
      if (p[0].revents & POLLIN) break;
    }
    if (c.delay_ms > 0 && !pause(c.delay_ms)) return false;
    size_t sent = 0;
    while (sent < c.bytes.size()) {
      // Never blocked in send: a client that stops reading a long reply must not keep the
      // server from stopping when told to or when its lifetime is over.
      const ssize_t n =
          send(fd, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int64_t left = end_ms_ - real_ms();
        if (left <= 0 || !alive()) return false;
        struct pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        poll(p, 2, static_cast<int>(left));
        continue;
      }
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
  }
  return true;
}

// Bytes behind the line feed stay in pending for the next call, so commands sent together come out
// one by one: "A\r\nB" gives "A" and keeps "B". An unfinished line is dropped when the connection
// closes.
bool Server::read_line(int fd, std::string* pending, std::string* line) {
  for (;;) {
    const size_t lf = pending->find('\n');
    if (lf != std::string::npos) {
      size_t end = lf;
      if (end > 0 && (*pending)[end - 1] == '\r') --end;
      *line = pending->substr(0, end);
      pending->erase(0, lf + 1);
      return true;
    }
    const int64_t left = end_ms_ - real_ms();
    if (left <= 0) return false;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int r = poll(p, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // What the client has sent is taken before a stop is obeyed, so a command that is on its
    // way when the test stops the server is still recorded.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return false;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

void Server::session(int fd) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
  }
  if (script_.send_buffer_bytes > 0) {
    // Past the system's limit only with the privilege to (root); the limited size otherwise.
    const int size = script_.send_buffer_bytes;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  if (!send_chunks(fd, script_.greeting) || script_.hang_up_after_greeting) return;
  std::string pending, line;
  while (read_line(fd, &pending, &line)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(line);
    }
    size_t i = 0;
    for (; i < script_.rules.size(); ++i) {
      const Rule& r = script_.rules[i];
      // With two rules for one command, the first with uses 1 and the second with uses 0, the
      // first request gets the first reply and later ones the second. The counts carry over
      // between connections.
      if (starts_nocase(line, r.command) && (r.uses == 0 || used_[i] < r.uses)) break;
    }
    if (i == script_.rules.size()) {
      if (!send_chunks(fd, {{0, script_.unknown_reply}})) return;
      continue;
    }
    ++used_[i];
    const Rule& r = script_.rules[i];
    if (!send_chunks(fd, r.reply)) return;
    if (!r.endless.empty()) {
      // Runs until a pause or a send fails; the gap comes before each repeat.
      while (pause(r.endless_gap_ms) && send_chunks(fd, {{0, r.endless}})) {
      }
      return;
    }
    if (r.reads_article) {
      // Shares pending with the command loop, since article lines may have arrived together with
      // earlier input. They are kept apart from commands_, and the closing "." is not recorded.
      while (read_line(fd, &pending, &line) && line != ".") {
        std::lock_guard<std::mutex> lock(mutex_);
        article_lines_.push_back(line);
      }
      if (!send_chunks(fd, r.article_reply)) return;
    }
    if (r.hang_up) return;
  }
}

void Server::serve() {
  while (alive()) {
    struct pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int64_t left = end_ms_ - real_ms();
    if (left <= 0) break;
    const int r = poll(p, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[1].revents & POLLIN)) break;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    session(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the drain below, so a waiting test isn't held up by a client slow to close.
      ++served_;
    }
    served_changed_.notify_all();
    // A plain FIN after everything sent, then whatever the client still says is read and
    // dropped, so the close never turns into a reset that could cost it unread replies.
    shutdown(fd, SHUT_WR);
    std::string rest, ignored;
    const int64_t saved_end = end_ms_;
    // read_line takes its deadline from end_ms_, so lowering it limits the drain to 2 seconds, or
    // to the remaining lifetime if that is shorter. The old value is put back for the next
    // connection.
    end_ms_ = std::min(end_ms_, real_ms() + 2000);
    while (read_line(fd, &rest, &ignored)) {
    }
    end_ms_ = saved_end;
    close(fd);
  }
}

}  // namespace fake_nntp
