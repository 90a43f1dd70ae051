#include "uucodec/note.h"

#include <cstdarg>
#include <cstdio>

#include "common/bbsdata.h"
#include "common/log.h"

std::string note_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return text;
}

void send_note(const std::string& note) {
  ssm(note);
  net_log(1, "\n \xFE %s", note.c_str());
}
