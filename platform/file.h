// Files with sharing modes, text and binary mode, and writes that are never left torn.
//
// Sharing: an open that denies writing takes a shared flock, one that denies reading or
// everything takes an exclusive flock, both non-blocking; a conflict fails with errno EACCES,
// which the retry loops of the callers handle. Text mode: a write turns "\n" into "\r\n"; a
// read turns "\r\n" into "\n" and stops at byte 0x1A; positions are byte offsets on disk.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace plat {

enum class Share { kDenyNone, kDenyWrite, kDenyRead, kExclusive };

// Flags are the C library's O_RDONLY / O_WRONLY / O_RDWR / O_CREAT / O_TRUNC / O_APPEND plus
// kBinary below (text mode is the default, as on the original platform). perm: kPermRead and
// kPermWrite; a file created without kPermWrite is made read-only (mode 0444).
inline constexpr int kBinary = 0x40000000;
inline constexpr int kPermRead = 0x100;
inline constexpr int kPermWrite = 0x080;

// Opens the resolved path with the sharing mode; -1 with errno set on failure (EACCES for a
// sharing conflict or for writing to a read-only file, ENOENT for a missing file, EISDIR for
// a directory). O_TRUNC empties the file only once the lock is held, so a denied open leaves
// it whole. Descriptors are close-on-exec: a started program never holds our locks.
int open_shared(std::string_view dos_path, int flags, int perm, Share share);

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

// Renames without ever replacing an existing target (false with errno EEXIST then).
bool rename_new(std::string_view from, std::string_view to);
// Copies to a new file (O_EXCL) and keeps the source's modification time; never overwrites. A
// copy that cannot be finished (a full disk, a file size limit) is removed again.
bool copy_new(std::string_view from, std::string_view to);
// Sets the file's modification time to now (the clock's), leaving it otherwise alone.
bool touch(std::string_view dos_path);
bool remove_file(std::string_view dos_path);

// Whole-file rewrite: the content goes to a temporary file in the same directory, is flushed,
// and replaces the target by rename, so a failed write (a file size limit too) leaves the old
// file whole and no temporary file behind.
bool replace_file(std::string_view dos_path, std::string_view content);

// Reads a whole file (binary); false when it cannot be read.
bool read_file(std::string_view dos_path, std::string* out);

// A file size limit (RLIMIT_FSIZE) must fail a write like a full disk, so the record or log
// line is cut back or reported, instead of ending the program halfway through it. Programs
// call this first; started programs get the default back (spawn_wait).
void ignore_file_size_signal();

// The same for the writes that must not be left torn or half done (append_record, copy_new,
// replace_file), whatever the process does otherwise: SIGXFSZ is ignored while this lives
// and gets its previous action back after.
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

}  // namespace plat
