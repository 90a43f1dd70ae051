/*
 * Supplies the system work tests lean on: scratch directories, child processes with captured
 * output, file helpers, loopback ports and a clock. Two launchers follow the same path of pipe,
 * fork, read to end of file, then reap. One runs a function in the child and captures standard
 * output; the other executes a program, feeds it input and reads two streams under a monotonic
 * deadline. Both leave the exit code at -1 when a pipe or the fork fails.
 */
#include "tests/support/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/orvn-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
  // terminating NUL.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  // In this process, without a shell and rm for every scope; what cannot be removed stays.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string bin(std::string_view name) { return std::string(ORVN_BIN_DIR) + "/" + std::string(name); }

namespace {

// Does one read per call, so the caller can poll both streams in turn. End of file or a real error
// clears *open; EINTR and EAGAIN leave it set for another try.
void drain(int fd, std::string* into, bool* open) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

// In a child: RLIMIT_FSIZE to limit bytes (0: no file may grow); false when it cannot be set.
bool set_file_size_limit(int64_t limit) {
  const struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

}  // namespace

ChildResult in_child(const std::function<int()>& body) { return in_child(-1, body); }

// A negative file_size_limit (the overload without one) leaves the limit as it is.
ChildResult in_child(int64_t file_size_limit, const std::function<int()>& body) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  fflush(nullptr);  // nothing of the parent's buffers is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (file_size_limit >= 0 && !set_file_size_limit(file_size_limit)) _exit(127);
    const int code = body();
    fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the test process. It
    // does not flush stdio either, hence the fflush before it.
    _exit(code);
  }
  // While the parent holds a write end, read would never report end of file and the loop below
  // would not finish.
  close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0)
      result.out.append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  RunResult result;
  const std::string path = program.find('/') == std::string::npos ? bin(program) : program;
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) return result;
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // The child leads its own process group, so that kill(-pid) at the deadline also reaches
    // processes it started that stayed in the group.
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The originals go once they are duplicated onto 0, 1 and 2. A child still holding in_pipe[1]
    // would never see the end of its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.file_size_limit > 0 && !set_file_size_limit(options.file_size_limit)) _exit(127);
    for (const auto& [k, v] : options.env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A program that exits without reading its input then makes write fail, which ends the loop
  // below, instead of a signal ending the test process. The setting stays in force after this call
  // returns.
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty()) {
    size_t off = 0;
    while (off < options.stdin_text.size()) {
      ssize_t n = write(in_pipe[1], options.stdin_text.data() + off, options.stdin_text.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  close(in_pipe[1]);
  bool out_open = true, err_open = true;
  const int64_t deadline = real_ms() + static_cast<int64_t>(options.timeout_seconds) * 1000;
  bool killed = false;
  while (out_open || err_open) {
    struct pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int left = static_cast<int>(std::max<int64_t>(0, deadline - real_ms()));
    // Waits for the time left but at most 200 ms: with 1500 ms left it polls for 200, with 50 left
    // for 50, and past the deadline for 0.
    int r = poll(p, 2, std::min(left, 200));
    if (r > 0) {
      if (out_open && (p[0].revents & (POLLIN | POLLHUP))) drain(out_pipe[0], &result.out, &out_open);
      if (err_open && (p[1].revents & (POLLIN | POLLHUP))) drain(err_pipe[0], &result.err, &err_open);
    }
    // The kill is sent once and the loop goes on until both pipes close, so output written before
    // the deadline is still collected.
    if (!killed && real_ms() >= deadline) {
      kill(-pid, SIGKILL);
      killed = true;
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  return result;
}

std::string as_logged(std::string_view text) {
  std::string out;
  // Expects bare LF: "a\nb" becomes "a\r\nb", but a text that already has CR LF would get a second
  // CR.
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use exists()
// to tell them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

bool exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as absent.
  return stat(path.c_str(), &st) == 0;
}

int64_t mtime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool set_mtime(const std::string& path, int64_t t) {
  const struct timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool make_link(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

void make_dirs(const std::string& path) {
  // Creates each prefix that ends at a slash, then the whole path: "a/b" makes "a" at i = 1 and
  // "a/b" at i = 3. Starting at 1 skips the empty prefix of an absolute path. The result of mkdir
  // is ignored, so directories that already exist do no harm.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int64_t real_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_root() { return geteuid() == 0; }

bool in_ci() {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose an unused port, which getsockname then reads back.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

int refusing_port() {
  // The initializer runs once, so every call returns the same port. Its descriptor is deliberately
  // left open to keep the port bound, and SOCK_CLOEXEC keeps programs started by exec from
  // inheriting it.
  static const int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // open to the end
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      abort();
    return static_cast<int>(ntohs(a.sin_port));
  }();
  return port;
}

bool have_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin:/usr/lib/news/bin";
  size_t start = 0;
  // For "a:b" the parts start at 0 and 2; the last one sets start to 4, past the size of 3, which
  // ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace testing_support
