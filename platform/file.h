// Files with sharing modes, text and binary mode, and writes that are never left torn.
//
// Sharing: an open that denies writing takes a shared flock, one that denies reading or
// everything takes an exclusive flock, both non-blocking; a conflict fails with errno EACCES,
// which the retry loops of the callers handle. Text mode: a write turns "\n" into "\r\n"; a
// read turns "\r\n" into "\n" and stops at byte 0x1A; positions are byte offsets on disk.
#pragma once

// The open flags callers pass (O_RDONLY, O_CREAT, O_EXCL, O_NONBLOCK...) are the C library's.
#include <fcntl.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

enum class Share { kDenyNone, kDenyWrite, kDenyRead, kExclusive };

// Flags are the C library's O_RDONLY / O_WRONLY / O_RDWR / O_CREAT / O_TRUNC / O_APPEND /
// O_NONBLOCK (a FIFO opens without waiting for a writer) plus kBinary below (text mode is the
// default, as on the original platform). perm: kPermRead and kPermWrite; a file created
// without kPermWrite is made read-only (mode 0444).
inline constexpr int kBinary = 0x40000000;
inline constexpr int kPermRead = 0x100;
inline constexpr int kPermWrite = 0x080;

// Opens the resolved path with the sharing mode; -1 with errno set on failure (EACCES for a
// sharing conflict or for writing to a read-only file, ENOENT for a missing file, EISDIR for
// a directory). O_TRUNC empties the file only once the lock is held, so a denied open leaves
// it whole. Descriptors are close-on-exec: a started program never holds our locks.
int open_shared(std::string_view dos_path, int flags, int perm, Share share);
// The same for a name the caller made itself (a temporary file of its own): its folder is
// found without regard to case, the name is used as spelled, so a folder that changes with
// every new file is not listed again for each.
int open_shared_as_spelled(std::string_view dos_path, int flags, int perm, Share share);

// Descriptor I/O honouring the descriptor's text or binary mode. read returns bytes placed in
// buf (after conversion), write the count of caller bytes consumed; -1 on error.
int64_t fd_read_mode(int fd, void* buf, size_t n);
int64_t fd_write_mode(int fd, const void* buf, size_t n);
// Switches an open descriptor between text and binary mode (before its next read or write).
void set_binary(int fd, bool binary);
bool is_binary(int fd);
// Closes and forgets the descriptor's mode and lock.
int close_fd(int fd);

// A C stream over an open descriptor, with the C mode string ("r", "rt", "rb", "w+b", "at"...):
// "b" gives binary mode, otherwise text mode with the conversions above; ftell and fseek
// work in disk offsets. The stream owns fd from then on (fclose closes it; fileno gives it for
// fstat or fsync, not for I/O of its own); nullptr on failure.
FILE* stream_from_fd(int fd, const char* mode);
// Switches an open stream between text and binary mode (after fflush, before the next I/O).
void set_stream_binary(FILE* f, bool binary);

// Appends the parts to fd as one record: either all bytes reach the file or the file is cut
// back to its old length, a file size limit included (see FileSizeSignalHeld). False when the
// record could not be written whole.
bool append_record(int fd, const std::string_view* parts, size_t count);

// Flushes the file's data and size to the disk (fsync), so a file handed on by a rename
// survives a crash; false with errno set on failure.
bool sync_fd(int fd);
// Flushes a folder's entries to the disk (fsync of the folder), so a name a rename just gave
// survives a crash as well as the file's bytes do; false with errno set on failure.
bool sync_dir(std::string_view dos_dir);

// Renames without ever replacing an existing target (false with errno EEXIST then).
bool rename_new(std::string_view from, std::string_view to);
// The same for names the caller has made itself (a temporary file it created, the next number
// of a series it counts): only their folders are found without regard to case, the names are
// used as spelled, so a folder that changes with every call is not listed again for each.
bool rename_new_as_spelled(std::string_view from, std::string_view to);
// Copies to a new file (O_EXCL) and keeps the source's modification time; never overwrites. A
// copy that cannot be finished (a full disk, a file size limit) is removed again.
bool copy_new(std::string_view from, std::string_view to);
// Sets the file's modification time to now (the clock's), leaving it otherwise alone.
bool touch(std::string_view dos_path);
bool remove_file(std::string_view dos_path);

// What a whole-file rewrite promises. kDurable: the new file and its name are on the disk when
// the call returns, so they survive a power cut. kAtomic: the target is still only ever the old
// file or the new one, also when the program is killed, but nothing waits for the disk; for a
// file rewritten very often whose last state a durable rewrite records at fixed points.
enum class Durability { kDurable, kAtomic };

// Whole-file rewrite: the content goes to a temporary file in the same directory, is flushed,
// and replaces the target by rename, so a failed write (a file size limit too) leaves the old
// file whole and no temporary file behind.
bool replace_file(std::string_view dos_path, std::string_view content,
                  Durability durability = Durability::kDurable);

// Reads a whole file (binary); false when it cannot be read.
bool read_file(std::string_view dos_path, std::string* out);

// A file size limit (RLIMIT_FSIZE) must fail a write like a full disk, so the record or log
// line is cut back or reported, instead of ending the program halfway through it. Programs
// call this first; started programs get the default back (spawn_wait).
void ignore_file_size_signal();

// The same for the writes that must not be left torn or half done (append_record, copy_new,
// replace_file, CutBack), whatever the process does otherwise: SIGXFSZ is ignored while this
// lives and gets its previous action back after.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld();
  ~FileSizeSignalHeld();
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  struct sigaction old_;
  bool swapped_;
};

// What the file system says of a path or a descriptor. exists is false when nothing is there
// or it cannot be told; the other fields are then zero.
struct FileInfo {
  bool exists = false;
  bool is_dir = false;
  bool is_regular = false;
  bool is_link = false;  // link_info only: the name itself is a symbolic link
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  unsigned mode = 0;  // the permission bits, 07777
};
// Of the resolved path, a symbolic link followed.
FileInfo file_info(std::string_view dos_path);
// Of the resolved path itself: a link is reported as a link, not as what it points to.
FileInfo link_info(std::string_view dos_path);
// Of an open descriptor.
FileInfo fd_info(int fd);
// A regular file (the resolved path) this process may start.
bool is_executable(std::string_view dos_path);
// The permission bits a plain new file gets here: 0666 less the umask.
unsigned new_file_mode();

// The descriptor's position moved as lseek does; the new offset, -1 on error.
int64_t seek_fd(int fd, int64_t offset, int origin);
// The file cut (or grown with zeros) to length; false with errno set on failure.
bool truncate_fd(int fd, int64_t length);

// The one way a write that may stop short leaves no torn tail: made before the write, it
// remembers the file's length and, unless keep() is called, cuts the file back to it (the
// position too) when it goes. It holds a duplicate of fd, so it still cuts after the caller
// closed its stream over fd (the close can be where the last buffered bytes fail), and it
// holds SIGXFSZ ignored meanwhile, so a file size limit fails the write like a full disk.
class CutBack {
 public:
  explicit CutBack(int fd);
  ~CutBack();
  CutBack(const CutBack&) = delete;
  CutBack& operator=(const CutBack&) = delete;

  // The length was taken; without it nothing can be cut back.
  bool ready() const { return length_ >= 0; }
  int64_t length() const { return length_; }
  // The write went through whole: the file stays as it is.
  void keep();
  // Cuts back now, once; false (errno set) when the length was unknown or the cut failed.
  bool cut();

 private:
  FileSizeSignalHeld held_;
  int fd_ = -1;
  int64_t length_ = -1;
  bool done_ = false;
};

}  // namespace plat
