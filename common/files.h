// Opening files with a sharing mode and bounded retries, handle wrappers that tolerate a
// missing handle, and the small file and directory utilities every program uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"

// Open flags: the C library's O_* plus kOpenBinary (text mode is the default).
inline constexpr int kOpenBinary = plat::kBinary;
inline constexpr int kPermRead = plat::kPermRead;
inline constexpr int kPermWrite = plat::kPermWrite;

// Each waits and retries while another process holds the file (errno EACCES), about half a
// second for descriptors and one second for streams; a missing file fails at once.
int open_retry(std::string_view path, int flags, int perm);
int open_file(std::string_view path, int flags);
FILE* fopen_retry(std::string_view path, const char* mode);
// What fopen_retry(path, "at") opens, as a descriptor in text mode placed at the end: for a
// log appended to and closed again for every line, without a stream set up around each.
int open_append_retry(std::string_view path);
// fopen_retry for reading ("r", "rt" or "rb") a file that must be a regular one: it is opened
// without waiting, and a FIFO, a device or a folder of that name gives null (errno EINVAL for
// the first two) instead of holding the run until somebody writes to it.
FILE* fopen_regular(std::string_view path, const char* mode);
// open_file for reading (flags without O_ACCMODE's write bits) a file that must be a regular
// one, as fopen_regular: a FIFO, a device or a folder of that name gives -1 (errno EINVAL).
int open_regular(std::string_view path, int flags);

// What fd_close gives back: no descriptor, so "fd = fd_close(fd)" forgets the handle and a
// function handing out a descriptor can "return fd_close(fd)" on failure.
inline constexpr int kNoHandle = -1;
int fd_close(int fd);  // kNoHandle
int64_t fd_seek(int fd, int64_t offset, int origin);
int64_t fd_read(int fd, void* buffer, size_t count);
int64_t fd_write(int fd, const void* buffer, size_t count);
// fd_read until count bytes arrived or the file ends: the bytes read, -1 on an error.
int64_t fd_read_full(int fd, void* buffer, size_t count);
size_t stream_write(const void* buffer, size_t size, size_t count, FILE* stream);

bool file_exists(std::string_view path);
// A copy to a target that does not exist yet (plat::copy_new); false when not copied.
bool copy_file_new(std::string_view source, std::string_view target);
bool touch_file(std::string_view path);
long count_lines(std::string_view path);
// One line of a text stream without its line end, whole however long it is (so the tail of a
// long line is never taken for a line of its own); false at the end of the file.
bool read_text_line(FILE* f, std::string* line);
void change_dir(std::string_view path);
// The current directory, with a trailing "/" when add_separator is set.
std::string get_dir(bool add_separator);
// path made absolute relative to base; the current directory is base afterwards.
std::string full_path(std::string_view path, std::string_view base);
// Splits at blanks, runs, waits; the exit code's low byte, 255 when it cannot start.
int run_command(std::string_view command_line);
