// Reading a text stream line by line, whole: the old fixed line buffers handed a long line
// over in pieces, and a piece that happened to begin like a header line was taken for one.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// The next line without its "\n" and without a CR right before it; false at the end of the
// stream. The text rules are applied here (CR LF reads as LF, byte 0x1A ends the text), so a
// stream opened in binary mode reads the same lines as in text mode, only fast: a text stream
// hands over one character per call, and a message of 64 MB is read whole more than once.
inline bool read_line(FILE* stream, std::string* line) {
  static thread_local char* buffer = nullptr;
  static thread_local size_t capacity = 0;
  line->clear();
  ssize_t n = getline(&buffer, &capacity, stream);
  if (n <= 0) return false;
  size_t length = static_cast<size_t>(n);
  if (const void* z = memchr(buffer, 0x1A, length)) {
    length = static_cast<size_t>(static_cast<const char*>(z) - buffer);
    fseek(stream, 0, SEEK_END);  // nothing after the text end is read
    if (length == 0) return false;
  }
  if (buffer[length - 1] == '\n') {
    --length;
    if (length > 0 && buffer[length - 1] == '\r') --length;
  }
  line->assign(buffer, length);
  return true;
}

// read_line's lines through a large buffer of its own: a few nanoseconds a line instead of a
// call into the C library for each, for scans of a whole message. It reads ahead, so the
// stream's position afterwards is anywhere past the last line handed out.
class LineReader {
 public:
  explicit LineReader(FILE* stream) : stream_(stream) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { delete[] buffer_; }

  bool next(std::string* line) {
    if (buffer_ == nullptr) return read_line(stream_, line);
    line->clear();
    bool any = false;
    for (;;) {
      if (pos_ == len_ && !fill()) return any;
      any = true;
      const char* start = buffer_ + pos_;
      const char* nl = static_cast<const char*>(memchr(start, '\n', len_ - pos_));
      const size_t n = nl == nullptr ? len_ - pos_ : static_cast<size_t>(nl - start);
      // Every reader looks at the head of a line only; the rest of an endless one is dropped,
      // so a message without line ends cannot fill the memory.
      if (line->size() < kMaxLine) line->append(start, std::min(n, kMaxLine - line->size()));
      if (nl == nullptr) {
        pos_ = len_;
        continue;
      }
      pos_ = static_cast<size_t>(nl - buffer_) + 1;
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
  }

 private:
  static constexpr size_t kSize = 1024 * 1024;
  static constexpr size_t kMaxLine = 64 * 1024;

  bool fill() {
    pos_ = len_ = 0;
    if (ended_) return false;
    len_ = fread(buffer_, 1, kSize, stream_);
    if (const void* z = memchr(buffer_, 0x1A, len_)) {
      len_ = static_cast<size_t>(static_cast<const char*>(z) - buffer_);
      ended_ = true;
    }
    return len_ > 0;
  }

  FILE* stream_;
  char* buffer_ = new (std::nothrow) char[kSize];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
};
