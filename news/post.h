// Posting the articles gate left for a group: every OUTBOUND/<subtype>.* file of the group
// selected, each sent with POST and deleted once the server took it (or refused it for good).
// With KEEPREJECTS a refused article is moved to OUTBOUND/REJECTED/ for the operator instead.
#pragma once

#include <cstddef>

#include "news/run.h"

// A line of an outbound file is sent in pieces of at most this many characters.
inline constexpr size_t kPostLineCapacity = 1024;
// Names tried for a refused article in OUTBOUND/REJECTED/: its own, then "<name>-1" onwards.
inline constexpr int kRejectedNameTries = 999;

// Posts the group's waiting articles. False when the connection was lost meanwhile (the file
// being posted stays for the next run, and the session cannot go on).
bool post_outbound(NewsRun& run, size_t group_index);
