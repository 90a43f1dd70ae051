#include "platform/replacing_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"

namespace plat {
namespace {

constexpr size_t kBufferSize = 65536;
constexpr int kNameTries = 100;

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_whole(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Opens a fresh ".~<pid>-w<n>.tmp" in dir (or links the unnamed file link_from there, when it
// is not -1); its path goes to *name. -1 with errno when no name could be taken.
int create_named_temp(const std::string& dir, std::string* name, int link_from = -1) {
  static unsigned serial = 0;
  const std::string stem = dir + "/.~" + std::to_string(getpid()) + "-w";
  for (int i = 0; i < kNameTries; ++i) {
    const std::string candidate = stem + std::to_string(++serial) + ".tmp";
    int fd = link_from;
    if (link_from < 0) {
      fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else if (linkat(AT_FDCWD, fd_link(link_from).c_str(), AT_FDCWD, candidate.c_str(),
                      AT_SYMLINK_FOLLOW) != 0) {
      fd = -1;
    }
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string_view dos_path) : target_(resolve(dos_path)) {
  if (target_.empty()) {
    fail(ENOENT);
    return;
  }
  // A file without a name until the commit: a run killed halfway through a rewrite that takes
  // hours (a listing over a slow link) leaves nothing behind. It is named through /proc at the
  // commit; where either is missing, a named temporary file does the same job.
  fd_ = open(directory_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ >= 0 && access(fd_link(fd_).c_str(), F_OK) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) fd_ = create_named_temp(directory_of(target_), &temp_);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  buffer_ = std::make_unique<char[]>(kBufferSize);
}

ReplacingFile::ReplacingFile(std::string_view dos_path, std::string_view temp_dos_path)
    : target_(resolve(dos_path)) {
  const std::string temp = resolve(temp_dos_path);
  if (target_.empty() || temp.empty()) {
    fail(ENOENT);
    return;
  }
  // Without waiting: a FIFO of that name must not hold the writer until somebody reads it.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // Locked, and still the file of that name (not one a writer that held the lock before has
  // just renamed onto its target): only then is it emptied and ours.
  struct stat held {};
  struct stat named {};
  int e = 0;
  if (fstat(fd, &held) != 0) {
    e = errno;
  } else if (!S_ISREG(held.st_mode)) {
    e = S_ISDIR(held.st_mode) ? EISDIR : EINVAL;
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    e = (errno == EWOULDBLOCK) ? EACCES : errno;
  } else if (stat(temp.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
             named.st_ino != held.st_ino) {
    e = EACCES;
  } else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    e = errno;
  }
  if (e != 0) {
    close(fd);
    error_ = e;
    return;
  }
  fd_ = fd;
  temp_ = temp;
  named_ = true;
  buffer_ = std::make_unique<char[]>(kBufferSize);
}

ReplacingFile::~ReplacingFile() { fail(error_ != 0 ? error_ : ECANCELED); }

void ReplacingFile::fail(int e) {
  if (error_ == 0) error_ = e;
  // The name goes before the descriptor, whose lock keeps another writer of a fixed name off
  // the file until then.
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ReplacingFile::flush() {
  if (!ok()) return false;
  if (buffered_ > 0 && !write_whole(fd_, buffer_.get(), buffered_)) {
    fail(errno);
    return false;
  }
  buffered_ = 0;
  return true;
}

bool ReplacingFile::write(std::string_view bytes) {
  if (!ok()) return false;
  if (buffered_ + bytes.size() > kBufferSize) {
    if (!flush()) return false;
    if (bytes.size() >= kBufferSize) {
      if (write_whole(fd_, bytes.data(), bytes.size())) return true;
      fail(errno);
      return false;
    }
  }
  memcpy(buffer_.get() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return true;
}

bool ReplacingFile::write_file_of(std::string_view dos_path) {
  if (!ok()) return false;
  const int in = open(resolve(dos_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0 && errno == ENOENT) return true;
  if (in < 0) {
    // Going on would replace the old file without its content.
    fail(errno);
    return false;
  }
  char chunk[kBufferSize];
  bool good = true;
  for (;;) {
    const ssize_t r = read(in, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      fail(errno);
      good = false;
    }
    if (r <= 0) break;
    if (!write(std::string_view(chunk, static_cast<size_t>(r)))) {
      good = false;
      break;
    }
  }
  close(in);
  return good;
}

bool ReplacingFile::commit(Durability durability) {
  if (!flush()) return false;
  // The new file keeps the old one's permissions; a first one gets what the umask allows.
  struct stat old;
  if (stat(target_.c_str(), &old) == 0 && fchmod(fd_, old.st_mode & 07777) != 0) {
    fail(errno);
    return false;
  }
  const bool durable = durability == Durability::kDurable;
  if (durable && fsync(fd_) != 0) {
    fail(errno);
    return false;
  }
  if (named_) {
    // Renamed while its lock is held: a writer waiting for the name gets a new file.
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      fail(errno);
      return false;
    }
    temp_.clear();
    (void)close(fd_);  // the new file is in place: nothing is left to undo
    fd_ = -1;
  } else {
    // The unnamed file gets its temporary name only now, just before the rename.
    if (temp_.empty() && create_named_temp(directory_of(target_), &temp_, fd_) < 0) {
      fail(errno);
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
      fail(errno);
      return false;
    }
    temp_.clear();
  }
  if (!durable) return true;
  // The new name must survive a crash as well as the new bytes.
  const int dir = open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace plat
