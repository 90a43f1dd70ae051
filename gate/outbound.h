// The Internet message of one exported record and the files it goes to: OUTBOUND\<subtype>.<n>
// for news, MQUEUE\MSG.<n> for mail (with a copy in SENT\MSG<nnnn>.SNT), list mail to every
// member, or a section of the list's daily digest MQUEUE\DIGEST\<list>.<day>.
#pragma once

#include <map>
#include <string>

#include "gate/gate.h"
#include "gate/message.h"

inline constexpr char kOutboundPattern[] = "%s.%d";  // subtype_text, number
inline constexpr char kMqueuePattern[] = "MSG.%d";
inline constexpr char kSentPattern[] = "MSG%04d.SNT";

// The numbered series of one export run. Each series' folder is read once, for its first free
// number; later files take the numbers after it, and a name another process took meanwhile is
// passed over. So a packet of many records costs no search through a growing folder for each.
class Outbox {
 public:
  // The name (dir + the pattern's name) that the next file of the series is meant to get.
  std::string next_name(const std::string& dir, const std::string& pattern);
  // Gives the whole file temp_path that name, or the next free one after it, never replacing a
  // file. The path given, or empty when the rename failed (the temporary file is removed).
  std::string publish(const std::string& temp_path, const std::string& dir,
                      const std::string& pattern);

 private:
  std::string name_of(const std::string& dir, const std::string& pattern, int number) const;
  static std::string key(const std::string& dir, const std::string& pattern);
  std::map<std::string, int> next_;  // dir + NUL + pattern -> the number to try next
};

enum class ComposeResult {
  kWritten,  // every file of the message is in place
  kSkipped,  // a list without subscribers: nothing written
  kStop,     // logged; the export stops and keeps the packet
};

// Composes the routed message and writes its files. Advances run.run_clock once.
ComposeResult compose_message(GateRun& run, OutMessage& message, Outbox& outbox);

// The date text of a message composed at time t (local time).
std::string date_text(int64_t t);
