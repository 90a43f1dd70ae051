// How horo and quote print: a printf format to the stream the caller gives, flushed at once,
// so each line shows while the program still waits on the network. Both link platform/ only,
// so the common log module is not theirs to use.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace clients {

__attribute__((format(printf, 2, 3))) inline void say(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stream, format, args);
  va_end(args);
  fflush(stream);
}

}  // namespace clients
