/*
 * Builds paths below net_data and picks unused numbered names there; it creates no file, so a name
 * returned is still free for another process to take.
 */
#include "gate/names.h"

#include "common/log.h"
#include "common/packet.h"
#include "gate/focus.h"

std::string in_net_data(std::string_view relative) {
  const std::string& dir = net_data();
  // Nothing is inserted between the two parts, so net_data has to end in its separator:
  // "/bbs/net/" and "SPOOL\X" give "/bbs/net/SPOOL/X".
  const char separator = (!dir.empty() && dir.back() == '\\') ? '\\' : '/';
  std::string path = dir;
  for (char c : relative) path += (c == '\\') ? separator : c;
  return path;
}

bool CreateMessageName(std::string* out) {
  set_focus("CreateMessageName()");
  *out = first_free_name(in_net_data("INBOUND\\"), "UNK-%3.3u.MSG", 0, kLastPacketNumber);
  return !out->empty();
}

bool CreateCheckMessageName(std::string* out) {
  set_focus("CreateCheckMessageName()");
  *out = first_free_name(in_net_data("INBOUND\\"), kCheckMessagePattern, 0, kLastPacketNumber);
  return !out->empty();
}

bool CreatePacketName(int instance, std::string* out) {
  set_focus("CreatePacketName()");
  *out = first_free_name(net_data(), kImportPacketPattern, instance, kLastPacketNumber);
  return !out->empty();
}

// Two dots are refused anywhere, so "a..b" fails although it names no parent folder.
bool safe_file_part(std::string_view text) {
  return !text.empty() && text.find_first_of("/\\:") == std::string_view::npos &&
         text.find("..") == std::string_view::npos;
}
