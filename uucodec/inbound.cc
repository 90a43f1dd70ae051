#include "uucodec/inbound.h"

#include <cstdio>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/file.h"
#include "platform/path.h"
#include "uucodec/lines.h"
#include "uucodec/note.h"
#include "uucodec/place.h"

namespace {

constexpr char kNetLinePrefix[] = "NET: ";
constexpr size_t kNetLinePrefixLength = sizeof kNetLinePrefix - 1;
constexpr char kNetLineFirst[] = "n";
constexpr int kSpoolNames = 10000;
// A name found free can be taken by another instance before we use it; we look again, but
// only so often, so that a directory gone wrong cannot keep us here.
constexpr int kRaceRetries = 100;

}  // namespace

bool find_net_line(std::string_view path, std::string* name) {
  name->clear();
  // Binary: the reader applies the text rules itself, and a text stream is slow over a long
  // message; it keeps only a line's head, so a message without line ends cannot fill the memory.
  FILE* f = fopen_retry(path, "rb");
  if (f == nullptr) return false;
  std::string_view line;
  bool found = false;
  LineReader reader(f);
  while (!found && reader.next_beginning_with(kNetLineFirst, &line)) {
    if (!starts_nocase(line, kNetLinePrefix)) continue;
    std::string value(line.substr(kNetLinePrefixLength));
    trim(value);
    if (value.size() > kNetLineNameCapacity) value.resize(kNetLineNameCapacity);
    *name = trim(value);
    found = true;
  }
  fclose(f);
  return found;
}

long count_networks() {
  const long count = net_record_count();
  return count < 0 ? 0 : count;
}

bool read_network(const UuRun& run, long number, NetRecord* net) {
  if (!read_net_record(number, net)) return false;
  set_net_data(absolute_dir(net->net_dir, run.program_dir));
  return true;
}

bool network_matches(const NetRecord& net, std::string_view wanted) {
  return !net.net_name.empty() && starts_nocase(wanted, net.net_name);
}

bool is_packet_message(std::string_view message_name, std::string_view received_name) {
  const size_t dot = received_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return equal_nocase(received_name.substr(dot), ".NET") &&
         starts_nocase(plat::base_name(message_name), "PKT");
}

std::string next_packet_name(std::string_view dir) {
  for (long counter = 0;; ++counter) {
    char name[32];
    snprintf(name, sizeof name, "P1-%03ld.NET", counter);
    std::string path = std::string(dir) + name;
    if (!file_exists(path)) return path;
  }
}

std::string next_spool_name(const UuRun& run) {
  std::string path;
  for (int counter = 0; counter < kSpoolNames; ++counter) {
    char name[32];
    snprintf(name, sizeof name, "SPOOL/UNK-%.4d.MSG", counter);
    path = run.output_dir + name;
    if (!file_exists(path)) break;
  }
  return path;
}

bool move_to_checknet(const UuRun& run, std::string_view source, std::string_view name) {
  std::string stem, extension;
  split_name(name, &stem, &extension);
  const std::string dir = run.output_dir + "CHECKNET/";
  for (long counter = -1;; ++counter) {
    std::string target = dir + stem;
    if (counter < 0) {
      target += extension;
    } else {
      char number[24];
      snprintf(number, sizeof number, ".%03ld", counter);
      target += number;
    }
    switch (place_new(source, target)) {
      case PlaceResult::kPlaced:
        return true;
      case PlaceResult::kExists:
        continue;
      case PlaceResult::kFailed:
        return false;
    }
  }
}

void keep_in_input_dir(const UuRun& run, const UuDecoded& decoded) {
  if (decoded.temp_path.empty() || uu_received_name(decoded.received_name).empty()) return;
  const std::string named = run.input_dir + decoded.received_name;
  if (!file_exists(named)) (void)plat::rename_new(decoded.temp_path, named);
}

RouteResult route_packet(UuRun& run, const UuDecoded& decoded, bool has_net_line,
                         const std::string& net_name) {
  const char* received = decoded.received_name.c_str();
  if (has_net_line) {
    bool matched = false;
    const long count = count_networks();
    for (long number = 0; number < count && !matched; ++number) {
      NetRecord net;
      if (!read_network(run, number, &net)) continue;
      if (network_matches(net, net_name)) {
        run.output_dir = net_data();
        matched = true;
      }
    }
    if (!matched) {
      // Never lost: the operator finds the packet in CHECKNET under an inbound packet name.
      run.output_dir += "CHECKNET/";
      net_log(1, "\n ! Unknown network %s in %s - moved to CHECKNET.", net_name.c_str(), received);
    }
  } else {
    net_log(0, "\n \xFE No network specified in %s packet.", received);
  }

  for (int attempt = 0;; ++attempt) {
    const std::string target = next_packet_name(run.output_dir);
    const PlaceResult placed = place_new(decoded.temp_path, target);
    if (placed == PlaceResult::kPlaced) break;
    if (placed == PlaceResult::kFailed || attempt >= kRaceRetries) {
      // A network directory that is gone takes the log with it: the operator still sees why.
      if (net_log(1, "\n \xFE Error creating %s", target.c_str()) != 0)
        net_print("\n \xFE Error creating %s", target.c_str());
      keep_in_input_dir(run, decoded);
      change_dir(run.program_dir);
      return RouteResult::kNotDone;
    }
  }
  change_dir(run.program_dir);
  return RouteResult::kDone;
}

RouteResult route_failed_decode(UuRun& run, UuResult result, const UuDecoded& decoded) {
  const std::string message = message_path(run);
  const std::string name(plat::base_name(run.message_name));
  switch (result) {
    case UuResult::kNoMemory:
    case UuResult::kBadLine:
    case UuResult::kNoEnd: {
      const bool moved = move_to_checknet(run, message, name);
      change_dir(run.program_dir);
      // A note that says "moved" must be true: when the move fails the message is still in
      // input_dir, and the operator has to be told where to look.
      const char* name_text = run.message_name.c_str();
      std::string note = format_string("Error decoding %s.", name_text);
      if (result == UuResult::kBadLine) {
        note = moved ? format_string("Checksum error decoding %s - moved to CHECKNET!", name_text)
                     : format_string("Checksum error decoding %s - could not move to CHECKNET!",
                                 name_text);
      } else if (result == UuResult::kNoEnd) {
        note = moved ? format_string("No 'end' found in %s - moved to CHECKNET!", name_text)
                     : format_string("No 'end' found in %s - could not move to CHECKNET!", name_text);
      }
      send_note(note);
      return RouteResult::kNotDone;
    }
    case UuResult::kNoBegin: {
      // Plain mail: back to SPOOL for the gateway's import. Nothing to report.
      for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
        if (place_new(message, next_spool_name(run)) != PlaceResult::kExists) break;
      }
      change_dir(run.program_dir);
      return RouteResult::kNotDone;
    }
    case UuResult::kCannotCreate:
      net_log(1, "\n \xFE Cannot open %s%s", run.output_dir.c_str(), decoded.header_name.c_str());
      change_dir(run.program_dir);
      return RouteResult::kNotDone;
    case UuResult::kSuccess:
      break;
  }
  change_dir(run.program_dir);
  return RouteResult::kNotDone;
}
