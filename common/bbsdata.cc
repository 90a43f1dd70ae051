#include "common/bbsdata.h"

#include <climits>
#include <cstdio>
#include <unordered_set>

#include "common/files.h"
#include "common/strings.h"
#include "platform/file.h"

namespace {

std::string& data_dir_setting() {
  static std::string dir;
  return dir;
}

// USER.LST, NETWORKS.DAT and DIRS.DAT: read-only, binary, through open_regular (a FIFO of
// such a name would hold the run until a writer came; it counts as a missing file).
bool read_fd_record(const char* file, size_t size, long number, uint8_t* out) {
  if (number < 0 || number > LONG_MAX / static_cast<long>(size)) return false;
  int fd = open_regular(data_dir() + file, O_RDONLY | kOpenBinary);
  if (fd < 0) return false;
  const int64_t at = static_cast<int64_t>(number) * static_cast<int64_t>(size);
  const bool ok =
      fd_seek(fd, at, SEEK_SET) == at && fd_read_full(fd, out, size) == static_cast<int64_t>(size);
  fd_close(fd);
  return ok;
}

long fd_record_count(const char* file, size_t size) {
  int fd = open_regular(data_dir() + file, O_RDONLY | kOpenBinary);
  if (fd < 0) return -1;
  const int64_t length = fd_seek(fd, 0, SEEK_END);
  fd_close(fd);
  return length < 0 ? -1 : static_cast<long>(length / static_cast<int64_t>(size));
}

// fd_record_count and read_fd_record from one open.
long read_fd_record_counted(const char* file, size_t size, long number, uint8_t* out, bool* got) {
  *got = false;
  int fd = open_regular(data_dir() + file, O_RDONLY | kOpenBinary);
  if (fd < 0) return -1;
  const int64_t length = fd_seek(fd, 0, SEEK_END);
  const long count = length < 0 ? -1 : static_cast<long>(length / static_cast<int64_t>(size));
  if (number >= 0 && number < count) {
    const int64_t at = static_cast<int64_t>(number) * static_cast<int64_t>(size);
    *got = fd_seek(fd, at, SEEK_SET) == at &&
           fd_read_full(fd, out, size) == static_cast<int64_t>(size);
  }
  fd_close(fd);
  return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The sub-board number of a sub line ("!" and a decimal number), or -1 for any other line.
long sub_line_number(const char* line) {
  if (line[0] != '!' || !is_digit(line[1])) return -1;
  long value = 0;
  for (const char* p = line + 1; is_digit(*p); ++p) {
    if (value > 100000000) return -2;  // no sub-board has such a number, but it is a sub line
    value = value * 10 + (*p - '0');
  }
  return value;
}

// The n-th blank-separated field of a line (the line end is not part of any field).
std::string_view field(std::string_view line, int n) {
  size_t pos = 0;
  for (int i = 0;; ++i) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    size_t end = pos;
    while (end < line.size() && !is_blank(line[end]) && line[end] != '\n' && line[end] != '\r') {
      ++end;
    }
    if (i == n) return line.substr(pos, end - pos);
    if (end == pos) return {};
    pos = end;
  }
}

}  // namespace

const std::string& data_dir() { return data_dir_setting(); }
void set_data_dir(std::string_view dir) { data_dir_setting() = dir; }

bool read_bbs_config(std::string_view path, BbsConfig* out) {
  uint8_t raw[kBbsConfigSize] = {};
  int fd = open_regular(path, O_RDONLY | kOpenBinary);
  if (fd >= 0) {
    fd_read_full(fd, raw, sizeof raw);  // a short file leaves the rest zero
    fd_close(fd);
  }
  *out = decode_bbs_config(raw);
  return fd >= 0;
}

bool read_user_record(long number, UserRecord* out) {
  uint8_t raw[kUserRecordSize];
  if (!read_fd_record("USER.LST", sizeof raw, number, raw)) return false;
  *out = decode_user_record(raw);
  return true;
}
long user_record_count() { return fd_record_count("USER.LST", kUserRecordSize); }

long read_counted_user_record(long number, UserRecord* out, bool* got) {
  uint8_t raw[kUserRecordSize];
  const long count = read_fd_record_counted("USER.LST", sizeof raw, number, raw, got);
  if (*got) *out = decode_user_record(raw);
  return count;
}

SubsFile::SubsFile() : file_(fopen_regular(data_dir() + "SUBS.DAT", "rb")) {
  if (file_ == nullptr) return;
  const long length = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
  count_ = length < 0 ? -1 : length / static_cast<long>(kSubRecordSize);
}

SubsFile::~SubsFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SubsFile::read(long number, SubRecord* out) {
  if (file_ == nullptr || number < 0 || number > LONG_MAX / static_cast<long>(kSubRecordSize)) {
    return false;
  }
  uint8_t raw[kSubRecordSize];
  const long at = number * static_cast<long>(sizeof raw);
  // A walk reads the records in order: the next one is where the stream stands, in the
  // buffer it read ahead, and a seek would throw that buffer away.
  if ((at != position_ && std::fseek(file_, at, SEEK_SET) != 0) ||
      std::fread(raw, 1, sizeof raw, file_) != sizeof raw) {
    position_ = -1;
    return false;
  }
  position_ = at + static_cast<long>(sizeof raw);
  *out = decode_sub_record(raw);
  return true;
}

bool read_sub_record(long number, SubRecord* out) { return SubsFile().read(number, out); }

long sub_record_count() { return SubsFile().count(); }

bool read_net_record(long number, NetRecord* out) {
  uint8_t raw[kNetRecordSize];
  if (!read_fd_record("NETWORKS.DAT", sizeof raw, number, raw)) return false;
  *out = decode_net_record(raw);
  return true;
}
long net_record_count() { return fd_record_count("NETWORKS.DAT", kNetRecordSize); }

bool read_dir_record(long number, DirRecord* out) {
  uint8_t raw[kDirRecordSize];
  if (!read_fd_record("DIRS.DAT", sizeof raw, number, raw)) return false;
  *out = decode_dir_record(raw);
  return true;
}
long dir_record_count() { return fd_record_count("DIRS.DAT", kDirRecordSize); }

SubtypeTable::SubtypeTable() {
  FILE* f = fopen_regular(data_dir() + "SUBS.XTR", "r");
  if (f == nullptr) return;
  // One piece of a line at a time: a longer line is read in pieces that count as lines. Only
  // the first block of a sub-board counts, and in it only the first network line.
  char line[kSubsXtrLineCapacity + 1];
  std::unordered_set<long> seen;
  long block = -1;  // the sub-board whose first block this is, still without a network line
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const long sub = sub_line_number(line);
    if (sub != -1) {
      block = sub >= 0 && seen.insert(sub).second ? sub : -1;
      continue;
    }
    if (block < 0 || line[0] != '$') continue;
    // The first blank-separated field without its "$" names the network; "$ TOVEX" names none.
    const std::string_view network_line(line);
    if (equal_nocase(field(network_line, 0).substr(1), "TOVEX")) {
      std::string subtype(field(network_line, 1));
      trim(subtype);
      if (!subtype.empty()) subtypes_[block] = std::move(subtype);
    }
    block = -1;
  }
  std::fclose(f);
}

std::string SubtypeTable::of(long number) const {
  const auto it = subtypes_.find(number);
  return it == subtypes_.end() ? std::string() : it->second;
}

std::string get_subtype(long number) {
  if (number < 0) return {};
  return SubtypeTable().of(number);
}

void ssm(std::string_view text) {
  int fd =
      open_retry(data_dir() + "SMW.DAT", O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) return;
  const int64_t length = fd_seek(fd, 0, SEEK_END);
  if (length < 0) {
    fd_close(fd);
    return;
  }
  const int64_t size = static_cast<int64_t>(kShortMessageSize);
  // Directly after the last record in use: free records at the end are reused, free records
  // in the middle never are.
  int64_t slot = 0;
  for (int64_t i = length / size - 1; i >= 0; --i) {
    uint8_t raw[kShortMessageSize];
    if (fd_seek(fd, i * size, SEEK_SET) != i * size || fd_read_full(fd, raw, sizeof raw) != size) {
      fd_close(fd);
      return;
    }
    const ShortMessage m = decode_short_message(raw);
    if (m.sm_system != 0 || m.sm_user != 0) {
      slot = i + 1;
      break;
    }
  }
  uint8_t record[kShortMessageSize] = {};
  ShortMessage note;
  note.sm_text = text.substr(0, kSmTextCapacity);
  note.sm_system = 0;
  note.sm_user = 1;
  encode_short_message(note, record);
  const std::string_view bytes(reinterpret_cast<const char*>(record), sizeof record);
  if (slot * size == length) {
    (void)plat::append_record(fd, &bytes, 1);  // whole or not at all; a lost note is not reported
  } else if (fd_seek(fd, slot * size, SEEK_SET) == slot * size) {
    // Over a free record, or over a partial record at the end; a write that fails while
    // growing the file (a file size limit too) gives the file its old length back.
    plat::CutBack torn(fd);
    if (fd_write(fd, record, sizeof record) == size) torn.keep();
  }
  fd_close(fd);
}
