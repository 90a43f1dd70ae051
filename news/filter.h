// The article filter: whether the article whose headers HEAD just brought is taken, before its
// text costs a BODY. It drops the gateway's own posts coming back, spam named in NOSPAM.TXT,
// articles already taken through an earlier group of the list, and wide crossposts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "news/run.h"

// NOSPAM.TXT lines are looked at up to this length; shorter patterns than the minimum would
// match nearly every article and are ignored.
inline constexpr size_t kNospamLineCapacity = 79;
inline constexpr size_t kNospamMinPattern = 3;

// The patterns of a NOSPAM.TXT text that apply to news: those before the first section header
// and those under [GLOBAL] or [NEWS]; quotes around a pattern are removed.
std::vector<std::string> parse_nospam(std::string_view text);

// true: keep the article of group group_index whose headers are in run.nntp.headers. A
// skipped article is announced on the console (53 columns, unless QUIET); the log is not
// written. NOSPAM.TXT is read the first time it is needed in the run.
bool accept_article(NewsRun& run, size_t group_index);
