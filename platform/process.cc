#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"

extern char** environ;

namespace plat {

// Exit code reported when the program could not be started or did not end by itself.
constexpr int kCannotStart = 255;
// How often a program with a time limit is looked at.
constexpr int kTimeLimitStepMs = 20;

int spawn_wait(const std::vector<std::string>& argv) { return spawn_wait_input(argv, -1); }

int spawn_wait_input(const std::vector<std::string>& argv, int input_fd, int time_limit_ms) {
  if (argv.empty() || argv[0].empty()) return kCannotStart;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // What this program has said so far comes before what the child says.
  fflush(stdout);
  fflush(stderr);
  // The child starts with the signals as a fresh program expects them, whatever this one
  // ignores or blocks for itself (a broken pipe, a file size limit, the keyboard's signals).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // dup2 onto 0 clears close-on-exec, so the child gets the descriptor though ours is kept
  // from started programs.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  pid_t pid;
  const int started = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (started != 0) return kCannotStart;
  int status = 0;
  if (time_limit_ms > 0) {
    const int64_t start = clock().monotonic_ms();
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return kCannotStart;
      if (clock().monotonic_ms() - start >= time_limit_ms) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return kCannotStart;
      }
      clock().sleep_ms(kTimeLimitStepMs);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kCannotStart;
    }
  }
  if (!WIFEXITED(status)) return kCannotStart;
  return WEXITSTATUS(status) & 0xFF;
}

std::string find_program(std::string_view program) {
  const char* path = getenv("PATH");
  if (path == nullptr || program.empty() || program.find_first_of("/\\") != std::string_view::npos)
    return std::string();
  std::string_view dirs = path;
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = resolve(dir + "/" + std::string(program));
    if (is_executable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    dirs.remove_prefix(colon + 1);
  }
}

std::string own_executable() {
  // The kernel's link names the file itself, whatever name or PATH entry started the program.
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

long process_id() { return static_cast<long>(getpid()); }

}  // namespace plat
