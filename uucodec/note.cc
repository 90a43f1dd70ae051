#include "uucodec/note.h"

#include <cstdarg>

#include "common/bbsdata.h"
#include "common/log.h"
#include "common/strings.h"

std::string note_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  return text;
}

void send_note(const std::string& note) {
  ssm(note);
  net_log(1, "\n \xFE %s", note.c_str());
}
