// What tests share: throw-away directories, running a built program as the network driver
// would (arguments, environment, working directory, no terminal), and file helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

struct RunOptions {
  std::string cwd;                                        // empty: inherit
  std::vector<std::pair<std::string, std::string>> env;   // set (empty value: unset)
  std::string stdin_text;                                 // fed through a pipe, then closed
  int timeout_seconds = 60;                               // killed (SIGKILL) after this
  int64_t file_size_limit = 0;  // bytes a file may grow to (RLIMIT_FSIZE, a full disk); 0: none
};

// What a body run in a forked child did. For what must not touch the test process itself: a
// file size limit, a fault, a signal's action.
struct ChildResult {
  int exit_code = -1;  // the body's return value; 128 + signal when a signal ended the child
  std::string out;     // what the child wrote to standard output
};
ChildResult in_child(const std::function<int()>& body);
// The same in a child whose files may grow to file_size_limit bytes (RLIMIT_FSIZE, a full
// disk), set before the body runs; a limit that cannot be set ends the child with 127.
ChildResult in_child(int64_t file_size_limit, const std::function<int()>& body);

// Runs a program of build/bin by name ("gate") or any path.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});
// The path of a built program.
std::string bin(std::string_view name);

std::string read_file(const std::string& path);
// A text as NEWS.LOG (a DOS text file) holds it: every line end written as CR LF.
std::string as_logged(std::string_view text);
bool write_file(const std::string& path, std::string_view content);
bool exists(const std::string& path);
// A file's modification time in seconds; -1 when it is not there.
int64_t mtime(const std::string& path);
// Sets a file's access and modification times to t seconds; false when it cannot.
bool set_mtime(const std::string& path, int64_t t);
void make_dirs(const std::string& path);
// A symbolic link at link naming target; false when it cannot be made.
bool make_link(const std::string& target, const std::string& link);
// Names in a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

// True when running as root (peers that need installing or a service user are available).
bool is_root();
// True when CI=true: a missing peer is then a failure, not a skip.
bool in_ci();
// A free loopback TCP port (bound and released; good for a server started right after).
int free_port();
// A loopback TCP port that refuses connections for as long as the test process runs: it stays
// bound (never listening), so no server of a test running alongside can be given it.
int refusing_port();
// Real milliseconds from a monotonic clock, for the bounds of the few real waits tests make (a
// peer starting or stopping, bytes crossing loopback): the suite's clock may be a virtual one.
int64_t real_ms();

}  // namespace testing_support

// Skips the test when a peer program is missing, fails it in CI.
#define REQUIRE_PEER(program)                                                             \
  do {                                                                                    \
    if (!::testing_support::have_program(program)) {                                      \
      if (::testing_support::in_ci()) FAIL() << "missing peer in CI: " << (program);      \
      GTEST_SKIP() << "peer not installed: " << (program);                                \
    }                                                                                     \
  } while (0)

namespace testing_support {
bool have_program(const std::string& name);
}
