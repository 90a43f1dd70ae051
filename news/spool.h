// An article the filter kept, turned into files: its text received with BODY into spool parts
// of SPOOL/ (INPUT1.MSG, INPUT2.MSG, ... for an ordinary group; appended to NEWS<i>.UUE for a
// UUE group), and each part of an ordinary group appended as a packet record for the BBS to
// the temporary packet. An article is stored whole or not at all: one that ends early leaves
// no record, no part file and nothing in a NEWS<i>.UUE file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "news/keys.h"
#include "news/run.h"

inline constexpr size_t kPartSplitBytes = 30000;    // text per part, counted before CR LF
inline constexpr size_t kPartRecordBytes = 32000;   // at most this much of a part per record
inline constexpr size_t kPacketChangeBytes = 250000;  // a packet past this gets a successor
// The most of one article that is stored. A text article of 200 parts (some 6 MB) is already
// far beyond anything a sub-board reader pages through, and a binary in a UUE group of 32 MiB
// beyond what one article of a series carries; a longer one, or a server that never ends a
// body, would otherwise fill the disk until the reply's time limit.
inline constexpr int kMaxArticleParts = 200;
inline constexpr size_t kMaxUueArticleBytes = size_t{32} << 20;  // counted before CR LF
inline constexpr size_t kSubjectCut = 78;
inline constexpr size_t kDisplayTitleCut = 70;
inline constexpr size_t kPartTitleCut = 72;
inline constexpr size_t kSenderCut = 45;
inline constexpr size_t kCtimeLength = 24;

// Removes every byte that is not printable ASCII (0x20 to 0x7E), TAB or LF.
void strip_unprintable(std::string& text);
// "st", "nd", "rd" or "th" for n (11th, 12th, 13th, 21st, 111th).
const char* ordinal_suffix(long n);

// The header values as the records and the banner use them.
struct TidyHeaders {
  std::string subject;        // cut to 78, unprintable bytes removed
  std::string display_title;  // subject cut to 70
  std::string sender;         // Reply-To (From when there was none) cut to 45; "Unknown" if empty
};
TidyHeaders tidy_headers(const ArticleHeaders& h);

// The 24 characters of the C library's ctime text of t, local time ("Wed Jun 30 21:49:08 1993").
std::string ctime_text(int64_t t);

enum class StoreResult {
  kStored,    // every record is in the packet (UUE: the text is in the NEWS file)
  kNotTaken,  // BODY answered 423 or with an error on a live connection: nothing stored, the
              // article counts as handled
  kLost,      // the connection closed or went silent before ".": nothing stored; the session
              // cannot go on, and the article is fetched again next time
  kFailed,    // a spool file or the packet could not be opened or written (reported with
              // " ! "): nothing stored; the session stops
  kTooLong,   // the text ran past kMaxArticleParts parts (UUE: kMaxUueArticleBytes): nothing
              // stored, the rest of the reply not read; the article counts as handled, for
              // it would stop every later run too, and the session cannot go on
};

struct StoreOutcome {
  StoreResult result = StoreResult::kNotTaken;
  KeyAction keys = KeyAction::kNone;  // the last key pressed while the text came in
  bool packet_full = false;           // the packet is now past kPacketChangeBytes
};

// Receives article number of group group_index (already through HEAD and the filter) and
// stores it: ordinary groups into records appended to packet_path, UUE groups into
// NEWS<group_index>.UUE. Shows the title, the spinner and the part messages.
StoreOutcome store_article(NewsRun& run, const std::string& packet_path, size_t group_index,
                           uint32_t number, bool uue_group);

// Removes the part files SPOOL/INPUT*.MSG: at the start of a session (a run that was killed
// may have left some) and at its end.
void remove_spool_parts(const NewsRun& run);
