// An Internet message (RFC 5322, as a mail system hands it to a delivery agent) turned into
// the spool form that gate's import and subscription processing read: each header line as
// byte 0x04, "0R" and the line, CR LF line ends, the body as it came. Fed in pieces of any size,
// so memory stays bounded whatever a sender puts in a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kSpoolHeaderPrefix[] = "\x04" "0R";
inline constexpr size_t kSpoolHeaderPrefixSize = 3;
// gate reads a spool message this many bytes at a time, line end included; the rest of a
// longer header line would be taken for the first body line, and the headers after it lost.
inline constexpr size_t kSpoolReadCapacity = 253;
// So a header line's text holds at most this much; a longer line is folded at its last blank
// or tab that fits (at the capacity when it has none), and goes on as a continuation line.
inline constexpr size_t kSpoolHeaderTextCapacity = kSpoolReadCapacity - kSpoolHeaderPrefixSize - 2;
// A header name longer than this is not a header name: the line is not a header line.
inline constexpr size_t kHeaderNameCapacity = 76;
// What is kept of the unfolded From, To and Cc values, for the log and the request test.
inline constexpr size_t kHeaderFactCapacity = 4096;

// The state of one conversion and what it learnt of the message.
struct SpoolForm {
  enum class Phase { kFirstLine, kHeaders, kBody, kRefused };
  // kNameBlank: blanks after a field name, which the old syntax allows before the colon.
  enum class Line { kStart, kName, kNameBlank, kField, kContinuation, kEnvelope };
  Phase phase = Phase::kFirstLine;
  Line line = Line::kStart;
  std::string pending;   // the header line not yet written; at most one fold's worth
  bool body_cr = false;  // the body's last byte was a CR whose LF may come next
  bool body_open = false;  // the body's last line has no line end yet
  size_t fields = 0;     // header fields seen
  std::string field;     // the current field's name, small letters
  std::string from;      // unfolded values, each cut at kHeaderFactCapacity
  std::string to_cc;     // every To and Cc value, joined with ","
};

// Converts the next piece of the message, appending spool-form bytes to *out. After a refusal
// (the input does not begin as a message) nothing more is written.
void spool_feed(SpoolForm& form, std::string_view bytes, std::string* out);
// Ends the conversion. True when the input was a message: it began with a header field (after
// an mbox "From " line, which is dropped), and *out then holds its end.
bool spool_finish(SpoolForm& form, std::string* out);
// The whole conversion at once (tests, fuzzing); false for input that is not a message.
bool to_spool_form(std::string_view message, std::string* out, SpoolForm* form = nullptr);

// The addresses of an address-list header value: the part in angle brackets of each entry, or
// the entry itself without comments; quoted text and comments may hold commas.
std::vector<std::string> addresses_in(std::string_view value);
