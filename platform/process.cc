#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace plat {

// Exit code reported when the program could not be started or did not end by itself.
constexpr int kCannotStart = 255;

int spawn_wait(const std::vector<std::string>& argv) {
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
  pid_t pid;
  const int started = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (started != 0) return kCannotStart;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  if (!WIFEXITED(status)) return kCannotStart;
  return WEXITSTATUS(status) & 0xFF;
}

long process_id() { return static_cast<long>(getpid()); }

}  // namespace plat
