/*
 * Carries the run's time base from one run to the next as a single decimal number in a small text
 * file.
 */
#include "gate/msgclock.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "common/log.h"
#include "platform/file.h"

namespace {

std::string clock_path() { return net_data() + kMessageClockFile; }

}  // namespace

int64_t start_run_clock(int64_t now) {
  std::string text;
  if (!plat::read_file(clock_path(), &text)) return now;
  int64_t last = 0;
  if (std::sscanf(text.c_str(), "%" SCNd64, &last) != 1) return now;
  // compose_message adds one before it numbers a message, so a kept 1040 gives 1041 next.
  return last > now ? last : now;
}

bool keep_run_clock(int64_t last_used) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 "\r\n", last_used);
  return plat::replace_file(clock_path(), text);
}
