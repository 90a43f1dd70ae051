#include "uucodec/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "common/files.h"
#include "common/strings.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

// Blocks both ways: a line is 61 characters, so per-line calls into the C library would cost
// more than the coding itself. Neither is larger: blocks that stay in the processor's cache
// and come from the allocator's heap, not from a mapping of their own, save more in page
// faults and copies than the fewer reads and writes of a larger block would.
constexpr size_t kReadBlock = 64 * 1024;
constexpr size_t kWriteBlock = 64 * 1024;
// The fresh-name series in the output directory stops here; a directory holding all of them
// gets kCannotCreate.
constexpr int kTempNames = 100000;
constexpr unsigned kModeWritable = 0666;
constexpr unsigned kModeReadOnly = 0444;
constexpr unsigned kOwnerWrite = 0200;
constexpr char kTextEnd = 0x1A;  // a text read ends at this byte

// A dot-stuffing mail transfer doubles the leading dot of a line; a 14-byte line's length
// character is the dot and the line is 21 characters long, so 22 with two dots is such a line.
constexpr size_t kStuffedLength = 22;

constexpr std::array<char, 64> make_encode_table() {
  std::array<char, 64> t{};
  for (int v = 0; v < 64; ++v) t[v] = v == 0 ? '`' : static_cast<char>(v + 0x20);
  return t;
}
constexpr std::array<char, 64> kEncode = make_encode_table();

inline char encode_value(unsigned v) { return kEncode[v & 63]; }

// Every character c reads as (c - 32) & 63, the grave accent (0 after the cut) included;
// (c - 32) and (c + 32) agree in their low six bits, and adding 32 there only flips bit 5.
inline unsigned dv(char c) { return (static_cast<unsigned char>(c) ^ 0x20u) & 63u; }

using U8x16 = uint8_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U32x4 = uint32_t __attribute__((vector_size(16)));
using U64x2 = uint64_t __attribute__((vector_size(16)));

// Four groups (sixteen characters at g) into twelve bytes at b and one more that the next
// group overwrites; false, with nothing decoded, when check is set and a line end is among
// them. The sixteen values are cut and moved into place in a few vector steps (which the
// compiler maps onto the processor's vector unit, or onto plain words where it has none)
// instead of a look-up and shifts of their own each.
inline bool decode_four_groups(const char* g, uint8_t* b, bool check) {
  U8x16 c;
  memcpy(&c, g, sizeof c);
  if (check) {
    const U64x2 line_end = reinterpret_cast<U64x2>(c == '\n');
    if ((line_end[0] | line_end[1]) != 0) return false;
  }
  const U8x16 v = (c ^ 0x20) & 0x3F;  // byte i holds the value of character i
  const U16x8 h = reinterpret_cast<U16x8>(v);
  const U16x8 pairs = ((h & 0xFF) << 6) | (h >> 8);  // 12 bits of two characters each
  const U32x4 q = reinterpret_cast<U32x4>(pairs);
  const U32x4 group = ((q & 0xFFFF) << 12) | (q >> 16);  // 24 bits of a group each
  for (int i = 0; i < 4; ++i) {
    const uint32_t out = __builtin_bswap32(group[i] << 8);  // most significant byte first
    memcpy(b + 3 * i, &out, 4);
  }
  return true;
}

// Decodes groups of four characters at g into three bytes each at b, which needs room for two
// bytes more. With check set it stops, false, at a line end among the characters (what was
// written then is not the line's). Four groups at a time where the byte order allows; the last
// four end where the groups end and may overlap the four before, which only writes the same
// bytes again.
inline bool decode_groups(const char* g, size_t groups, uint8_t* b, bool check) {
  if constexpr (std::endian::native == std::endian::little) {
    if (groups >= 4) {
      for (size_t k = 0; k + 4 < groups; k += 4) {
        if (!decode_four_groups(g + 4 * k, b + 3 * k, check)) return false;
      }
      return decode_four_groups(g + 4 * (groups - 4), b + 3 * (groups - 4), check);
    }
  }
  for (size_t k = 0; k < groups; ++k, g += 4, b += 3) {
    if (check && (g[0] == '\n' || g[1] == '\n' || g[2] == '\n' || g[3] == '\n')) return false;
    const unsigned v = dv(g[0]) << 18 | dv(g[1]) << 12 | dv(g[2]) << 6 | dv(g[3]);
    b[0] = static_cast<uint8_t>(v >> 16);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v);
  }
  return true;
}

// The white space of common/strings.h, inline: it is asked for at both ends of every line.
inline bool white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a stream in large blocks and hands out lines as the old 1024-byte fgets buffer saw
// them: pieces of at most kUuLinePiece characters, each a whole line or a cut of a longer one.
// It also applies the text-mode rules itself (CR LF reads as LF, byte 0x1A ends the input), so
// the same lines come out whether the stream was opened in text or in binary mode.
class PieceReader {
 public:
  explicit PieceReader(FILE* in) : in_(in) {}
  bool ok() const { return buffer_ != nullptr; }

  // True when a NUL may be among the buffered bytes; most blocks hold none, and their lines
  // need no search for one.
  bool may_hold_nul() const { return nul_seen_; }

  // The bytes read but not handed out yet (the text rules applied), and a step past some of
  // them, for a caller that can tell a line's end without a search.
  std::string_view buffered() const { return std::string_view(buffer_.get() + pos_, len_ - pos_); }
  void advance(size_t n) { pos_ += n; }

  // The next piece without its line end (a trailing CR before the LF is dropped); false at the
  // end of the input. *whole is false for a piece cut from a longer line.
  bool next(std::string_view* piece, bool* whole) {
    for (;;) {
      const char* start = buffer_.get() + pos_;
      const size_t avail = len_ - pos_;
      // A line end further on than a piece reaches does not matter yet; looking only that far
      // keeps a long run of text without line ends linear.
      const size_t window = avail < kUuLinePiece + 1 ? avail : kUuLinePiece + 1;
      const char* nl = static_cast<const char*>(memchr(start, '\n', window));
      if (nl != nullptr) {
        const size_t n = static_cast<size_t>(nl - start);
        // The characters of the line as a text read gives them: CR LF is one line end.
        const size_t text = n > 0 && start[n - 1] == '\r' ? n - 1 : n;
        if (text + 1 <= kUuLinePiece) {
          pos_ += n + 1;
          *piece = std::string_view(start, text);
          *whole = true;
          return true;
        }
      }
      if (avail > kUuLinePiece) {
        // A line that does not fit: its first kUuLinePiece characters now, the rest after.
        pos_ += kUuLinePiece;
        *piece = std::string_view(start, kUuLinePiece);
        *whole = false;
        return true;
      }
      if (eof_ && avail > 0) {
        // The last line of the input, without a line end.
        pos_ = len_;
        *piece = std::string_view(start, avail);
        *whole = true;
        return true;
      }
      if (eof_) return false;
      fill();
    }
  }

 private:
  void fill() {
    if (pos_ > 0) {
      memmove(buffer_.get(), buffer_.get() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    const size_t got = fread(buffer_.get() + len_, 1, kReadBlock - len_, in_);
    if (got == 0) {
      eof_ = true;
      return;
    }
    const char* stop = static_cast<const char*>(memchr(buffer_.get() + len_, kTextEnd, got));
    const size_t fresh = stop != nullptr ? static_cast<size_t>(stop - (buffer_.get() + len_)) : got;
    if (!nul_seen_ && memchr(buffer_.get() + len_, '\0', fresh) != nullptr) nul_seen_ = true;
    len_ += fresh;
    if (stop != nullptr) eof_ = true;
  }

  FILE* in_;
  std::unique_ptr<char[]> buffer_{new (std::nothrow) char[kReadBlock]};
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool nul_seen_ = false;
};

// Remove leading and trailing white space; a NUL ends the text, as it ended the C string the
// line was always read into.
std::string_view trimmed(std::string_view s, bool may_hold_nul) {
  if (may_hold_nul) {
    if (const void* nul = memchr(s.data(), '\0', s.size()))
      s = s.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - s.data()));
  }
  size_t b = 0, e = s.size();
  while (e > b && white(s[e - 1])) --e;
  while (b < e && white(s[b])) ++b;
  return s.substr(b, e - b);
}

// The begin line: the literal word "begin" (as the header scan has always matched it: in
// lower case), blanks, an octal mode with an optional sign, blanks, and the name: the rest of
// the line without its trailing white space. Names with blanks are kept whole, as every
// encoder writes them; taking only the first word would turn the rest into a bad data line.
bool parse_begin_line(std::string_view line, std::string* name) {
  constexpr std::string_view kWord = "begin";
  if (line.substr(0, kWord.size()) != kWord) return false;
  size_t i = kWord.size();
  const auto blank = [&line](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  while (blank(i)) ++i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
  if (i == digits) return false;
  while (blank(i)) ++i;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && is_white(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return false;
  name->assign(rest);
  return true;
}

// Output into a file created under a fresh name, through a large buffer.
class FreshFile {
 public:
  ~FreshFile() { discard(); }

  // The write buffer; false when there is no memory for it.
  bool allocate() {
    buffer_.reset(new (std::nothrow) char[kWriteBlock]);
    return buffer_ != nullptr;
  }

  // The first name of the series in dir that does not exist, created exclusively, so neither
  // a file of that directory nor a concurrent decoder's output is ever touched.
  bool create(std::string_view dir) {
    char name[32];
    for (int i = 0; i < kTempNames; ++i) {
      snprintf(name, sizeof name, "%s%05d%s", kUuTempPrefix, i, kUuTempSuffix);
      std::string path = std::string(dir) + name;
      // O_EXCL alone tells a taken name: a look first would cost one more lookup per decode.
      const int fd = plat::open_shared(path, O_WRONLY | O_CREAT | O_EXCL | plat::kBinary,
                                       plat::kPermRead | plat::kPermWrite, plat::Share::kDenyRead);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(path);
        return true;
      }
      if (errno != EEXIST && errno != EACCES) return false;
    }
    return false;
  }

  // Room for n more bytes at the end of the buffer; commit() says how many were used.
  uint8_t* room(size_t n) {
    if (used_ + n > kWriteBlock) flush();
    return reinterpret_cast<uint8_t*>(buffer_.get()) + used_;
  }
  void commit(size_t n) { used_ += n; }

  // Flushes and closes; false when any write fell short (a full disk must not pass for a
  // complete file).
  bool finish() {
    flush();
    const bool closed = plat::close_fd(fd_) == 0;
    fd_ = -1;
    return closed && !failed_;
  }

  // Closes and removes what was written.
  void discard() {
    if (fd_ >= 0) plat::close_fd(fd_);
    fd_ = -1;
    if (!path_.empty()) plat::remove_file(path_);
    path_.clear();
  }

  // The finished file's path; the file is no longer removed by this object.
  std::string release() { return std::move(path_); }

 private:
  void flush() {
    size_t done = 0;
    while (done < used_ && !failed_) {
      const int64_t n = plat::fd_write_mode(fd_, buffer_.get() + done, used_ - done);
      if (n <= 0) failed_ = true;
      else done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  std::string path_;
  size_t used_ = 0;
  bool failed_ = false;
};

// Decodes the lines from the reader's position on that are data lines as encoders write
// them: a length character that is no white space, the groups it asks for, and the line end
// (LF or CR LF) right after them, with no white space at the line's end and no line end inside
// it. Such a line reads the same through PieceReader::next and trimmed, and passes the length
// check; here its end is looked for only where its length says it must be, and nothing is
// trimmed. It stops before the first other line, or one not yet whole in the buffer, which the
// general road then takes; true when it stopped only because it had taken kPlainLinesAtOnce.
// The lines go into one stretch of the output buffer through a pointer of its own, so that the
// stores of the decoded bytes do not make the compiler read the buffer's state again per line.
bool decode_plain_lines(PieceReader& reader, FreshFile& file) {
  constexpr size_t kPlainLinesAtOnce = 256;
  constexpr size_t kMostBytesALine = 3 * 21 + 2;  // 63 characters' worth, and the spare two
  if (reader.may_hold_nul()) return false;  // a NUL ends a line's text: the general road's cut
  const std::string_view ahead = reader.buffered();
  const char* p = ahead.data();
  const char* const end = p + ahead.size();
  uint8_t* const start = file.room(kPlainLinesAtOnce * kMostBytesALine);
  uint8_t* out = start;
  size_t taken = 0;
  for (; taken < kPlainLinesAtOnce && p != end; ++taken) {
    if (white(*p)) break;
    const size_t n = dv(*p);
    const size_t groups = (n + 2) / 3;
    const size_t length = 4 * groups + 1;
    const size_t left = static_cast<size_t>(end - p);
    size_t step;
    if (left > length && p[length] == '\n') {
      step = length + 1;
    } else if (left > length + 1 && p[length] == '\r' && p[length + 1] == '\n') {
      step = length + 2;
    } else {
      break;
    }
    if (white(p[length - 1]) || !decode_groups(p + 1, groups, out, true)) break;
    out += n;
    p += step;
  }
  file.commit(static_cast<size_t>(out - start));
  reader.advance(static_cast<size_t>(p - ahead.data()));
  return taken == kPlainLinesAtOnce;
}

// One encoded line for up to 45 bytes, line end included; returns its length.
size_t encode_line(const uint8_t* p, size_t n, std::string_view eol, char* out) {
  char* o = out;
  *o++ = encode_value(static_cast<unsigned>(n));
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const unsigned x = p[i], y = p[i + 1], z = p[i + 2];
    o[0] = encode_value(x >> 2);
    o[1] = encode_value(((x & 3) << 4) | (y >> 4));
    o[2] = encode_value(((y & 15) << 2) | (z >> 6));
    o[3] = encode_value(z & 63);
  }
  if (i < n) {
    // The last, partial group: the missing bytes count as 0.
    const unsigned x = p[i], y = i + 1 < n ? p[i + 1] : 0;
    o[0] = encode_value(x >> 2);
    o[1] = encode_value(((x & 3) << 4) | (y >> 4));
    o[2] = encode_value((y & 15) << 2);
    o[3] = encode_value(0);
    o += 4;
  }
  memcpy(o, eol.data(), eol.size());
  return static_cast<size_t>(o - out) + eol.size();
}

// The data lines and the zero line, in blocks: a block of input is a whole number of lines,
// so every line but the last carries 45 bytes as it did with one read per line. -1 when there
// is no memory for the blocks (nothing is written then) or at the first write that fails: an
// input that is read on after a full disk would only be thrown away, maybe without end.
long encode_lines(FILE* in, FILE* out, std::string_view eol) {
  constexpr size_t kLinesPerBlock = 4096;
  constexpr size_t kInBlock = kLinesPerBlock * kUuLineBytes;
  constexpr size_t kMaxLine = 1 + 60 + 2;
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInBlock]);
  std::unique_ptr<char[]> output(new (std::nothrow) char[(kLinesPerBlock + 1) * kMaxLine]);
  if (!input || !output) return -1;
  long total = 0;
  for (;;) {
    size_t got = 0;
    // A short read from a pipe or a slow file is not the end; only 0 (or an error) is.
    while (got < kInBlock) {
      const size_t n = fread(input.get() + got, 1, kInBlock - got, in);
      if (n == 0) break;
      got += n;
    }
    size_t used = 0;
    for (size_t i = 0; i < got; i += kUuLineBytes) {
      const size_t n = got - i < kUuLineBytes ? got - i : kUuLineBytes;
      used += encode_line(input.get() + i, n, eol, output.get() + used);
    }
    total += static_cast<long>(got);
    const bool last = got < kInBlock;
    if (last) used += encode_line(nullptr, 0, eol, output.get() + used);
    if (used > 0 && (stream_write(output.get(), 1, used, out) != used || ferror(out))) return -1;
    if (last) return total;
  }
}

}  // namespace

unsigned uu_header_mode(unsigned st_mode) {
  return (st_mode & kOwnerWrite) ? kModeWritable : kModeReadOnly;
}

std::string uu_received_name(std::string_view header_name) {
  const size_t cut = header_name.find_last_of("/\\:");
  std::string_view base = cut == std::string_view::npos ? header_name : header_name.substr(cut + 1);
  if (base.empty() || base == "." || base == ".." || base.size() > NAME_MAX ||
      base.find('\0') != std::string_view::npos)
    return std::string();
  return std::string(base);
}

long uu_encode_lines(FILE* in, FILE* out) { return encode_lines(in, out, "\n"); }

long uu_encode_file(FILE* in, FILE* out, std::string_view name) {
  plat::set_stream_binary(in, true);
  const int fd = fileno(in);
  plat::FileInfo info = fd >= 0 ? plat::fd_info(fd) : plat::FileInfo{};
  if (!info.exists) info = plat::file_info(name);
  const unsigned mode = info.exists ? uu_header_mode(info.mode) : plat::new_file_mode();
  // The stream is a text stream, whose line ends reach the disk as CR LF; the codec writes
  // those bytes itself and keeps the C library out of the per-character work.
  fflush(out);
  plat::set_stream_binary(out, true);
  // A cut encoding would be mailed as a whole one and fail at the far end; after a full disk
  // (or a file size limit) the text file is cut back to what it held before instead.
  plat::CutBack old_length(fileno(out));
  char octal[16];
  snprintf(octal, sizeof octal, "%o", mode);
  const std::string header =
      std::string("begin ") + octal + " " + std::string(plat::base_name(name)) + "\r\n";
  const bool begun = stream_write(header.data(), 1, header.size(), out) == header.size();
  const long total = begun ? encode_lines(in, out, "\r\n") : -1;
  if (total >= 0) stream_write("end\r\n\r\n", 1, 7, out);
  const bool flushed = fflush(out) == 0;
  const bool written = total >= 0 && flushed && !ferror(out);
  const bool whole = fclose(out) == 0 && written;
  if (whole) old_length.keep();
  return whole ? total : -1;
}

void find_begin(std::string_view word, FILE* stream) {
  // Zeroed once: a text stream never stores the text-end byte, so what a shorter line left
  // behind cannot be taken for one.
  char line[kUuLinePiece + 1] = {};
  long found = -1;
  for (;;) {
    const long here = ftell(stream);
    if (fgets(line, sizeof line, stream) == nullptr) {
      found = ftell(stream);
      break;
    }
    // On a binary stream (the entry reads the message so) the text-end byte arrives in the
    // line; the text, as the header scan and the decoder read it, ends there, so nothing
    // after it may be taken for the begin line.
    const long consumed = ftell(stream) - here;
    const size_t stored =
        consumed > 0 && static_cast<size_t>(consumed) < sizeof line ? static_cast<size_t>(consumed)
                                                                    : sizeof line - 1;
    const char* end = static_cast<const char*>(memchr(line, kTextEnd, stored));
    const size_t text = end != nullptr ? static_cast<size_t>(end - line) : stored;
    if (equal_nocase(std::string_view(line, strnlen(line, std::min(text, word.size()))), word)) {
      found = here;
      break;
    }
    if (end != nullptr) {
      found = here + static_cast<long>(text);
      break;
    }
  }
  rewind(stream);
  if (found > 0) fseek(stream, found, SEEK_SET);
}

void uu_decode_group(const char four[4], uint8_t three[3]) { decode_groups(four, 1, three, false); }

UuResult uu_decode_file(FILE* in, std::string_view dir, UuDecoded* out) {
  UuDecoded result;
  // The reader applies the text-mode rules itself; the binary stream hands it the disk bytes
  // without a second conversion pass.
  plat::set_stream_binary(in, true);
  PieceReader reader(in);
  if (!reader.ok()) return UuResult::kNoMemory;
  // From here on every verdict hands on what the decode found so far.
  const auto hand_on = [&result, out](UuResult verdict) {
    if (out) *out = std::move(result);
    return verdict;
  };

  std::string_view piece;
  bool whole = false;
  if (!reader.next(&piece, &whole) || !parse_begin_line(piece, &result.header_name))
    return hand_on(UuResult::kNoBegin);
  // A begin line longer than a piece was cut: its name would not be the sender's.
  result.received_name = whole ? uu_received_name(result.header_name) : std::string();
  if (result.received_name.empty()) return hand_on(UuResult::kCannotCreate);

  FreshFile file;
  if (!file.allocate()) return hand_on(UuResult::kNoMemory);
  if (!file.create(dir)) return hand_on(UuResult::kCannotCreate);

  // White space right after the begin line, empty lines included, belongs to the header (the
  // header scan always ended by skipping it).
  bool have = reader.next(&piece, &whole);
  while (have && trimmed(piece, true).empty()) have = reader.next(&piece, &whole);

  UuResult verdict = UuResult::kNoEnd;
  for (; have; have = reader.next(&piece, &whole)) {
    std::string_view line = trimmed(piece, reader.may_hold_nul());
    if (line.size() == 3 && equal_nocase(line, "end")) {
      verdict = UuResult::kSuccess;
      break;
    }
    if (line.size() == kStuffedLength && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    if (line.empty()) {
      verdict = UuResult::kBadLine;
      break;
    }
    size_t n = dv(line[0]);
    const size_t groups = (n + 2) / 3;
    if (line.size() != 4 * groups + 1) {
      verdict = UuResult::kBadLine;
      break;
    }
    // Whole groups are decoded; only the first n bytes count.
    decode_groups(line.data() + 1, groups, file.room(3 * groups + 2), false);
    file.commit(n);
    while (decode_plain_lines(reader, file)) {
    }
  }

  if (verdict != UuResult::kSuccess) {
    file.discard();
    return hand_on(verdict);
  }
  if (!file.finish()) {
    file.discard();
    return hand_on(UuResult::kCannotCreate);
  }
  result.temp_path = file.release();
  return hand_on(UuResult::kSuccess);
}
