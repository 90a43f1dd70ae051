// Packet files: splitting a record body into its pieces and building one, walking a packet
// record by record (and deleting it at its end), all-or-nothing appends, DEAD.NET, the first
// free name of a numbered series, and the hand-over of news's temporary packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/packet_format.h"

// The pieces of a body, as views into it, without their terminators. A piece whose terminator
// is missing ends at the end of the body (the pieces after it are then empty).
struct PacketBody {
  std::string_view target_name;   // main types 7, 15 and 26 only; ended by NUL
  std::string_view title;         // ended by NUL (not cut here: readers keep kTitleCapacity)
  std::string_view sender_line;   // ended by CR LF
  std::string_view date_line;     // ended by CR LF
  std::string_view message_text;  // the rest of the body
};

PacketBody split_body(unsigned main_type, std::string_view body);

// The body bytes for the pieces: target_name and NUL (types 7, 15, 26 only), title and NUL,
// sender_line CR LF, date_line CR LF, message_text as it is.
std::string build_body(unsigned main_type, const PacketBody& pieces);

// One record, header and body, as it lies in a packet file; body_length is body.size().
std::string encode_record(const PacketHeader& header, std::string_view body);

// Framing of the record at offset in a whole packet held in memory (pktdump, tests, fuzzing).
enum class Framing { kRecord, kEnd, kShortHeader, kShortBody };
struct Frame {
  Framing status = Framing::kEnd;
  PacketHeader header;     // kRecord and kShortBody
  size_t body_offset = 0;  // kRecord: the body is bytes [body_offset, body_offset + length)
};
Frame frame_record(std::string_view packet, size_t offset);

// Walking a packet file. The handler sees each record in file order (body_length <= 32768) and
// says whether the walk goes on. A record whose body_length exceeds kPacketBodyCapacity is
// copied whole to DEAD.NET (logged) and skipped; a header cut short or a body running past the
// end of the file stops the walk, the tail is saved to the first free DAMAGED.nnn in net_data
// (logged) and the packet counts as walked to its end. At its end the packet is deleted.
enum class WalkStep { kContinue, kStop };
using RecordHandler = std::function<WalkStep(const PacketHeader& header, std::string_view body)>;

enum class WalkResult {
  kFinished,    // every record handled; the file is deleted
  kStopped,     // the handler stopped the walk; the file stays
  kOpenFailed,  // the file could not be opened; nothing logged, the file stays
  kNoMemory,    // "Out of memory allocating input buffer!" logged and shown; the file stays
  kKept,        // a read error, or an oversize record or damaged tail that could not be saved
                //   (logged); the file stays
};
[[nodiscard]] WalkResult walk_packet(std::string_view path, const RecordHandler& handler);

// Appends header and body (body_length set to body.size()) as one record: all of it reaches the
// file or the file keeps its old length.
enum class AppendResult { kAppended, kOpenFailed, kWriteFailed };
[[nodiscard]] bool append_record_fd(int fd, const PacketHeader& header, std::string_view body);
// Opens path read-write in binary mode through open_retry (created with read and write
// permission when missing), appends, closes. Logs nothing: the callers' messages differ.
[[nodiscard]] AppendResult append_packet_record(std::string_view path, const PacketHeader& header,
                                                std::string_view body);

// Appends the record to net_data's DEAD.NET; logs "\n ! Couldn't open '%s'" when it cannot be
// opened (and "Couldn't write" when it cannot be written whole), shown as well when echo is
// not 0. True when the record is in the file.
bool move_dead(const PacketHeader& header, std::string_view body, int echo = 0);

// The first name of the series pattern(number, instance), number 0 to last, that does not exist
// in dir (compared without regard to case, one directory read); returned as dir + name, or
// empty when every number is taken. dir is used as given when it ends in a separator.
std::string first_free_name(std::string_view dir, const char* pattern, int instance,
                            int last = kLastPacketNumber);

// A file that another program picks up by its name (MQUEUE mail, OUTBOUND articles, import
// packets) is written whole under a temporary name in net_data, which no reader scans, and
// only then gets its numbered name. temp_name gives such a name in dir, unique among
// processes and calls ("ORVN<pid>-<n>.TMP"); the file is not created.
std::string temp_name(std::string_view dir);

// Renames temp_path to the first free name of the series pattern(number, instance), number
// first to last, in dir, never replacing a file: a name another process takes between the
// directory read and the rename is passed over for the next. Returns dir + the name given, or
// empty when every number is taken or the rename fails otherwise (the file keeps its
// temporary name then, and errno says why).
std::string publish_numbered(std::string_view temp_path, std::string_view dir, const char* pattern,
                             int instance, int first, int last);

// news at its end: every "P0-*.iii" file of the instance in net_data is deleted when empty, or
// renamed to the first free "P0-%u.NET"; with no free name it keeps its temporary name.
// Returns the number of packets renamed.
int hand_over_temp_packets(std::string_view net_data, int instance);
