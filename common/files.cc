#include "common/files.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// The retry rhythm shared by the BBS and the whole suite: a first pause, then up to 99 more
// attempts while the file stays locked.
constexpr int kRetryPauseMs = 10;
constexpr int kRetryLimit = 100;

// A command line is split into the program and at most this many arguments (the original's
// list of 30 entries, the closing null included); a longer list is refused, not cut.
constexpr size_t kMaxCommandArguments = 28;

bool asks_write(int flags) {
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_root(std::string_view path) {
  return path.size() == 3 && path[1] == ':' && is_separator(path[2]);
}

// The open with its retries: a missing file fails at once; otherwise, after a first pause,
// up to 99 more attempts while the file stays locked, odd steps pausing kRetryPauseMs and even
// steps even_step_ms (0 only gives up the time slice).
int open_with_retries(std::string_view path, int flags, int perm, plat::Share share,
                      int even_step_ms) {
  int fd = plat::open_shared(path, flags, perm, share);
  if (fd >= 0) return fd;
  int error = errno;
  if (!plat::exists(path)) {
    errno = error;
    return -1;
  }
  plat::clock().sleep_ms(kRetryPauseMs);
  fd = plat::open_shared(path, flags, perm, share);
  if (fd >= 0) return fd;
  error = errno;
  for (int counter = 1; error == EACCES && counter < kRetryLimit; ++counter) {
    plat::clock().sleep_ms(counter % 2 == 1 ? kRetryPauseMs : even_step_ms);
    fd = plat::open_shared(path, flags, perm, share);
    if (fd >= 0) return fd;
    error = errno;
  }
  errno = error;
  return -1;
}

}  // namespace

int open_retry(std::string_view path, int flags, int perm) {
  const plat::Share share =
      (asks_write(flags) || (perm & kPermWrite)) ? plat::Share::kExclusive : plat::Share::kDenyWrite;
  // Descriptors wait about half a second in all.
  return open_with_retries(path, flags, perm, share, 0);
}

int open_file(std::string_view path, int flags) {
  int perm = 0;
  if (asks_write(flags)) perm = kPermWrite;
  if ((flags & O_ACCMODE) == O_RDWR) perm |= kPermRead;
  return open_retry(path, flags, perm);
}

FILE* fopen_retry(std::string_view path, const char* mode) {
  const std::string_view m = mode ? mode : "";
  const auto has = [&m](char c) { return m.find(c) != std::string_view::npos; };
  int flags;
  plat::Share share;
  if (has('w')) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
    share = plat::Share::kDenyRead;
  } else if (has('a')) {
    // No O_APPEND: the position is moved to the end once, below.
    flags = O_RDWR | O_CREAT;
    share = plat::Share::kDenyRead;
  } else {
    flags = O_RDONLY;
    share = plat::Share::kDenyWrite;
  }
  if (has('b')) flags |= kOpenBinary;
  if (has('+')) {
    flags = (flags & ~O_ACCMODE) | O_RDWR;
    share = plat::Share::kDenyRead;
  }
  // Streams pause on every step: about a second in all.
  const int fd = open_with_retries(path, flags, kPermRead | kPermWrite, share, kRetryPauseMs);
  if (fd < 0) return nullptr;
  if (has('a')) plat::seek_fd(fd, 0, SEEK_END);
  FILE* stream = plat::stream_from_fd(fd, mode ? mode : "r");
  if (stream == nullptr) {
    const int error = errno;
    plat::close_fd(fd);
    errno = error;
  }
  return stream;
}

int open_append_retry(std::string_view path) {
  const int fd = open_with_retries(path, O_RDWR | O_CREAT, kPermRead | kPermWrite,
                                   plat::Share::kDenyRead, kRetryPauseMs);
  if (fd >= 0) plat::seek_fd(fd, 0, SEEK_END);
  return fd;
}

int fd_close(int fd) {
  if (fd != kNoHandle) plat::close_fd(fd);
  return kNoHandle;
}

int64_t fd_seek(int fd, int64_t offset, int origin) {
  if (fd == -1) return -1;
  return plat::seek_fd(fd, offset, origin);
}

int64_t fd_read(int fd, void* buffer, size_t count) {
  if (fd == -1) return -1;
  return plat::fd_read_mode(fd, buffer, count);
}

int64_t fd_write(int fd, const void* buffer, size_t count) {
  if (fd == -1) return -1;
  return plat::fd_write_mode(fd, buffer, count);
}

int64_t fd_read_full(int fd, void* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const int64_t n = fd_read(fd, static_cast<uint8_t*>(buffer) + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(got);
}

size_t stream_write(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream == nullptr) return 0;
  return fwrite(buffer, size, count, stream);
}

FILE* fopen_regular(std::string_view path, const char* mode) {
  const std::string_view m = mode ? mode : "";
  const int flags =
      O_RDONLY | O_NONBLOCK | (m.find('b') != std::string_view::npos ? kOpenBinary : 0);
  const int fd = open_with_retries(path, flags, kPermRead | kPermWrite, plat::Share::kDenyWrite,
                                   kRetryPauseMs);
  if (fd < 0) return nullptr;
  FILE* stream =
      plat::fd_info(fd).is_regular ? plat::stream_from_fd(fd, mode ? mode : "r") : nullptr;
  if (stream == nullptr) {
    const int error = plat::fd_info(fd).is_regular ? errno : EINVAL;
    plat::close_fd(fd);
    errno = error;
  }
  return stream;
}

int open_regular(std::string_view path, int flags) {
  const int fd = open_file(path, flags | O_NONBLOCK);
  if (fd < 0 || plat::fd_info(fd).is_regular) return fd;
  plat::close_fd(fd);
  errno = EINVAL;
  return -1;
}

bool file_exists(std::string_view path) { return plat::exists(path); }

bool copy_file_new(std::string_view source, std::string_view target) {
  return plat::copy_new(source, target);
}

bool touch_file(std::string_view path) { return plat::touch(path); }

bool read_text_line(FILE* f, std::string* line) {
  line->clear();
  int c = fgetc(f);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = fgetc(f)) line->push_back(static_cast<char>(c));
  return true;
}

long count_lines(std::string_view path) {
  const std::string name(path);
  FILE* f = fopen_retry(name, "rt");
  if (f == nullptr) {
    net_print("\n \xFE Cannot open %s", name.c_str());
    return 0;
  }
  long lines = 0;
  for (int c = fgetc(f); c != EOF; c = fgetc(f)) {
    if (c == '\n') ++lines;
  }
  fclose(f);
  return lines;
}

void change_dir(std::string_view path) {
  std::string dir(path);
  if (dir.size() > 1 && is_separator(dir.back()) && !is_drive_root(dir)) dir.pop_back();
  // A bare drive means that drive's root.
  if (dir.size() == 2 && dir[1] == ':') dir += '\\';
  if (dir.empty()) return;
  // Reported by nobody: callers check with file_exists where it matters.
  (void)plat::set_current_dir(dir);
}

std::string get_dir(bool add_separator) {
  std::string dir = plat::current_dir();
  if (dir.empty()) dir = "/";
  if (add_separator && !plat::ends_with_separator(dir)) dir += '/';
  return dir;
}

std::string full_path(std::string_view path, std::string_view base) {
  // A drive with its root is taken as it stands. Any other path, a Linux one from "/" too,
  // is looked up, so a directory that does not exist gives the base as it always has.
  if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return std::string(path);
  change_dir(base);
  change_dir(path);
  std::string result = get_dir(false);
  if (plat::ends_with_separator(path) && !plat::ends_with_separator(result)) result += '/';
  change_dir(base);
  return result;
}

int run_command(std::string_view command_line) {
  if (command_line.empty()) return 255;
  // Every blank after the first character ends an entry, so two blanks give an empty
  // argument, as the archive programs' command lines in CONFIG.DAT have always been read.
  std::vector<std::string> argv(1, std::string(1, command_line[0]));
  for (size_t i = 1; i < command_line.size(); ++i) {
    if (command_line[i] == ' ')
      argv.emplace_back();
    else
      argv.back() += command_line[i];
  }
  if (argv.size() - 1 > kMaxCommandArguments) {
    net_log(1, "\n ! Too many arguments (more than %zu) in '%.*s'", kMaxCommandArguments,
            static_cast<int>(command_line.size()), command_line.data());
    return 255;
  }
  std::string& program = argv[0];
  if (program.find('\\') != std::string::npos || (program.size() >= 2 && program[1] == ':')) {
    program = plat::resolve(program);
  } else if (program.find('/') == std::string::npos) {
    // The name is tried first in the current directory, then along PATH, without regard to
    // case either way, as every program name from CONFIG.DAT is.
    if (const std::string here = plat::resolve(program); plat::is_executable(here)) {
      program = "./" + here;
    } else if (std::string found = plat::find_program(program); !found.empty()) {
      program = std::move(found);
    }
  }
  return plat::spawn_wait(argv);
}
