#include "uucodec/codec.h"

#include <algorithm>
#include <array>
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

// Big blocks both ways: a line is 61 characters, so per-line calls into the C library would
// cost more than the coding itself. The read block is larger than the message stream's own
// buffer (uucodec.cc), so the C library reads into it directly instead of copying once more.
constexpr size_t kReadBlock = 2 * 1024 * 1024;
constexpr size_t kWriteBlock = 256 * 1024;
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

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '`' ? 0 : static_cast<uint8_t>((c - 0x20) & 63);
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

inline unsigned dv(char c) { return kDecode[static_cast<unsigned char>(c)]; }

// Two characters at once to their 12 bits: a group is then two look-ups instead of four, and
// the table (128 KB) stays in the cache for the whole file.
const uint16_t* pair_table() {
  static uint16_t* table = [] {
    uint16_t* t = new (std::nothrow) uint16_t[65536];
    if (t != nullptr) {
      for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
          t[a << 8 | b] = static_cast<uint16_t>(kDecode[a] << 6 | kDecode[b]);
    }
    return t;
  }();
  return table;
}

inline unsigned pair_value(const uint16_t* table, const char* p) {
  return table[static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1])];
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
      if (plat::exists(path)) continue;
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

void uu_decode_group(const char four[4], uint8_t three[3]) {
  const unsigned p = dv(four[0]), q = dv(four[1]), r = dv(four[2]), s = dv(four[3]);
  three[0] = static_cast<uint8_t>((p << 2) | (q >> 4));
  three[1] = static_cast<uint8_t>((q << 4) | (r >> 2));
  three[2] = static_cast<uint8_t>((r << 6) | s);
}

UuResult uu_decode_file(FILE* in, std::string_view dir, UuDecoded* out) {
  UuDecoded result;
  // The reader applies the text-mode rules itself; the binary stream hands it the disk bytes
  // without a second conversion pass.
  plat::set_stream_binary(in, true);
  PieceReader reader(in);
  const uint16_t* pairs = pair_table();
  if (!reader.ok() || pairs == nullptr) return UuResult::kNoMemory;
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
    const char* g = line.data() + 1;
    // Whole groups are decoded; only the first n bytes count.
    uint8_t* const start = file.room(3 * groups);
    uint8_t* b = start;
    for (size_t k = 0; k < groups; ++k, g += 4, b += 3) {
      const unsigned v = pair_value(pairs, g) << 12 | pair_value(pairs, g + 2);
      b[0] = static_cast<uint8_t>(v >> 16);
      b[1] = static_cast<uint8_t>(v >> 8);
      b[2] = static_cast<uint8_t>(v);
    }
    file.commit(n);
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
