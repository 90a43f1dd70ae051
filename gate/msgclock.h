// The run's time base outlives the run. It numbers the gateway's Message-IDs, one per message,
// counting up from the clock at start; a run that starts within as many seconds of the last
// one as that one numbered messages would hand out the same Message-IDs again, and a news
// server refuses an article whose Message-ID it has seen, so the post would be lost. The last
// value used is kept in net_data's MSGCLOCK.DAT, and the next run starts past it.
#pragma once

#include <cstdint>

inline constexpr char kMessageClockFile[] = "MSGCLOCK.DAT";

// The time base for a run starting at now: now, or the last value a run used when that is
// later. A missing or unreadable file counts as no earlier run.
int64_t start_run_clock(int64_t now);

// Keeps the last value this run used, written whole; false when it could not be written (the
// next run then starts from its own clock, as without the file).
bool keep_run_clock(int64_t last_used);
