#include "uucodec/route.h"

#include "common/strings.h"
#include "platform/file.h"
#include "uucodec/inbound.h"
#include "uucodec/lines.h"
#include "uucodec/transfer.h"

namespace {

constexpr char kDescriptionPrefix[] = "Description:";
constexpr char kFdlTypePrefix[] = "FDL Type:";
constexpr char kOriginPrefix[] = "Originating System:";
constexpr char kBeginPrefix[] = "begin 600";
constexpr char kHeaderFirsts[] = "dfob";  // the first letters of the four above

// The value after the line's first colon, trimmed.
std::string after_colon(std::string_view line) {
  const size_t colon = line.find(':');
  std::string value =
      colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
  return trim(value);
}

// The FDL number as the old reader took it: its leading digits (none: 0). False for a number
// over 65535, which cut to 16 bits would name another file area.
bool leading_fdl_number(std::string_view text, uint16_t* number) {
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > UINT16_MAX) return false;
  }
  *number = static_cast<uint16_t>(value);
  return true;
}

void strip_line_end(std::string_view* line) {
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->remove_suffix(1);
}

}  // namespace

void parse_transfer_header(UuRun& run, FILE* message) {
  std::string_view line;
  LineReader reader(message);
  // The encoded data is nearly all of a long message, and few of its lines start like a
  // header line: the reader passes over every other line at the cost of finding its end.
  while (reader.next_beginning_with(kHeaderFirsts, &line)) {
    strip_line_end(&line);
    if (starts_nocase(line, kDescriptionPrefix)) {
      const size_t blank = line.find(' ');
      if (blank != std::string_view::npos && blank + 1 < line.size()) {
        run.transfer_description =
            std::string(line.substr(blank + 1, kTransferDescriptionCapacity));
      }
    } else if (starts_nocase(line, kFdlTypePrefix)) {
      const std::string value = after_colon(line);
      uint16_t number = 0;
      if (!value.empty() && leading_fdl_number(value, &number)) run.fdl_number = number;
    } else if (starts_nocase(line, kOriginPrefix)) {
      const std::string value = after_colon(line);
      if (!value.empty()) run.origin_system = value.substr(0, kOriginSystemCapacity);
    } else if (starts_nocase(line, kBeginPrefix)) {
      (void)reader.next(&line);
      return;
    }
  }
}

RouteResult decode_outcome(UuRun& run, UuResult result, const UuDecoded& decoded) {
  if (result != UuResult::kSuccess) return route_failed_decode(run, result, decoded);

  // A decoder that hands over no file, or a name that is no plain file name, leaves nothing
  // to file: the message stays, as when the output could not be created.
  if (decoded.temp_path.empty() ||
      uu_received_name(decoded.received_name) != decoded.received_name ||
      decoded.received_name.empty()) {
    if (!decoded.temp_path.empty()) plat::remove_file(decoded.temp_path);
    return route_failed_decode(run, UuResult::kCannotCreate, decoded);
  }

  const std::string message = message_path(run);
  // Only a packet uses the network line; a transfer's message need not be read a third time.
  const bool packet = is_packet_message(run.message_name, decoded.received_name);
  std::string net_name;
  const bool has_net_line = packet && find_net_line(message, &net_name);
  // From here on only the decoded file carries the content.
  plat::remove_file(message);
  if (packet) return route_packet(run, decoded, has_net_line, net_name);
  return receive_transfer(run, decoded);
}
