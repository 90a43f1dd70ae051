// Users and Internet addresses: user numbers to names and local addresses (USER.LST, ACCT.INI)
// and back, the capitalised and the address-safe form of a name, and the part of a header
// value that names the recipient.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gate/gate.h"

// The user number that stands for a mailing list or sub-board (named in run.target_subtype).
inline constexpr int kListUser = 65535;
// validate_name looks at this many characters of a name and gives at most kValidNameCapacity.
inline constexpr size_t kValidateInputCapacity = 81;
inline constexpr size_t kValidNameCapacity = 59;
// find_focus works on at most this many characters of a header value, counted after its first
// "<" when it has one, else from its start; find_name, when the whole text is the name (no
// address, comment or quote in it), on at most kFindNameCapacity. Longer texts are cut there.
inline constexpr size_t kFocusCapacity = 115;
inline constexpr size_t kFindNameCapacity = 80;
// num_to_name's modes.
inline constexpr int kModeRealName = 0;
inline constexpr int kModeHandle = 1;
inline constexpr int kModeAnonymous = 2;

// Capital initials, in place: after a blank, ".", "-", "_", "Mc", "Mac" and "O'".
void properize(std::string& name);

// The address form of a name (small letters, blanks as "_", dots dropped, PC characters as
// their plain letters), at most kValidNameCapacity characters; empty for an empty name.
std::string validate_name(std::string_view name);

// Names user `user` in *name (mode kModeRealName: the real name; kModeAnonymous with an
// address: "Anonymous"; otherwise the handle, properized). When address is given and holds
// text, it is replaced by ACCT.INI's address for the user; when it is still empty and
// pop_domain is set, the local address is built. 1 when the user was found and usable (a
// result of 0 leaves *name as it was), else 0.
int num_to_name(const GateRun& run, std::string* address, std::string* name, int user, int mode);

// The user a name (a local part or a name written in address form) stands for, kListUser for
// a mailing list (its name then in run.target_subtype), 0 for none.
int name_to_num(GateRun& run, std::string_view name);

// The bare address inside a header value: inside "<...>", else before "(", else the text.
std::string find_focus(std::string_view text);

// True when the member line holds the address (without regard to case) as a whole address:
// what stands right before and after it is the line's start or end, a blank, or one of
// <>()",;: so ann@x.org is found in "Ann <ANN@x.org>" and "ann@x.org (Ann)", but not in
// "joann@x.org" or "ann@x.org.uk". An empty address is found nowhere.
bool holds_address(std::string_view line, std::string_view address);

// Resolves a recipient text: sets run.found_user (0, a user, kListUser) and returns the part
// that was matched (run.target_subtype for a list), or nothing.
std::optional<std::string> find_name(GateRun& run, std::string_view text);
