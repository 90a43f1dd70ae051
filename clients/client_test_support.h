// What the clients' tests share: a scripted server on loopback that acts at points of a
// VirtualClock's time (so "two seconds later" happens without anyone sleeping), captured
// output streams, and running a program's main function with an argument list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace clients_test {

// Listens on 127.0.0.1 (any free port). The client's connection is taken from the backlog at
// the first step that is due; each step runs once, in order, when the clock's time since the
// peer was made reaches its at_ms. A send returns only once the client's side has the bytes,
// a close once the client's side has seen the end, so what the client looks at next is sure.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(plat::VirtualClock* clock);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::string address() const;  // "127.0.0.1:port"
  ScriptedPeer& send_at(int64_t at_ms, std::string bytes);
  ScriptedPeer& close_at(int64_t at_ms);

 private:
  struct Step {
    int64_t at_ms;
    bool close;
    std::string bytes;
  };
  void on_time(int64_t now_ms);
  bool take_connection();

  plat::VirtualClock* clock_;
  int64_t start_ms_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int port_ = 0;
  std::vector<Step> steps_;
  size_t next_ = 0;
};

// Two in-memory streams standing in for standard output and standard error.
class Streams {
 public:
  Streams();
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;
  FILE* out() { return out_; }
  FILE* err() { return err_; }
  std::string out_text();
  std::string err_text();

 private:
  FILE* out_;
  FILE* err_;
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  size_t out_len_ = 0;
  size_t err_len_ = 0;
};

// argv for a main function: the program name, then args.
class Argv {
 public:
  Argv(const char* program, const std::vector<std::string>& args);
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> ptrs_;
};

// A host name that cannot resolve and that the resolver rejects without asking any name
// server (a label longer than 63 characters), so the test stays on this machine.
std::string unresolvable_host();

// A loopback address with nothing listening on it.
std::string refused_address();

// Runs fn in a forked child whose limit of open files leaves no descriptor free, so creating
// a socket fails; out is the child's standard output. Returns the child's exit code (128 + a
// signal) and what it wrote to out (via *out_text).
int run_without_descriptors(int (*fn)(FILE* out), std::string* out_text);

}  // namespace clients_test
