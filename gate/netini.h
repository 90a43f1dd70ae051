// NET.INI in the BBS directory: the gateway's options, the mailing-list table and the
// postmaster; and ACCT.INI's list lines, the fixed addresses of mailing lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct GateRun;

// Field capacities of one mailing-list entry: an entry whose address or subtype is longer is
// refused whole (a cut address or subtype would route the list's mail to the wrong place); a
// longer match text is cut, as it is only looked for inside a recipient name.
inline constexpr size_t kListAddressCapacity = 59;
inline constexpr size_t kListSubtypeCapacity = 7;
inline constexpr size_t kListMatchCapacity = 29;
// NET.INI is read this many characters at a time; a longer line is parsed in pieces.
inline constexpr size_t kNetIniLineCapacity = 79;
// Text settings hold at most this many characters; the signature names hold more.
inline constexpr size_t kSettingCapacity = 83;
inline constexpr size_t kSignatureCapacity = 259;
// ACCT.INI is read this many characters at a time.
inline constexpr size_t kAcctIniLineCapacity = 99;

// One [MAILLIST] entry.
struct MailList {
  std::string list_address;  // small letters, at most kListAddressCapacity
  std::string list_subtype;  // at most kListSubtypeCapacity; a number other than 0 is numeric
  std::string list_match;    // at most kListMatchCapacity; empty when the entry has none
};

// Reads NET.INI ("%snet.ini" in run.bbs_dir) into run: every gateway setting, the mailing-list
// table, SUITEDOMAIN, and last the postmaster's name and address. A missing file is reported
// and leaves the defaults (no postmaster name or address).
void parse_net_ini(GateRun& run);

// The address of ACCT.INI's first "LIST-<name>=" line for list_name (compared without regard
// to case) into *out; empty when ACCT.INI is missing or has no such line.
void get_list_addr(std::string* out, std::string_view list_name);

// ACCT.INI's address for the user: the first "USER<n>=" line for that number, trimmed; empty
// when there is none or ACCT.INI is missing. num_to_name's lookup.
std::string acct_user_address(int user);
