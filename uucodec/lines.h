// Reading a text stream line by line, whole: the old fixed line buffers handed a long line
// over in pieces, and a piece that happened to begin like a header line was taken for one.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstring>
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

// True when text begins with prefix, without regard to case.
inline bool starts_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper_ascii(text[i]) != upper_ascii(prefix[i])) return false;
  }
  return true;
}
