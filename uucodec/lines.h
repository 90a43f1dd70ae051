// Reading a text stream line by line, whole: the old fixed line buffers handed a long line
// over in pieces, and a piece that happened to begin like a header line was taken for one.
#pragma once

#include <cstdio>
#include <string>

// The next line without its "\n" (a text stream has already turned CR LF into LF); false at
// the end of the stream.
inline bool read_line(FILE* stream, std::string* line) {
  line->clear();
  int c;
  while ((c = getc(stream)) != EOF) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}
