#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/path.h"
#include "platform/replacing_file.h"

namespace plat {
namespace {

constexpr char kCtrlZ = 0x1A;
// Chunk of converted text written per write(2) call, and the read-ahead of a text stream.
constexpr size_t kChunk = 16384;
// Attempts at creating a file whose name someone else takes and drops in between.
constexpr int kCreateAttempts = 8;

// What a descriptor from open_shared carries beside the kernel's state. Bytes read ahead on a
// descriptor that cannot seek back (a pipe) wait in pending for the next read.
struct FdState {
  bool binary = false;
  std::string pending;
};

// Never destroyed: descriptors and streams may still be closed by exit handlers.
std::unordered_map<int, FdState>& fd_states() {
  static auto* states = new std::unordered_map<int, FdState>;
  return *states;
}

FdState* state_of(int fd) {
  auto it = fd_states().find(fd);
  return it == fd_states().end() ? nullptr : &it->second;
}

int64_t read_full(int fd, void* buf, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes all n bytes unless the system refuses; the count that reached the file, -1 when
// nothing did and there was an error.
int64_t write_all(int fd, const char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<int64_t>(done);
}

// Text-mode write of caller bytes: returns the count of caller bytes whose disk form was
// written whole, -1 when none could be written. *disk_written gets the disk bytes.
int64_t write_text(int fd, const char* src, size_t n, int64_t* disk_written) {
  char out[2 * kChunk];
  size_t consumed = 0;
  int64_t disk = 0;
  while (consumed < n) {
    size_t take = 0, len = 0;
    while (consumed + take < n && take < kChunk) {
      const char c = src[consumed + take++];
      if (c == '\n') out[len++] = '\r';
      out[len++] = c;
    }
    const int64_t w = write_all(fd, out, len);
    if (w < 0) {
      if (disk_written) *disk_written = disk;
      return consumed > 0 ? static_cast<int64_t>(consumed) : -1;
    }
    disk += w;
    if (static_cast<size_t>(w) < len) {
      // Count the caller bytes that made it whole; a lone "\r" of a split pair is cut off.
      size_t d = 0;
      for (const size_t chunk_start = consumed; consumed < chunk_start + take; ++consumed) {
        const size_t need = src[consumed] == '\n' ? 2 : 1;
        if (d + need > static_cast<size_t>(w)) break;
        d += need;
      }
      if (d < static_cast<size_t>(w)) {
        // Step back over the "\r" of a pair cut in two, so the caller's retry of the "\n"
        // writes the whole pair in its place. (Nothing is truncated: the write may be in the
        // middle of a file.)
        lseek(fd, static_cast<off_t>(d) - w, SEEK_CUR);
        disk -= w - static_cast<int64_t>(d);
      }
      if (disk_written) *disk_written = disk;
      return static_cast<int64_t>(consumed);
    }
    consumed += take;
  }
  if (disk_written) *disk_written = disk;
  return static_cast<int64_t>(consumed);
}

// Converts raw text bytes in place: "\r\n" -> "\n", stops before 0x1A. Returns the converted
// length; *used gets the raw bytes consumed, *stopped whether 0x1A was met. A "\r" as the very
// last byte is left unconsumed (the caller decides with the next byte).
size_t convert_in(char* p, size_t n, size_t* used, bool* stopped) {
  size_t out = 0, i = 0;
  *stopped = false;
  while (i < n) {
    const char c = p[i];
    if (c == kCtrlZ) {
      *stopped = true;
      break;
    }
    if (c == '\r') {
      if (i + 1 == n) break;
      if (p[i + 1] == '\n') {
        p[out++] = '\n';
        i += 2;
        continue;
      }
    }
    p[out++] = c;
    ++i;
  }
  *used = i;
  return out;
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Text read on a descriptor. Read-ahead is undone with lseek on files, so the descriptor's
// position stays the disk offset of the next unread byte; a pipe keeps it in pending.
int64_t read_text(int fd, FdState* st, char* buf, size_t n) {
  if (n == 0) return 0;
  const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  // Only a file is read again to fill the room the conversion freed: from a pipe or terminal
  // what came is all there is for now, and a second read would block for more.
  const bool refill = seekable && is_regular(fd);
  size_t out = 0;
  while (out < n) {
    size_t have = 0;
    const size_t want = n - out;
    if (!st->pending.empty()) {
      have = std::min(want, st->pending.size());
      memcpy(buf + out, st->pending.data(), have);
      st->pending.erase(0, have);
    } else {
      const int64_t r = read_full(fd, buf + out, want);
      if (r < 0) return out > 0 ? static_cast<int64_t>(out) : -1;
      have = static_cast<size_t>(r);
    }
    if (have == 0) break;
    size_t used;
    bool stopped;
    const size_t conv = convert_in(buf + out, have, &used, &stopped);
    if (stopped) {
      // Leave the position on the 0x1A, so every later read sees the end again.
      if (seekable)
        lseek(fd, static_cast<off_t>(used) - static_cast<off_t>(have), SEEK_CUR);
      else
        st->pending.insert(0, buf + out + used, have - used);
      return static_cast<int64_t>(out + conv);
    }
    if (used < have) {
      // A "\r" at the end: look at the next byte to see whether it ends a line.
      char next;
      const int64_t r = st->pending.empty() ? read_full(fd, &next, 1)
                                            : (next = st->pending[0], st->pending.erase(0, 1), 1);
      if (r == 1 && next == '\n') {
        buf[out + conv] = '\n';
      } else {
        buf[out + conv] = '\r';
        if (r == 1) {
          if (seekable)
            lseek(fd, -1, SEEK_CUR);
          else
            st->pending.insert(0, 1, next);
        }
      }
      out += conv + 1;
    } else {
      out += conv;
    }
    if (have < want || !refill) break;
  }
  return static_cast<int64_t>(out);
}

// ---- streams ------------------------------------------------------------------------------

// The state behind a stream from stream_from_fd. The C library buffers the stream and, for
// ftell and for its own seeks, counts one file byte per byte in its buffer. That holds in
// binary mode; in text mode the cookie makes it hold:
// - a read into the library's buffer hands over one character at a time, so at most one
//   character (of a known width on disk: 1, or 2 for "\r\n") is ever unread in that buffer;
//   reads straight into the caller's memory (large freads) take as much as there is;
// - unflushed writes in the buffer are counted with their "\n" as two disk bytes when the
//   library asks where it is.
// - an fseek to an absolute offset makes the library seek to the start of its buffer's block
//   and read up to the offset, counting one byte per character; a text read would land it a
//   byte late for every "\r\n" it passed. That read is given nothing, so the library seeks the
//   rest from the block start, in disk bytes.
// The fields of the library's FILE used for this are the public members of glibc's struct.
struct Cookie {
  int fd = -1;
  bool binary = false;
  bool append = false;
  bool at_z = false;        // a text read met 0x1A at pos
  int last_width = 1;       // disk bytes of the last character handed to the library's buffer
  int64_t pos = 0;          // disk offset of the next byte to read from or write to the file
  std::vector<char> ahead;  // raw bytes read ahead, the one at ahead_at being at disk offset pos
  size_t ahead_at = 0;
  bool after_set = false;     // the last call was a seek to an absolute offset
  bool skipped_fill = false;  // ... and the library's block read after it was given nothing
  FILE* file = nullptr;
  char lib_buffer[BUFSIZ];  // the C library's buffer
};

std::unordered_map<FILE*, Cookie*>& cookies() {
  static auto* map = new std::unordered_map<FILE*, Cookie*>;
  return *map;
}

// Drops read-ahead and puts the descriptor where the stream is.
bool settle(Cookie* c) {
  if (!c->ahead.empty()) {
    c->ahead.clear();
    c->ahead_at = 0;
    if (lseek(c->fd, static_cast<off_t>(c->pos), SEEK_SET) < 0) return false;
  }
  return true;
}

// Makes at least one more raw byte available in ahead; false at the end or on error.
bool fill(Cookie* c, bool* error) {
  if (c->ahead_at > 0) {
    c->ahead.erase(c->ahead.begin(), c->ahead.begin() + static_cast<ptrdiff_t>(c->ahead_at));
    c->ahead_at = 0;
  }
  const size_t old = c->ahead.size();
  c->ahead.resize(old + kChunk);
  const int64_t r = read_full(c->fd, c->ahead.data() + old, kChunk);
  if (r < 0) {
    c->ahead.resize(old);
    *error = true;
    return false;
  }
  c->ahead.resize(old + static_cast<size_t>(r));
  return r > 0;
}

// Whether this read is the library's block read in the middle of an fseek to an absolute
// offset (see Cookie): it comes straight after the seek to the block start, before the library
// has taken the new position (its offset is still unknown), and either asks for just the bytes
// up to the offset or finds the buffer as it was before the seek. A refill of the buffer asks
// for the whole buffer and has emptied it first, so it is never taken for one. After a write
// the library empties its buffer before the seek too; that block read looks like a refill and
// is served as one, so a seek right after writing may still land a byte late.
bool is_seek_block_read(const Cookie* c, const char* buf, size_t n, bool after_set) {
  const FILE* f = c->file;
  if (c->binary || !after_set || buf != f->_IO_buf_base || f->_offset != -1) return false;
  return n < static_cast<size_t>(f->_IO_buf_end - f->_IO_buf_base) ||
         f->_IO_read_base != f->_IO_read_end;
}

ssize_t cookie_read(void* cookie, char* buf, size_t n) {
  Cookie* c = static_cast<Cookie*>(cookie);
  const bool after_set = c->after_set;
  c->after_set = false;
  c->skipped_fill = false;
  if (n == 0) return 0;
  if (is_seek_block_read(c, buf, n, after_set)) {
    c->skipped_fill = true;  // the library now seeks the rest relative to the block start
    return 0;
  }
  bool error = false;
  if (c->binary) {
    if (c->ahead_at < c->ahead.size()) {
      const size_t k = std::min(n, c->ahead.size() - c->ahead_at);
      memcpy(buf, c->ahead.data() + c->ahead_at, k);
      c->ahead_at += k;
      c->pos += static_cast<int64_t>(k);
      return static_cast<ssize_t>(k);
    }
    c->ahead.clear();
    c->ahead_at = 0;
    const int64_t r = read_full(c->fd, buf, n);
    if (r < 0) return -1;
    c->pos += r;
    return static_cast<ssize_t>(r);
  }
  if (c->at_z) return 0;
  const size_t limit = (buf == c->file->_IO_buf_base) ? 1 : n;
  size_t out = 0;
  while (out < limit) {
    if (c->ahead_at >= c->ahead.size() && !fill(c, &error)) break;
    const char ch = c->ahead[c->ahead_at];
    if (ch == kCtrlZ) {
      c->at_z = true;
      break;
    }
    if (ch == '\r') {
      if (c->ahead_at + 1 >= c->ahead.size()) fill(c, &error);
      if (c->ahead_at + 1 < c->ahead.size() && c->ahead[c->ahead_at + 1] == '\n') {
        buf[out++] = '\n';
        c->ahead_at += 2;
        c->pos += 2;
        c->last_width = 2;
        continue;
      }
    }
    buf[out++] = ch;
    ++c->ahead_at;
    ++c->pos;
    c->last_width = 1;
  }
  if (out == 0 && error) return -1;
  return static_cast<ssize_t>(out);
}

ssize_t cookie_write(void* cookie, const char* buf, size_t n) {
  Cookie* c = static_cast<Cookie*>(cookie);
  c->after_set = false;
  c->skipped_fill = false;
  if (!settle(c)) return -1;
  c->at_z = false;
  int64_t disk = 0;
  int64_t done;
  if (c->binary) {
    done = write_all(c->fd, buf, n);
    disk = done < 0 ? 0 : done;
  } else {
    done = write_text(c->fd, buf, n, &disk);
  }
  if (c->append) {
    const off_t now = lseek(c->fd, 0, SEEK_CUR);
    if (now >= 0) c->pos = now;
  } else {
    c->pos += disk;
  }
  // The C library treats a short count as an error; report what was consumed.
  return done < 0 ? -1 : static_cast<ssize_t>(done);
}

bool move_to(Cookie* c, int64_t target) {
  if (target < 0) {
    errno = EINVAL;
    return false;
  }
  if (target != c->pos || !c->ahead.empty()) {
    c->ahead.clear();
    c->ahead_at = 0;
    if (lseek(c->fd, static_cast<off_t>(target), SEEK_SET) < 0) return false;
    c->pos = target;
  }
  c->at_z = false;
  return true;
}

// A relative seek or a position query from the C library on a text stream; see Cookie.
int text_seek_cur(Cookie* c, off64_t* offset) {
  FILE* f = c->file;
  const int64_t k = *offset;
  const bool pending = f->_IO_write_base != nullptr && f->_IO_write_ptr > f->_IO_write_base;
  if (pending) {
    // Where the unflushed bytes go: pos, or one character back when the library had one
    // unread character when it began writing.
    const int64_t base = f->_IO_write_base < f->_IO_read_end ? c->pos - c->last_width : c->pos;
    if (k != 0) {
      // The library moves back over the unread character before it writes.
      if (!move_to(c, base)) return -1;
      *offset = base;
      return 0;
    }
    // ftell: the library adds write_ptr - read_end to what it gets; the truth is base plus
    // the unflushed bytes with their line ends doubled.
    int64_t disk = 0;
    for (const char* p = f->_IO_write_base; p < f->_IO_write_ptr; ++p) disk += (*p == '\n') ? 2 : 1;
    *offset = base + disk - (f->_IO_write_ptr - f->_IO_read_end);
    return 0;
  }
  const int64_t unread = f->_IO_read_end != nullptr ? f->_IO_read_end - f->_IO_read_ptr : 0;
  const int64_t here = c->pos - (unread > 0 ? c->last_width : 0);  // disk offset of read_ptr
  if (k == 0) {
    // ftell: the library subtracts the unread count from what it gets.
    *offset = here + unread;
    return 0;
  }
  const int64_t target = here + k + unread;
  if (!move_to(c, target)) return -1;
  *offset = target;
  return 0;
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
  Cookie* c = static_cast<Cookie*>(cookie);
  const bool skipped_fill = c->skipped_fill;
  c->skipped_fill = false;
  c->after_set = whence == SEEK_SET;
  int64_t target;
  if (whence == SEEK_CUR && skipped_fill) {
    target = c->pos + *offset;  // the rest of an absolute seek, from the block start
  } else if (whence == SEEK_CUR) {
    if (!c->binary) return text_seek_cur(c, offset);
    if (*offset == 0) {
      *offset = c->pos;
      return 0;
    }
    target = c->pos + *offset;
  } else if (whence == SEEK_SET) {
    target = *offset;
  } else {
    struct stat st;
    if (fstat(c->fd, &st) != 0) return -1;
    target = static_cast<int64_t>(st.st_size) + *offset;
  }
  if (!move_to(c, target)) return -1;
  *offset = c->pos;
  return 0;
}

int cookie_close(void* cookie) {
  Cookie* c = static_cast<Cookie*>(cookie);
  cookies().erase(c->file);
  const int r = close(c->fd);
  delete c;
  return r;
}

// The DOS read-only attribute: no owner write bit. Root would be let in by the kernel, so
// the check is made here for everyone.
bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

}  // namespace

namespace {

std::string in_folder_as_spelled(std::string_view path);

int open_resolved(const std::string& path, int flags, int perm, Share share) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int access = flags & O_ACCMODE;
  const bool writes = access == O_WRONLY || access == O_RDWR;
  // Truncation waits until the sharing lock is ours: a denied open must not empty the file.
  // O_NONBLOCK lets a reader open a FIFO or a device at once, to look at it before reading.
  const int base = access | (flags & (O_APPEND | O_NONBLOCK)) | O_CLOEXEC | O_NOCTTY;
  const mode_t mode = (perm & kPermWrite) ? 0666 : 0444;
  int fd = -1;
  bool created = false;
  for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
    if (!(flags & O_EXCL)) {
      fd = open(path.c_str(), base);
      if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT)) break;
    }
    if (!(flags & O_CREAT)) break;
    fd = open(path.c_str(), base | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST || (flags & O_EXCL)) break;
  }
  if (fd < 0) return -1;
  // A file this open created is a new, empty, regular one: nothing to look at.
  struct stat st = {};
  if (!created && fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  if (!created && writes && read_only(st)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  int lock = 0;
  if (share == Share::kDenyWrite) lock = LOCK_SH;
  if (share == Share::kDenyRead || share == Share::kExclusive) lock = LOCK_EX;
  if (lock != 0) {
    while (flock(fd, lock | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close(fd);
      errno = (e == EWOULDBLOCK) ? EACCES : e;
      return -1;
    }
  }
  if ((flags & O_TRUNC) && writes && !created && st.st_size != 0) {
    if (ftruncate(fd, 0) != 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
  }
  FdState& s = fd_states()[fd];
  s = FdState{};
  s.binary = (flags & kBinary) != 0;
  return fd;
}

}  // namespace

int open_shared(std::string_view dos_path, int flags, int perm, Share share) {
  // A file that exists as spelled is the one the search without regard to case would find
  // (it prefers the exact spelling), so it is tried first: then a folder that changed since it
  // was last listed is not listed again. Only an open that creates nothing is tried so.
  if (!(flags & O_CREAT)) {
    const int saved = errno;
    const int fd = open_resolved(in_folder_as_spelled(dos_path), flags, perm, share);
    if (fd >= 0 || errno != ENOENT) return fd;
    errno = saved;
  }
  return open_resolved(resolve(dos_path), flags, perm, share);
}

int open_shared_as_spelled(std::string_view dos_path, int flags, int perm, Share share) {
  return open_resolved(in_folder_as_spelled(dos_path), flags, perm, share);
}

int64_t fd_read_mode(int fd, void* buf, size_t n) {
  FdState* st = state_of(fd);
  if (st == nullptr || st->binary) {
    if (st != nullptr && !st->pending.empty()) {
      const size_t k = std::min(n, st->pending.size());
      memcpy(buf, st->pending.data(), k);
      st->pending.erase(0, k);
      return static_cast<int64_t>(k);
    }
    return read_full(fd, buf, n);
  }
  return read_text(fd, st, static_cast<char*>(buf), n);
}

int64_t fd_write_mode(int fd, const void* buf, size_t n) {
  FdState* st = state_of(fd);
  if (st == nullptr || st->binary) return write_all(fd, static_cast<const char*>(buf), n);
  return write_text(fd, static_cast<const char*>(buf), n, nullptr);
}

void set_binary(int fd, bool binary) {
  if (fd < 0) return;
  fd_states()[fd].binary = binary;
}

bool is_binary(int fd) {
  const FdState* st = state_of(fd);
  return st == nullptr || st->binary;
}

int close_fd(int fd) {
  fd_states().erase(fd);
  return close(fd);
}

FILE* stream_from_fd(int fd, const char* mode) {
  if (fd < 0 || mode == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0) return nullptr;
  const char* lib_mode = "r";
  if ((fl & O_ACCMODE) == O_WRONLY) lib_mode = "w";
  if ((fl & O_ACCMODE) == O_RDWR) lib_mode = "r+";
  Cookie* c = new Cookie;
  c->fd = fd;
  c->binary = strchr(mode, 'b') != nullptr;
  c->append = (fl & O_APPEND) != 0;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  c->pos = at < 0 ? 0 : at;
  // Bytes a text read left pending on a pipe belong to the stream now.
  if (FdState* st = state_of(fd); st != nullptr && !st->pending.empty()) {
    c->ahead.assign(st->pending.begin(), st->pending.end());
  }
  const cookie_io_functions_t io = {cookie_read, cookie_write, cookie_seek, cookie_close};
  FILE* f = fopencookie(c, lib_mode, io);
  if (f == nullptr) {
    delete c;
    return nullptr;
  }
  c->file = f;
  // fileno() then gives the descriptor (for fstat, fsync, ftruncate), as with fdopen; the C
  // library does its I/O through the cookie either way.
  f->_fileno = fd;
  cookies()[f] = c;
  fd_states().erase(fd);
  setvbuf(f, c->lib_buffer, _IOFBF, sizeof c->lib_buffer);
  return f;
}

void set_stream_binary(FILE* f, bool binary) {
  auto it = cookies().find(f);
  if (it == cookies().end()) return;
  Cookie* c = it->second;
  // The flush empties the library's buffer (an unread character is given back to the file
  // in the old mode), so the new mode starts at a clean disk offset.
  fflush(f);
  c->binary = binary;
  c->at_z = false;
  c->after_set = false;
}

bool append_record(int fd, const std::string_view* parts, size_t count) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  if (lseek(fd, 0, SEEK_END) < 0) return false;
  CutBack torn(fd);
  if (!torn.ready()) return false;
  bool whole = true;
  int error = 0;
  for (size_t i = 0; i < count && whole; ++i) {
    const int64_t w = fd_write_mode(fd, parts[i].data(), parts[i].size());
    if (w != static_cast<int64_t>(parts[i].size())) {
      whole = false;
      error = w < 0 ? errno : ENOSPC;
    }
  }
  if (whole) {
    torn.keep();
    return true;
  }
  // Cut the torn record off, so the file ends with the last whole record.
  torn.cut();
  errno = error;
  return false;
}

bool sync_fd(int fd) { return fd >= 0 && fsync(fd) == 0; }

bool sync_dir(std::string_view dos_dir) {
  const int fd = open(resolve(dos_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

namespace {

bool rename_resolved(const std::string& src, const std::string& dst) {
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing target, then the old
  // name goes.
  if (link(src.c_str(), dst.c_str()) != 0) return false;
  if (unlink(src.c_str()) != 0) {
    const int e = errno;
    unlink(dst.c_str());
    errno = e;
    return false;
  }
  return true;
}

}  // namespace

bool rename_new(std::string_view from, std::string_view to) {
  return rename_resolved(resolve(from), resolve(to));
}

namespace {

// The path with its folder found (as a folder on the way: one stat when it is spelled as on
// disk, through the cache of resolved folders) and its last component as spelled.
std::string in_folder_as_spelled(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return resolve(path);  // a bare name, or "X:name"
  std::string dir = resolve(std::string(path.substr(0, cut + 1)) + ".");
  if (!dir.empty() && dir.back() == '.') dir.pop_back();
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir.append(path.substr(cut + 1));
  return dir;
}

}  // namespace

bool rename_new_as_spelled(std::string_view from, std::string_view to) {
  return rename_resolved(in_folder_as_spelled(from), in_folder_as_spelled(to));
}

bool copy_new(std::string_view from, std::string_view to) {
  const std::string src = resolve(from);
  const std::string dst = resolve(to);
  const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    errno = EISDIR;
    return false;
  }
  // A copy taken while someone writes the source would be torn.
  if (flock(in, LOCK_SH | LOCK_NB) != 0) {
    close(in);
    errno = EACCES;
    return false;
  }
  const FileSizeSignalHeld held;  // a limit met halfway fails the copy, which is then removed
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    close(in);
    errno = e;
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const int64_t r = read_full(in, buf.data(), buf.size());
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    if (write_all(out, buf.data(), static_cast<size_t>(r)) != r) {
      ok = false;
      break;
    }
  }
  int e = errno;
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) {
      ok = false;
      e = errno;
    }
  }
  if (close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  close(in);
  if (!ok) {
    unlink(dst.c_str());  // no half copy left behind
    errno = e;
  }
  return ok;
}

bool touch(std::string_view dos_path) {
  const std::string path = resolve(dos_path);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !read_only(st);
  if (ok) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(clock().now());
    times[1].tv_nsec = 0;
    ok = futimens(fd, times) == 0;
  } else {
    errno = EACCES;
  }
  const int e = errno;
  close(fd);
  errno = e;
  return ok;
}

bool remove_file(std::string_view dos_path) {
  const std::string path = resolve(dos_path);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  return unlink(path.c_str()) == 0;
}

bool replace_file(std::string_view dos_path, std::string_view content, Durability durability) {
  ReplacingFile file(dos_path);
  if (file.write(content) && file.commit(durability)) return true;
  errno = file.error();
  return false;
}

bool read_file(std::string_view dos_path, std::string* out) {
  const std::string path = resolve(dos_path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  bool ok = true;
  for (;;) {
    const int64_t r = read_full(fd, buf, sizeof buf);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    out->append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return ok;
}

namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.exists = true;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = static_cast<int64_t>(st.st_size);
  info.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

}  // namespace

FileInfo file_info(std::string_view dos_path) {
  struct stat st;
  const std::string path = resolve(dos_path);
  if (path.empty() || stat(path.c_str(), &st) != 0) return FileInfo{};
  return info_of(st);
}

FileInfo link_info(std::string_view dos_path) {
  struct stat st;
  const std::string path = resolve(dos_path);
  if (path.empty() || lstat(path.c_str(), &st) != 0) return FileInfo{};
  return info_of(st);
}

FileInfo fd_info(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return FileInfo{};
  return info_of(st);
}

bool is_executable(std::string_view dos_path) {
  struct stat st;
  const std::string path = resolve(dos_path);
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

unsigned new_file_mode() {
  // umask can only be read by setting it; the old mask goes straight back.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

int64_t seek_fd(int fd, int64_t offset, int origin) {
  return lseek(fd, static_cast<off_t>(offset), origin);
}

bool truncate_fd(int fd, int64_t length) {
  while (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

CutBack::CutBack(int fd) {
  fd_ = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0) length_ = static_cast<int64_t>(st.st_size);
}

CutBack::~CutBack() {
  if (!done_) {
    const int e = errno;  // the caller's report of what failed stays readable
    cut();
    errno = e;
  }
  if (fd_ >= 0) close(fd_);
}

void CutBack::keep() { done_ = true; }

bool CutBack::cut() {
  if (done_) return true;
  done_ = true;
  if (length_ < 0) {
    errno = EBADF;
    return false;
  }
  if (!truncate_fd(fd_, length_)) return false;
  // The duplicate shares the position: the next write starts where the file now ends.
  lseek(fd_, static_cast<off_t>(length_), SEEK_SET);
  return true;
}

void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

FileSizeSignalHeld::FileSizeSignalHeld() : old_{} {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  swapped_ = sigaction(SIGXFSZ, &ignore, &old_) == 0;
}

FileSizeSignalHeld::~FileSizeSignalHeld() {
  if (swapped_) sigaction(SIGXFSZ, &old_, nullptr);
}

}  // namespace plat
