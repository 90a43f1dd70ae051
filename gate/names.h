// Names of gate's files in net_data, and names for new files in a numbered series (the first
// number whose file does not exist yet).
#pragma once

#include <string>
#include <string_view>

// net_data followed by a relative name written with "\" ("SPOOL\UNK*.*"), with the separator
// net_data itself ends in, so the paths gate shows read like the net_data it was given
// ("C:\NET\SPOOL\..." or "/bbs/net/SPOOL/...").
std::string in_net_data(std::string_view relative);

// The first free net_data + "INBOUND\UNK-%3.3u.MSG" for 0..999 into *out (one read of the
// folder, names compared without regard to case). False, *out empty, when all are taken.
bool CreateMessageName(std::string* out);
// The same for net_data + "INBOUND\" + kCheckMessagePattern: messages held for the system
// operator (list posts of non-members, posts for a sub-board name that cannot be used).
inline constexpr char kCheckMessagePattern[] = "CHK-%3.3u.MSG";
bool CreateCheckMessageName(std::string* out);
// The same for net_data + "P0-%u.%3.3hu" with the instance: an imported message's packet.
bool CreatePacketName(int instance, std::string* out);

// The one check before a list name, subtype or target name becomes part of a path: false
// when the text is empty or holds "/", a backslash, ":" (a drive) or "..".
bool safe_file_part(std::string_view text);
