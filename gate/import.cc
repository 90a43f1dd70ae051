#include "gate/import.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "common/strings.h"
#include "gate/focus.h"
#include "gate/names.h"
#include "gate/netini.h"
#include "gate/spool_headers.h"
#include "gate/users.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

// Larger spool messages are taken for encoded binaries and left for the operator.
constexpr int64_t kSpoolMessageLimit = 32767;
// A list file is read this many characters at a time, as the header lines are.
constexpr int kListLineBuffer = static_cast<int>(kSpoolLineCapacity) + 1;

enum class Loaded { kLoaded, kUnreadable, kTooLarge };

// The whole spool file. The header lines are read from these bytes too, so the record is made
// of one reading of the file even if the mail fetcher rewrites it meanwhile. Only a regular
// file is a message: a FIFO would hold the run until some writer came (it is opened without
// waiting, to be looked at), a device would never end.
Loaded load_spool_file(const std::string& path, std::string* message) {
  // A FIFO in SPOOL must not hold the run: it is no message.
  const int fd = open_regular(path, O_RDONLY | kOpenBinary);
  if (fd < 0) return Loaded::kUnreadable;
  const int64_t size = fd_seek(fd, 0, SEEK_END);
  if (size > kSpoolMessageLimit) {
    fd_close(fd);
    return Loaded::kTooLarge;
  }
  message->resize(static_cast<size_t>(size < 0 ? 0 : size));
  const bool read = size >= 0 && fd_seek(fd, 0, SEEK_SET) == 0 &&
                    fd_read_full(fd, message->data(), message->size()) == size;
  fd_close(fd);
  return read ? Loaded::kLoaded : Loaded::kUnreadable;
}

// The 24-character ctime form of t in local time ("Wed Jun 30 21:49:08 1993").
std::string ctime_text(int64_t t) {
  const struct tm local = plat::local_time(t);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

void sysop_note(const std::string& text) {
  set_focus("ssm()");
  ssm(text);
}

// A sub-board name goes into the record and into the path of its list file: it must name one
// sub-board of this BBS and nothing outside net_data.
bool usable_target(std::string_view name) {
  return name.size() <= kListSubtypeCapacity && safe_file_part(name);
}

// The post's author belongs to the list, or the list is one the gateway carries from outside.
bool accepted_post(const GateRun& run, const SpoolHeaders& h) {
  for (const MailList& entry : run.mail_lists) {
    if (equal_nocase(run.target_subtype, entry.list_subtype)) return true;
  }
  // A list file that is not a regular file (a FIFO) is no list: it must not hold the run.
  FILE* list = fopen_regular(in_net_data("M" + run.target_subtype + ".NET"), "rb");
  if (list == nullptr) return false;
  std::string address = find_focus(h.author_address);
  trim(address);
  bool found = false;
  char buffer[kListLineBuffer];
  while (!found && !address.empty() && fgets(buffer, sizeof buffer, list) != nullptr) {
    std::string line(buffer);
    // The whole address: a part of one ("ann@x.org" in "joann@x.org") is another sender.
    found = holds_address(trim(line), address);
  }
  fclose(list);
  return found;
}

// Moves the spool file to the first free INBOUND\CHK-nnn.MSG, never replacing one; the name
// given, or empty when it stays in the spool.
std::string hold_for_sysop(const std::string& spool_path) {
  std::string name;
  if (!CreateCheckMessageName(&name)) return {};
  return publish_numbered(spool_path, in_net_data("INBOUND\\"), kCheckMessagePattern, 0, 0,
                          kLastPacketNumber);
}

// The parts of one record in front of the message text.
std::string record_head(const PacketHeader& header, const SpoolHeaders& h,
                        std::string_view received, size_t text_size) {
  std::string tail;
  if (header.main_type == kMainNewPost) tail += h.target + '\0';
  tail += h.subject + '\0';
  tail += h.author + "\r\n";
  tail += h.date + "\r\n";
  tail += received;
  PacketHeader full = header;
  full.body_length = static_cast<uint32_t>(tail.size() + text_size);
  uint8_t raw[kPacketHeaderSize];
  encode_header(full, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw) + tail;
}

// Writes one part; false, with the message the operator knows, when it fell short.
bool write_part(int fd, std::string_view part) {
  const int64_t wrote = fd_write(fd, part.data(), part.size());
  if (wrote == static_cast<int64_t>(part.size())) return true;
  net_log(1, "\n \xFE Expected %ld bytes, wrote %ld bytes.", static_cast<long>(part.size()),
          static_cast<long>(wrote < 0 ? 0 : wrote));
  return false;
}

// The packet is written whole under a temporary name and only then given its P0-<n>.<instance>
// name, so the network driver never collects half a message, and a packet that cannot be
// finished leaves nothing behind.
bool write_packet(const GateRun& run, const PacketHeader& header, const SpoolHeaders& h,
                  std::string_view received, std::string_view text) {
  std::string name;
  if (!CreatePacketName(run.instance, &name)) {
    char last[32];
    std::snprintf(last, sizeof last, kImportPacketPattern, kLastPacketNumber, run.instance);
    net_log(1, "\n \xFE Unable to create packet %s", (net_data() + last).c_str());
    return false;
  }
  const std::string temp = temp_name(net_data());
  const int fd = open_retry(temp, O_RDWR | O_CREAT | O_TRUNC | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) {
    net_log(1, "\n \xFE Unable to create packet %s", name.c_str());
    return false;
  }
  bool whole =
      write_part(fd, record_head(header, h, received, text.size())) && write_part(fd, text);
  if (whole && h.extra_copy) {
    PacketHeader copy = header;
    copy.to_system = kInternetSystem;
    whole = write_part(fd, record_head(copy, h, received, text.size())) && write_part(fd, text);
  }
  fd_close(fd);
  if (!whole) {
    plat::remove_file(temp);
    return false;
  }
  if (publish_numbered(temp, net_data(), kImportPacketPattern, run.instance, 0, kLastPacketNumber)
          .empty()) {
    // Every name was taken meanwhile, or the rename failed: nothing of the message is left.
    net_log(1, "\n \xFE Unable to create packet %s", name.c_str());
    plat::remove_file(temp);
    return false;
  }
  return true;
}

}  // namespace

int import_message(GateRun& run, const std::string& spool_path) {
  set_focus("import()");
  // Each message is resolved afresh: nothing of the last one may name this one's target.
  run.found_user = 0;
  run.target_subtype.clear();

  std::string message;
  switch (load_spool_file(spool_path, &message)) {
    case Loaded::kLoaded:
      break;
    case Loaded::kUnreadable:
      return 1;
    case Loaded::kTooLarge: {
      const std::string text = note_line("Skipped UU/Base64 " + spool_path + ".");
      net_log(1, "%s", text.c_str());
      return 1;
    }
  }

  const int64_t when = ++run.run_clock;
  const std::string when_text = ctime_text(when);
  PacketHeader header;
  header.to_system = run.own_system;
  header.from_system = kInternetSystem;
  header.timestamp = static_cast<uint32_t>(when);
  SpoolHeaders h;
  h.to_user = run.postmaster_user;
  h.date = when_text;
  char received[128];
  std::snprintf(received, sizeof received, "%c0RReceived: ORVN %s on %s\r\n", 3, kGateVersion,
                when_text.c_str());

  if (read_spool_headers(run, message, &h) == HeaderResult::kInternetRex) return 1;
  if (h.forced_user == -1) {
    if (!h.target_overlong && usable_target(h.target)) run.target_subtype = h.target;
    run.found_user = kListUser;
  }

  trim(h.author);
  net_log(1, "\n \xFE From    : %s\r\n", h.author.c_str());

  const bool post = h.main_type == kMainPostToSubHost || h.main_type == kMainNewPost;
  if (post) {
    h.to_user = 0;
    if (h.main_type == kMainNewPost &&
        (h.target_overlong || !usable_target(h.target) || !usable_target(run.target_subtype))) {
      // Not posted to a guessed sub-board: the operator decides where it belongs.
      const std::string held = hold_for_sysop(spool_path);
      const std::string refused =
          "\n ! Unusable sub-board name \"" + h.target + (h.target_overlong ? "..." : "") + "\"";
      if (held.empty()) {
        net_log(1, "%s... message left in SPOOL.", refused.c_str());
        return 1;
      }
      const std::string text = refused + "... message " + held + " not posted.";
      net_log(1, "%s", text.c_str());
      sysop_note(text);
      return 0;
    }
    net_log(1, " \xFE Post to : Sub %s", run.target_subtype.c_str());
    if (h.own_message) {
      net_log(1, "\n \xFE Return Post from Listserv - not reposted.");
      return 0;
    }
    if (!accepted_post(run, h)) {
      std::string address = find_focus(h.author_address);
      trim(address);
      const std::string held = hold_for_sysop(spool_path);
      if (held.empty()) return 1;
      const std::string text = note_line("No \"" + address + "\" in M" + run.target_subtype +
                                         ".NET... message " + held + " not posted.");
      net_log(1, "%s", text.c_str());
      sysop_note(text);
      return 0;
    }
  } else {
    std::string shown = h.recipient;
    for (char& c : shown) c = upper_ascii(c);
    net_log(1, " \xFE Sent to : %s #%hd", shown.c_str(), static_cast<short>(h.to_user));
  }
  net_log(1, "\n \xFE Subject : %s", h.subject.c_str());

  header.to_user = h.to_user;
  header.main_type = h.main_type;
  header.subtype = h.subtype;
  return write_packet(run, header, h, received, message) ? 0 : 1;
}
