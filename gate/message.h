// One record of the exported packet on its way out: what the export read and decided about it
// (author, recipient, subject, route, converted text), and what the composition of the
// Internet message reads. Reset for every record, never carried over to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Capacities of the per-record texts: cut there, as the record's pieces allow no more.
inline constexpr size_t kAuthorCapacity = 204;
inline constexpr size_t kRecipientCapacity = 80;
inline constexpr size_t kReplyTitleCapacity = 80;
// converted_text holds the text and its terminating NUL.
inline constexpr size_t kConvertedCapacity = 32768;

// naming_mode of a message that was not written by a local author.
inline constexpr int kNoNamingMode = -1;

struct OutMessage {
  uint16_t main_type = 0;  // after routing: 7 or 15 mail, 3 or 26 a news article
  uint16_t subtype = 0;    // the header's numeric subtype (main type 3)
  uint16_t from_system = 0;
  uint16_t from_user = 0;
  std::string subtype_text;
  std::string title;
  std::string author;
  std::string author_address;
  int naming_mode = kNoNamingMode;
  std::string recipient;
  std::string references;
  std::string newsgroup;
  std::string list_reply_address;
  bool list_message = false;
  bool gated = false;
  bool rime_group = false;
  std::string signature_file;
  std::string converted_text;  // at most kConvertedCapacity - 1 bytes

  bool is_news() const { return main_type == 3 || main_type == 26; }
};
