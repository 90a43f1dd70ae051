// One news session with the connected server: the listing refresh it starts with, SLAVE, the
// walk over the group list (select each group, work out its new articles, post its outbound
// articles, fetch, filter and store the new ones, obey the operator's keys), and its end
// (pointers saved, QUIT).
//
// A group's message pointer is the last article handled: stored, or skipped by a failed HEAD,
// by the filter or by a refused BODY. The first article asked for is always pointer + 1, and
// every save writes the last article handled, so nothing is skipped and nothing fetched twice.
// Between saves each stored article is noted in NEWS.PTR (news/progress.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "news/run.h"

// New articles above which the sub-board's article limit is asked.
inline constexpr uint32_t kLimitCheckArticles = 250;
// Groups the server may not know before the group file is taken for broken.
inline constexpr int kInvalidGroupLimit = 10;
// Characters the operator may type for "+" (skip how many articles).
inline constexpr size_t kSkipCountCapacity = 10;

// How a session ended. kCompleted and kAborted (from the keyboard) are a session that ran to
// its end; kFailed: the connection was lost, authentication was refused, too many groups were
// unknown, or an article could not be stored. On kFailed no QUIT is sent; the pointers are
// saved as they stand (the last article stored whole), so the next run goes on from there.
enum class [[nodiscard]] SessionResult { kCompleted, kAborted, kFailed };
SessionResult news_session(NewsRun& run);

// Where a group's walk starts, from its pointer and the GROUP range: what the session reports
// and the pointer it goes on from (first article asked for: pointer + 1).
struct GroupStart {
  bool no_new = false;       // "- [No new articles]"; pointer is group_high
  uint32_t new_count = 0;    // "- [%lu new article%s]"
  bool limited = false;      // "- [latest %lu articles]" with limit
  uint32_t pointer = 0;
};
// limit: the sub-board's article limit; asked only when more than kLimitCheckArticles are new.
GroupStart group_start(uint32_t pointer, uint32_t low, uint32_t high,
                       const std::function<unsigned long()>& limit);
