#include "common/instance.h"

#include <cstdint>

#include "common/log.h"
#include "common/strings.h"

int instance_number(const char* text, int lowest, int highest, InstanceWidth width) {
  if (text == nullptr) return lowest;
  // parse_decimal saturates, so a long number is never wrapped into the range by accident;
  // the 16-bit rule wraps on purpose, and shows the number as a signed one.
  long n = parse_decimal(text);
  if (width == InstanceWidth::kSixteenBits) n = static_cast<int16_t>(static_cast<uint16_t>(n));
  if (n >= lowest && n <= highest) return static_cast<int>(n);
  net_log(1, "\n \xFE NAVO_INSTANCE set to %ld.  Can only be %d..%d!", n, lowest, highest);
  return lowest;
}
