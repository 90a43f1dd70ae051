// The UU codec: appends a file in uuencoded form to a text stream, finds the "begin" line of a
// received message, and decodes the encoded file into a fresh temporary file of a directory.
// Both directions stream through fixed buffers, so memory stays flat in the file size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Decode results; the numbers are the ones the callers and the log have always used.
enum class UuResult : int {
  kSuccess = 0,
  kNoMemory = -10000,      // a buffer could not be allocated
  kNoBegin = -10001,       // the stream does not continue with a begin header
  kCannotCreate = -10002,  // the output file cannot be created or written, or its name is refused
  kBadLine = -10003,       // a line's length does not fit its length character
  kNoEnd = -10004,         // the input ended before a line "end"
};

// What a decode hands on. The decoder never writes under the received name: the bytes go to a
// fresh name in the output directory, so nothing there (the message being decoded above all)
// is ever replaced; the step that files the result renames or copies it without replacing.
struct UuDecoded {
  std::string header_name;    // the name in the begin line, unchanged (blanks included)
  std::string received_name;  // its last component (after "/", "\" or ":"); empty when refused
  std::string temp_path;      // directory + fresh name, holding the bytes; set on kSuccess only
};

// Lines are read in pieces of at most this many characters (the old 1024-byte buffer); a longer
// line arrives in pieces and fails the length check.
inline constexpr size_t kUuLinePiece = 1023;
// Data bytes per encoded line.
inline constexpr size_t kUuLineBytes = 45;
// Fresh output names in the output directory: kUuTempPrefix, five digits, kUuTempSuffix.
inline constexpr char kUuTempPrefix[] = "UUD";
inline constexpr char kUuTempSuffix[] = ".TMP";

// Appends the begin line (mode and the last component of name), the data lines, the zero line
// and "end" to out, which it closes; in is switched to binary mode and left open. Returns the
// number of data bytes encoded. Line ends are written as CR LF, as a text stream stores them.
// -1 when the encoding could not be written whole (a full disk, no memory): out is then cut
// back to the length it had, so no partial encoding is left to be mailed.
long uu_encode_file(FILE* in, FILE* out, std::string_view name);
// The data lines and the zero line only; the number of bytes encoded, -1 without memory.
long uu_encode_lines(FILE* in, FILE* out);

// Puts the stream at the start of the first line from the current position on that begins
// with word (without regard to case), or at its end when there is none.
void find_begin(std::string_view word, FILE* stream);

// Decodes from the stream's current position (a begin line) into a fresh file in dir (ending
// in a separator). A partial output is removed on every failure.
[[nodiscard]] UuResult uu_decode_file(FILE* in, std::string_view dir, UuDecoded* out);

// Four encoded characters to three bytes.
void uu_decode_group(const char four[4], uint8_t three[3]);

// The permission mode written in the begin line for a file's status: 666 when the owner may
// write it, 444 otherwise (the file model the BBS programs have always seen).
unsigned uu_header_mode(unsigned st_mode);

// The received name from a header name: its last component, or empty when that is empty, ".",
// "..", holds a NUL or is longer than a file name may be.
std::string uu_received_name(std::string_view header_name);
