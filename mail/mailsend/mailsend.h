// mailsend: the queue runner that drains the gateway's outgoing mail. Hands each
// MQUEUE/MSG.<n>, and each digest MQUEUE/DIGEST/<list>.<day> whose day has ended, to a
// sendmail-style command on its standard input, and removes a file only once the command took
// it. Safe beside a running gate: a file under another program's lock, or a digest written to
// lately, waits for the next run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_config.h"

inline constexpr int kSendDone = 0;    // every file due was handed over (or none was due)
inline constexpr int kSendFailed = 1;  // a wrong command line, or a file left for the next run

// A digest is taken only when nothing has been written to it for this long: a gate run that
// began before midnight may still add the day's last message just after it.
inline constexpr int64_t kDigestQuietSeconds = 120;
// A command still running after this long is killed and the file stays: a hung sendmail must
// not stop every later run (each would wait on the file it holds).
inline constexpr int kSendTimeLimitSeconds = 600;
// Day numbers of a digest name, as gate counts the days of a year.
inline constexpr int kLastDayNumber = 366;

struct SendRun {
  std::string net_data;  // ends with a separator
  MailConfig config;
  int today = 0;         // day of the year, local time, as gate numbers digests
  int64_t now = 0;       // the clock's time, seconds since 1970
};

// The command's words: split at runs of blanks and tabs.
std::vector<std::string> command_words(std::string_view command);

// The day number of a digest name "<list>.<day>", 0 when the name is no digest name.
int digest_day_of(std::string_view name);

enum class SendResult { kSent, kLeft, kFailed };
// Hands one file to the command under an exclusive lock, and removes it once the command
// ended with 0. kLeft: gone, empty, or held by another program (nothing said); kFailed: the
// command failed or the file could not be removed (a " ! " line each).
SendResult send_file(const SendRun& run, const std::string& path);

struct QueueTotals {
  int sent = 0;
  int failed = 0;
};
// Every MQUEUE/MSG.<n> in number order, then every digest that is due.
QueueTotals run_queue(const SendRun& run);

int mailsend_main(int argc, char** argv);
