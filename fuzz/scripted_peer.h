// The far end of a connection for fuzz targets of the news line reader and command layer: a
// socket pair whose other end writes scripted bytes at virtual times, answers command lines
// with scripted replies, and closes when told. Driven by a VirtualClock's on_advance, so a
// minute of a silent server costs no real time.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>

namespace fuzz_support {

class ScriptedPeer {
 public:
  ScriptedPeer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
    client_ = fds[0];
    peer_ = fds[1];
    fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL) | O_NONBLOCK);
  }
  ~ScriptedPeer() {
    if (client_ >= 0) close(client_);
    close(peer_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The client's end; the caller may hand it over (release) to code that closes it.
  int client_fd() const { return client_; }
  void release_client() { client_ = -1; }

  // Writes bytes at virtual time ms (in the order given among writes of the same time).
  void write_at(int64_t ms, std::string bytes) { timed_.emplace(ms, std::move(bytes)); }
  // Closes the peer's sending side at ms (the earliest time asked), once everything due
  // before has been written; what is scheduled later is never sent.
  void close_at(int64_t ms) { close_ms_ = ms < close_ms_ ? ms : close_ms_; }

  // The answer to the next command line received: first at once, rest pause_ms later. With
  // close_after the peer closes once the answer is out.
  void queue_reply(std::string first, int64_t pause_ms, std::string rest, bool close_after) {
    replies_.push_back(Reply{std::move(first), pause_ms, std::move(rest), close_after});
  }

  // Forgets the answers not yet given (to commands the client did not send after all).
  void clear_replies() { replies_.clear(); }

  // Moves the script forward to virtual time now_ms.
  void pump(int64_t now_ms) {
    now_ = now_ms;
    take_commands();
    for (auto it = timed_.begin(); it != timed_.end() && it->first <= now_ms;) {
      out_ += it->second;
      it = timed_.erase(it);
    }
    while (!out_.empty()) {
      const ssize_t n = send(peer_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      written_.append(out_, 0, static_cast<size_t>(n));
      out_.erase(0, static_cast<size_t>(n));
    }
    if (!closed_ && close_ms_ <= now_ms && out_.empty()) {
      shutdown(peer_, SHUT_WR);
      closed_ = true;
      timed_.clear();
    }
  }

  const std::string& written() const { return written_; }  // bytes handed to the socket
  const std::string& received() const { return received_; }  // bytes the client sent
  bool closed() const { return closed_; }
  bool idle() const { return out_.empty() && timed_.empty(); }

 private:
  struct Reply {
    std::string first;
    int64_t pause_ms;
    std::string rest;
    bool close_after;
  };

  void take_commands() {
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      received_.append(buf, static_cast<size_t>(n));
    }
    size_t lf;
    while ((lf = received_.find('\n', scanned_)) != std::string::npos) {
      scanned_ = lf + 1;
      if (replies_.empty() || closed_) continue;
      Reply r = std::move(replies_.front());
      replies_.pop_front();
      write_at(now_, std::move(r.first));
      write_at(now_ + r.pause_ms, std::move(r.rest));
      if (r.close_after) close_at(now_ + r.pause_ms);
    }
  }

  int client_ = -1;
  int peer_ = -1;
  int64_t now_ = 0;
  std::multimap<int64_t, std::string> timed_;
  std::string out_;
  std::string written_;
  std::string received_;
  size_t scanned_ = 0;
  std::deque<Reply> replies_;
  int64_t close_ms_ = INT64_MAX;
  bool closed_ = false;
};

}  // namespace fuzz_support
