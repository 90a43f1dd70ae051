// The NNTP command layer: for each command the text sent, the replies it tests, what it keeps
// of them (status line and code, GROUP range, the NEXT message identifier, the kept HEAD
// headers) and the messages it gives. Rides on news/transport.h; state lives in NewsRun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "news/transport.h"

struct NewsRun;

inline constexpr size_t kReplyLineCapacity = kStatusLineCapacity;  // 1025
inline constexpr size_t kMessageIdCapacity = 255;
inline constexpr size_t kHeadLineCut = 1025;  // each HEAD line is cut to this before parsing

// The headers kept of the last HEAD, each cut to its capacity.
struct ArticleHeaders {
  std::string path;          // 1027
  std::string from;          // 255
  std::string subject;       // 255
  std::string reply_to;      // 255
  std::string newsgroups;    // 4095
  std::string organization;  // 255
  std::string message_id;    // 255
  std::string references;    // 1027
  std::string lines;         // 255
  std::string date;          // 255
};

// Protocol state of the run, part of NewsRun (run.nntp).
struct NntpState {
  LineTransport link;
  std::string reply_line;  // the last status line, at most 1024 characters
  uint16_t reply_code = 0; // its leading number; 0 when it has none
  uint32_t group_count = 0, group_low = 0, group_high = 0;  // set by a 211 to GROUP
  std::string next_message_id;  // "<...>" of the last 223 to NEXT; kept between groups
  ArticleHeaders headers;
};

// The leading decimal number of a status line (white space skipped first), as a 16-bit
// number; 0 when the line does not begin with a number.
uint16_t parse_reply_code(std::string_view line);

// Connects to run.host_name (transport_connect, with DRAINWAIT from the settings), then
// nntp_greeting. The socket, or -1.
int nntp_connect(NewsRun& run);
// Reads and judges the greeting on the connection in run.nntp.link: 200 gives the socket;
// 502, 503 and everything else log their text, close the connection and give -1.
int nntp_greeting(NewsRun& run);

// AUTHINFO USER / PASS with run.host_user and run.host_password. True on 381 then 281.
bool nntp_authenticate(NewsRun& run);

// SLAVE; the reply is read and not used.
void nntp_slave(NewsRun& run);

// GROUP name: 1 selected (group_count/low/high set), 0 not available or unknown reply,
// -1 authentication required.
int nntp_group(NewsRun& run, std::string_view name);

// NEXT: 1 there is a next article (next_message_id set), 0 not.
int nntp_next(NewsRun& run);

// Results of the commands whose reply has lines after the status line.
enum class ArticleResult {
  kDone,         // 221 / 222 and every line up to "."
  kUnavailable,  // 423
  kFailed,       // any other status (logged)
  kIncomplete,   // the connection closed (or went silent) before "."; also an unknown
                 // status on a connection that has closed: the session cannot go on
};

// Article numbers are the server's unsigned 32-bit numbers, for HEAD and BODY alike.
// HEAD number: fills run.nntp.headers. 423 shows "Expired article." unless QUIET.
[[nodiscard]] ArticleResult fetch_head(NewsRun& run, uint32_t number);

// BODY number: on 222 hands each text line (without its line end, leading dots as sent) to
// on_line until "."; on_line returning false stops reading and gives kFailed (the caller
// could not store the line). Storing the text (spool files, keys) is the caller's.
// on_text, when given, is called once on 222 before the first line (the spool file's head
// is written there); false from it ends the read as on_line's does.
using BodyLineSink = std::function<bool(std::string_view line)>;
[[nodiscard]] ArticleResult fetch_body(NewsRun& run, uint32_t number, const BodyLineSink& on_line,
                                       const std::function<bool()>& on_text = nullptr);

// Clears reply_line and sends one command line (LIST, NEWGROUPS ..., POST, ...).
void nntp_send(NewsRun& run, std::string_view command);

// LIST and NEWGROUPS, after nntp_send: reads the status line. 215 or 231: the list follows;
// 480: authenticate; anything else is logged as an unknown saveactive error.
enum class ListStatus { kFollows, kAuthRequired, kFailed };
[[nodiscard]] ListStatus nntp_list_status(NewsRun& run);

// One line of a list (capacity 1025, not trimmed). kEnd at ".", kLost when the connection
// closed or went silent first: the list is then incomplete and must not be used.
enum class ListLine { kLine, kEnd, kLost };
[[nodiscard]] ListLine nntp_list_line(NewsRun& run, std::string* line);

// POST: sends "POST" and judges the status: "3" first goes ahead; 440 not allowed.
enum class PostStart { kGoAhead, kNotAllowed, kFailed };
[[nodiscard]] PostStart nntp_post_start(NewsRun& run);
// One article line as it stands in the file: a leading "." is doubled, then sent.
void nntp_post_line(NewsRun& run, std::string_view line);
// After the article and its "." (nntp_send): reads the status. "2" first accepted, 441
// refused, anything else an error; the line stays in run.nntp.reply_line for the messages.
enum class PostEnd { kAccepted, kRefused, kFailed };
[[nodiscard]] PostEnd nntp_post_reply(NewsRun& run);

// QUIT, then the socket is closed at once; no reply is read.
void nntp_quit(NewsRun& run);
