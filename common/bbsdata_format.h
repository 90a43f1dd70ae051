// The BBS's binary data files: record sizes, field offsets and widths, and the packers that
// read and write the fields the suite uses, field by field, little-endian. Every other byte of
// a record is opaque. docs/bbs-data.md lists the same offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A text field is NUL-terminated inside its width. Fields that reach "to their NUL" are bounded
// here by the next field the suite reads (or the record's end), never by trusting the NUL.
// Such a field is written as its text and one NUL, leaving the bytes after it alone.
struct TextField {
  size_t offset;
  size_t width;
  bool to_nul = false;
};

// CONFIG.DAT: one bbs_config of 6228 bytes.
inline constexpr size_t kBbsConfigSize = 6228;
inline constexpr TextField kTextDirField{123, 81};
inline constexpr TextField kDataDirField{204, 81};
inline constexpr TextField kSystemNameField{772, 51};
inline constexpr TextField kSystemInfoField{823, 4811 - 823, true};  // up to the archivers
inline constexpr size_t kArchiversOffset = 4811;
inline constexpr size_t kArchiverCount = 4;
inline constexpr size_t kArchiverSize = 100;
inline constexpr TextField kArcExtensionField{0, 4};  // within an archiver
inline constexpr TextField kArcCommand2Field{4, 32};
inline constexpr TextField kArcCommand1Field{36, 32};
inline constexpr TextField kArcCommand0Field{68, 32};
inline constexpr size_t kMaxDirsOffset = 5632;

// USER.LST: user n is record n; record 0 is no user.
inline constexpr size_t kUserRecordSize = 1024;
inline constexpr TextField kUserNameField{0, 31};
inline constexpr TextField kUserRealNameField{31, 576 - 31, true};
inline constexpr size_t kUserStatusOffset = 576;
inline constexpr uint8_t kUserStatusDeleted = 1;

// SUBS.DAT: sub-board i is record i.
inline constexpr size_t kSubRecordSize = 63;
inline constexpr TextField kSubNameField{0, 53, true};
inline constexpr size_t kSubNamingOffset = 53;
inline constexpr size_t kSubMaxMsgsOffset = 55;

// NETWORKS.DAT: network i is record i.
inline constexpr size_t kNetRecordSize = 100;
inline constexpr TextField kNetNameField{1, 16};
inline constexpr TextField kNetDirField{17, 100 - 17, true};

// DIRS.DAT: file directory i is record i.
inline constexpr size_t kDirRecordSize = 141;
inline constexpr TextField kDirNameField{0, 41};
inline constexpr TextField kDirFileNameField{41, 9};
inline constexpr TextField kDirPathField{50, 139 - 50, true};
inline constexpr size_t kDirTypeOffset = 139;

// SMW.DAT: short messages; both numbers 0 marks a free slot.
inline constexpr size_t kShortMessageSize = 85;
inline constexpr TextField kSmTextField{0, 81};
inline constexpr size_t kSmSystemOffset = 81;
inline constexpr size_t kSmUserOffset = 83;

struct Archiver {
  std::string arc_extension;
  std::string arc_command_2;
  std::string arc_command_1;  // the extraction command
  std::string arc_command_0;
};

struct BbsConfig {
  std::string text_dir;
  std::string data_dir;
  std::string system_name;
  std::string system_info;
  Archiver archivers[kArchiverCount];
  uint16_t max_dirs = 0;
};

struct UserRecord {
  std::string user_name;
  std::string user_real_name;
  uint8_t user_status = 0;
};

// Naming modes in the low four bits of sub_naming.
inline constexpr uint8_t kNamingAliases = 0;
inline constexpr uint8_t kNamingForcedAnonymous = 4;

struct SubRecord {
  std::string sub_name;
  uint8_t sub_naming = 0;
  uint16_t sub_max_msgs = 0;
};

struct NetRecord {
  std::string net_name;
  std::string net_dir;
};

struct DirRecord {
  std::string dir_name;
  std::string dir_file_name;
  std::string dir_path;
  uint16_t dir_type = 0;
};

struct ShortMessage {
  std::string sm_text;
  uint16_t sm_system = 0;
  uint16_t sm_user = 0;
};

// Field access on a record's bytes. get_text stops at the first NUL or the field's width;
// put_text writes at most width - 1 bytes and NUL-fills the rest of the field (a to_nul field:
// only the text and its NUL).
std::string get_text(const uint8_t* record, TextField field);
void put_text(uint8_t* record, TextField field, std::string_view text);
uint16_t get_u16(const uint8_t* p);
void put_u16(uint8_t* p, uint16_t value);

// Decoders read exactly the record size; encoders change only the listed fields, so a record
// read, encoded over its own bytes and written back keeps every opaque byte.
BbsConfig decode_bbs_config(const uint8_t in[kBbsConfigSize]);
void encode_bbs_config(const BbsConfig& config, uint8_t out[kBbsConfigSize]);
UserRecord decode_user_record(const uint8_t in[kUserRecordSize]);
void encode_user_record(const UserRecord& user, uint8_t out[kUserRecordSize]);
SubRecord decode_sub_record(const uint8_t in[kSubRecordSize]);
void encode_sub_record(const SubRecord& sub, uint8_t out[kSubRecordSize]);
NetRecord decode_net_record(const uint8_t in[kNetRecordSize]);
void encode_net_record(const NetRecord& net, uint8_t out[kNetRecordSize]);
DirRecord decode_dir_record(const uint8_t in[kDirRecordSize]);
void encode_dir_record(const DirRecord& dir, uint8_t out[kDirRecordSize]);
ShortMessage decode_short_message(const uint8_t in[kShortMessageSize]);
void encode_short_message(const ShortMessage& message, uint8_t out[kShortMessageSize]);
