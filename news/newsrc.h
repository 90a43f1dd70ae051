// A server's group file (NEWS.RC or NEWS<d>.RC): loading it into run.group_list, its backup,
// saving it with the message pointers; the subscriber check of numeric subtypes; and the
// listing file (NEWSRC or NEWSRC<d>) refreshed from the server with LIST or NEWGROUPS.
// docs/newsrc.md describes both files.
#pragma once

#include <cstddef>
#include <string>

#include "news/run.h"
#include "platform/file.h"

// Listing lines of this length or more are skipped.
inline constexpr size_t kListingLineLimit = 180;
// Repeats of one listing line (in a row) after which the list is taken as looping.
inline constexpr int kListingRepeatLimit = 10;
// Bytes of listing lines one reply may bring: eighty times the listing of the largest servers
// (500,000 groups, about 25 MB), and more than any reply of 1 GB writes, so only a list without
// end reaches it, before it fills the disk.
inline constexpr size_t kListingByteLimit = size_t{2} << 30;
// Lines of a subscriber file N<subtype>.NET are looked at up to this length.
inline constexpr size_t kSubscriberLineCapacity = 24;

// net_data + "NEWS.RC" / "NEWS<d>.RC", "NEWS.BAK" / "NEWS<d>.BAK", "NEWSRC" / "NEWSRC<d>".
std::string group_file_path(const NewsRun& run);
std::string group_backup_path(const NewsRun& run);
std::string listing_file_path(const NewsRun& run);

// Loads the current server's group file into run.group_list; the number of entries, 0 when the
// file is missing, empty or unreadable. Lines that no entry can hold are kept for the save
// (logged with " ! ") and are not entries. Then checks the subscriber files.
size_t load_group_list(NewsRun& run);

// Rewrites the group file from run.group_list through a temporary file, so that a failed save
// leaves the old file whole. announce: show "Updating message pointers.." (MOREINFO, not QUIET).
// durability: kAtomic for the saves after each stored article, which must survive the program
// being killed but need not wait for the disk; the session's fixed save points are durable.
bool save_group_list(NewsRun& run, bool announce,
                     plat::Durability durability = plat::Durability::kDurable);

// Copies the group file to its backup (an old backup is deleted first). Not reported.
void backup_group_file(const NewsRun& run);

enum class RefreshResult {
  kReceived,      // a listing or the new groups were received and written
  kNotNeeded,     // the listing is from today: nothing sent
  kOpenFailed,    // the listing file cannot be written (reported on standard error)
  kAuthRequired,  // 480: the caller authenticates and asks again
  kRefused,       // any other status (logged)
  kIncomplete,    // the connection closed, went silent or ran out of time before ".", or
                  // the list passed the byte limit (the connection is then taken as lost):
                  // nothing written
  kLooping,       // the list repeated one line more than 10 times in a row: reading stopped
                  // there, nothing written (the rest is left to the next command's drain)
};

// LIST (forced, missing listing, new month, new year) or NEWGROUPS since the listing's time
// into the listing file, streamed through a temporary file in net_data: only a list that
// reached its "." line replaces the file (new groups: the old lines and the new ones), and
// only one whose lines written stay within byte_limit.
[[nodiscard]] RefreshResult refresh_listing(NewsRun& run, bool force,
                                            size_t byte_limit = kListingByteLimit);

// True when the entry is the "newsrc" command (compared without regard to case).
bool is_newsrc_entry(const GroupEntry& entry);
