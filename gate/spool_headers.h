// The header lines of a spool message (SPOOL\UNK*.*): each 0x04 "0R" line read within its
// 253-character limit, and what the import learns from them: the author, the subject and date,
// the recipient (a local user, the postmaster, a mailing list or a sub-board), the gateway's
// own posts coming back and the mailers whose messages are left alone. docs/spool-message.md
// shows the form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/packet_format.h"
#include "gate/gate.h"

// A spool message is read this many bytes at a time; the rest of a longer line is a line of
// its own, which ends the header part.
inline constexpr size_t kSpoolLineCapacity = 253;
// Widths of the working values; a longer value is cut at its width.
inline constexpr size_t kImportSubjectCapacity = 72;
inline constexpr size_t kImportAuthorCapacity = 190;  // then CR LF
inline constexpr size_t kImportDateCapacity = 58;     // then CR LF
inline constexpr size_t kImportRecipientCapacity = 80;
// The import's own target subtype (X-NAVO-List). Only a name that also fits run.target_subtype
// (kListSubtypeCapacity) can name a sub-board; the import refuses longer ones.
inline constexpr size_t kImportTargetCapacity = 23;

// The kind of the address header being read; a higher kind gives the author text.
inline constexpr int kAddressNone = 0;
inline constexpr int kAddressRelay = 1;  // Return-Path, Sender, X-Sender, X-To, X-Mailing-List
inline constexpr int kAddressFrom = 2;
inline constexpr int kAddressReplyTo = 4;  // Reply-To, X-Reply-To

// The working values of one import, with their start values. Texts are kept without the
// CR LF that the record gives author and date.
struct SpoolHeaders {
  uint16_t main_type = kMainEmailByNumber;  // 5 or 26 once a list or sub-board is found
  uint16_t subtype = 0;
  uint16_t to_user = 0;  // set to the postmaster by the caller
  std::string subject = "None";
  std::string author = "Unknown";
  std::string date;  // the caller's ctime text until a Date header comes
  std::string recipient = "Unknown";
  std::string target;            // the body's target_name for main type 26
  bool target_overlong = false;  // an X-NAVO-List value did not fit kImportTargetCapacity
  std::string author_address;    // the From value, for the member check
  int address_kind = kAddressNone;
  int best_kind = kAddressNone;
  int forced_user = 0;  // X-NAVO-User's number; -1 after X-NAVO-List
  bool in_recipient = false;
  bool subject_seen = false;
  bool own_message = false;
  bool forced_user_failed = false;
  bool extra_copy = false;  // a second record goes to the gateway, system 32767
};

enum class HeaderResult {
  kRead,         // the header part was read to its end
  kInternetRex,  // a mailer whose messages stay in the spool untouched
};

// Reads the header lines at the start of message (the spool file's bytes) into *h, which holds
// the start values. Resolves recipients through find_name and num_to_name, so it sets
// run.found_user and run.target_subtype, and may replace run.postmaster_address (an
// X-NAVO-User is named with it as the address buffer).
[[nodiscard]] HeaderResult read_spool_headers(GateRun& run, std::string_view message,
                                              SpoolHeaders* h);

// The next piece of text as a stream reader of kSpoolLineCapacity bytes takes it from *pos:
// up to and with the first LF, at most that many bytes; *whole says whether the piece ended
// the line (an LF, or the end of the text). Empty at the end.
std::string_view next_spool_piece(std::string_view text, size_t* pos, bool* whole);
