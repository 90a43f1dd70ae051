// Reading a text stream line by line, whole: the old fixed line buffers handed a long line
// over in pieces, and a piece that happened to begin like a header line was taken for one.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

// The next line without its "\n" and without a CR right before it; false at the end of the
// stream. The text rules are applied here (CR LF reads as LF, byte 0x1A ends the text), so a
// stream opened in binary mode reads the same lines as in text mode, only fast: a text stream
// hands over one character per call, and a message of 64 MB is read whole more than once.
inline bool read_line(FILE* stream, std::string* line) {
  static thread_local char* buffer = nullptr;
  static thread_local size_t capacity = 0;
  line->clear();
  const auto n = getline(&buffer, &capacity, stream);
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

// read_line's lines through a buffer of its own: a few nanoseconds a line instead of a call
// into the C library for each, for scans of a whole message. It reads ahead, so the stream's
// position afterwards is anywhere past the last line handed out. The block is small enough to
// stay in the processor's cache and below the allocator's threshold for a mapping of its own:
// a message of 1 MB is read in a few dozen reads either way, and a larger block costs page
// faults that a small decode notices.
class LineReader {
 public:
  static constexpr size_t kBlock = 64 * 1024;
  // Every reader looks at the head of a line only; the rest of an endless one is dropped, so
  // a message without line ends cannot fill the memory.
  static constexpr size_t kMaxLine = 64 * 1024;

  explicit LineReader(FILE* stream) : stream_(stream) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { delete[] buffer_; }

  // The next line (its head), valid until the next call: most lines lie whole in the block and
  // are handed out where they lie, without a copy.
  bool next(std::string_view* line) {
    if (buffer_ == nullptr) {
      if (!read_line(stream_, &held_)) return false;
      *line = held_;
      return true;
    }
    held_.clear();
    bool any = false;
    bool straddles = false;
    for (;;) {
      if (pos_ == len_ && !fill()) {
        *line = held_;  // the last line, without a line end
        return any;
      }
      any = true;
      const char* start = buffer_ + pos_;
      const char* nl = static_cast<const char*>(memchr(start, '\n', len_ - pos_));
      const size_t n = nl == nullptr ? len_ - pos_ : static_cast<size_t>(nl - start);
      if (nl != nullptr && !straddles) {
        pos_ += n + 1;
        std::string_view head(start, std::min(n, kMaxLine));
        if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
        *line = head;
        return true;
      }
      if (held_.size() < kMaxLine) held_.append(start, std::min(n, kMaxLine - held_.size()));
      if (nl == nullptr) {
        pos_ = len_;
        straddles = true;
        continue;
      }
      pos_ += n + 1;
      if (!held_.empty() && held_.back() == '\r') held_.pop_back();
      *line = held_;
      return true;
    }
  }

  bool next(std::string* line) {
    std::string_view view;
    const bool got = next(&view);
    line->assign(view);
    return got;
  }

  // The next line that begins with one of the letters in firsts (small letters; either case
  // matches), passing over the others with no more than a search for their end: a scan for a
  // few header lines through a long message then costs little more than reading it.
  bool next_beginning_with(std::string_view firsts, std::string_view* line) {
    if (buffer_ == nullptr) {
      while (next(line)) {
        const char first = line->empty() ? '\0' : static_cast<char>((*line)[0] | 0x20);
        if (first != '\0' && firsts.find(first) != std::string_view::npos) return true;
      }
      return false;
    }
    for (;;) {
      if (pos_ == len_ && !fill()) return false;
      if (!passing_) {
        const char first = static_cast<char>(buffer_[pos_] | 0x20);
        if (first >= 'a' && first <= 'z' && firsts.find(first) != std::string_view::npos)
          return next(line);
      }
      const void* nl = memchr(buffer_ + pos_, '\n', len_ - pos_);
      passing_ = nl == nullptr;  // the line goes on in the next block
      pos_ = nl == nullptr ? len_ : static_cast<size_t>(static_cast<const char*>(nl) - buffer_) + 1;
    }
  }

 private:
  bool fill() {
    pos_ = len_ = 0;
    if (ended_) return false;
    len_ = fread(buffer_, 1, kBlock, stream_);
    if (const void* z = memchr(buffer_, 0x1A, len_)) {
      len_ = static_cast<size_t>(static_cast<const char*>(z) - buffer_);
      ended_ = true;
    }
    return len_ > 0;
  }

  FILE* stream_;
  char* buffer_ = new (std::nothrow) char[kBlock];
  std::string held_;  // a line that straddles two blocks, or read_line's without a buffer
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_ = false;
  bool passing_ = false;  // next_beginning_with is passing over the rest of a line
};
