// Reading the BBS's data files (CONFIG.DAT, USER.LST, SUBS.DAT, SUBS.XTR, NETWORKS.DAT,
// DIRS.DAT) and adding short messages for the operator to SMW.DAT. The suite never writes any
// other BBS file. Record layouts are in bbsdata_format.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/bbsdata_format.h"

// The BBS data directory the readers below use ("%sUSER.LST" and the like: the text is used as
// given, so it ends in a separator). Run-wide: a program sets it at start-up from
// BbsConfig::data_dir.
const std::string& data_dir();
void set_data_dir(std::string_view dir);

// Reads the first 6228 bytes of CONFIG.DAT into a zero-filled record (a short file leaves the
// rest zero: empty texts and 0). False when it cannot be opened; *out is then all empty.
bool read_bbs_config(std::string_view path, BbsConfig* out);

// Record readers by record number (from 0): false when the file cannot be opened or holds no
// whole record of that number. Counts are whole records (a partial tail is not counted), -1
// when the file cannot be opened.
bool read_user_record(long number, UserRecord* out);  // USER.LST, open_regular read-only
long user_record_count();
// USER.LST opened once for both: its count of whole records (-1 when it cannot be opened) and,
// for a number below that count, the record in *out (*got false when it could not be read).
long read_counted_user_record(long number, UserRecord* out, bool* got);
bool read_sub_record(long number, SubRecord* out);  // SUBS.DAT, fopen_regular "rb"
long sub_record_count();
bool read_net_record(long number, NetRecord* out);  // NETWORKS.DAT, open_regular read-only
long net_record_count();
bool read_dir_record(long number, DirRecord* out);  // DIRS.DAT, open_regular read-only
long dir_record_count();

// Low four bits of sub_naming: kNamingAliases, kNamingForcedAnonymous or anything else (real
// names).
// SUBS.DAT held open (fopen_regular "rb") while a caller walks its sub-boards one after another,
// as the search for a group's article limit does: one open for the walk, not one per record.
class SubsFile {
 public:
  SubsFile();
  ~SubsFile();
  SubsFile(const SubsFile&) = delete;
  SubsFile& operator=(const SubsFile&) = delete;

  // Whole records in the file as it was opened; -1 when it could not be opened.
  long count() const { return count_; }
  // False when the file is not open or holds no whole record of that number.
  bool read(long number, SubRecord* out);

 private:
  FILE* file_ = nullptr;
  long count_ = -1;
  long position_ = -1;  // the stream's offset after the last read, -1 when not known
};

inline uint8_t naming_mode(const SubRecord& sub) { return sub.sub_naming & 0x0F; }
inline bool is_deleted(const UserRecord& user) { return user.user_status == kUserStatusDeleted; }

// The sub-board's subtype on the network TOVEX from SUBS.XTR, when the first network line of
// the sub-board's block names TOVEX (without regard to case); otherwise, and when SUBS.XTR
// cannot be opened, the empty text.
inline constexpr size_t kSubsXtrLineCapacity = 79;
std::string get_subtype(long number);
// get_subtype for every sub-board from one reading of SUBS.XTR, for a walk over the
// sub-boards: one open for the walk, not one per sub-board.
class SubtypeTable {
 public:
  SubtypeTable();
  // get_subtype(number) as SUBS.XTR read when the table was made.
  std::string of(long number) const;

 private:
  std::unordered_map<long, std::string> subtypes_;  // only sub-boards with a TOVEX subtype
};

// Adds a short message for user 1 of this system (the operator) to SMW.DAT, after the last
// record in use; the text is cut to 80 characters. Best effort: nothing is reported.
inline constexpr size_t kSmTextCapacity = 80;
void ssm(std::string_view text);
