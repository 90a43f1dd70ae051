// A private INN news server for tests: innd and its reader nnrpd, run as the news user on
// loopback ports of their own, with every file (configuration, active file, history, spool,
// logs) in a throw-away directory. Nothing of the system's INN is used but its programs, so
// any number of test processes can each run one at the same time.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/support.h"

namespace inn {

struct Options {
  // Readers must log in with AUTHINFO (user and password below) before any command.
  bool require_auth = false;
  std::string user = "reader";
  std::string password = "readerpass";
};

// Empty when a private server can be run here; otherwise why not (not root, INN missing).
std::string unavailable_reason();

class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Lays out the directory, starts innd and nnrpd and waits (at most a few seconds) until
  // both answer. False with *error set when that fails; whatever was started is stopped.
  bool start(const Options& options, std::string* error);
  // Stops nnrpd by its process id and innd with "ctlinnd shutdown", removes the directory.
  void stop();

  // The reader's address, a NEWSHOST value.
  std::string host() const;
  const std::string& dir() const { return dir_; }

  // ctlinnd newgroup NAME y.
  bool newgroup(const std::string& name, std::string* error);
  // Posts one article through nnrpd (logging in when readers must). body lines end in "\n".
  bool post(const std::string& group, const std::string& subject, const std::string& body,
            std::string* error);
  // Posts an article given whole: header lines, an empty line and the text, lines ending in
  // "\n" (dots are doubled here).
  bool post_article(const std::string& article, std::string* error);

 private:
  bool ctlinnd(const std::string& args, std::string* output);

  Options options_;
  std::string dir_;
  pid_t innd_ = -1;
  pid_t nnrpd_ = -1;
  int innd_port_ = 0;
  int reader_port_ = 0;
};

}  // namespace inn

// Starts server with options in a test: skipped when a private INN cannot run here (failed in
// CI), failed when it does not come up.
#define START_INN(server, options)                                               \
  REQUIRE_PEER("innd");                                                          \
  do {                                                                           \
    const std::string why = inn::unavailable_reason();                           \
    if (!why.empty()) {                                                          \
      if (testing_support::in_ci()) FAIL() << why;                               \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
    std::string error;                                                           \
    ASSERT_TRUE((server).start((options), &error)) << error;                     \
  } while (0)
