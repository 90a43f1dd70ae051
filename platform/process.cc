#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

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
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return kCannotStart;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  if (!WIFEXITED(status)) return kCannotStart;
  return WEXITSTATUS(status) & 0xFF;
}

}  // namespace plat
