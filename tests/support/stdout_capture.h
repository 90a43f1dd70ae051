// For tests: catches what the code under test writes to standard output (descriptor 1, where
// plat::console_write goes) in a temporary file, as a redirected run of a program would.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    saved_ = dup(1);
    char name[] = "/tmp/orvn-stdout-XXXXXX";
    file_ = mkstemp(name);
    unlink(name);
    dup2(file_, 1);
  }
  ~StdoutCapture() {
    restore();
    if (file_ >= 0) close(file_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written so far; standard output is restored.
  std::string take() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  int file_ = -1;
};
