/*
 * Turns raw record bytes into structs and back with four primitives, get_text and put_text for
 * texts, get_u16 and put_u16 for numbers. A decoder builds its struct from the bytes alone; the
 * matching encoder writes the same fields into the caller's buffer. The caller decides what the
 * bytes between them hold, by reading the old record first or by zeroing the buffer.
 */
#include "common/bbsdata_format.h"

#include <cstring>

// The search for the NUL stops at the field's width, so an unterminated text cannot run into the
// next field. It comes back at full width: 9 characters for kDirFileNameField, of which put_text
// would write back 8.
std::string get_text(const uint8_t* record, TextField field) {
  const char* start = reinterpret_cast<const char*>(record + field.offset);
  const void* nul = std::memchr(start, 0, field.width);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : field.width;
  return std::string(start, length);
}

void put_text(uint8_t* record, TextField field, std::string_view text) {
  // One byte is always left for the NUL: at width 9, a text of 8 goes in whole and one of 9 is cut
  // to 8.
  const size_t length = text.size() < field.width ? text.size() : field.width - 1;
  std::memcpy(record + field.offset, text.data(), length);
  // In a to_nul field such as kSubNameField, a 4-character text changes bytes 0 to 4 and leaves 5
  // to 52 as they were; in other fields the old tail is cleared.
  const size_t fill = field.to_nul ? 1 : field.width - length;
  std::memset(record + field.offset + length, 0, fill);
}

// Built from single bytes, so neither the host's byte order nor alignment matters: 0x2C, 0x01
// gives 44 + 256 = 300.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_u16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

BbsConfig decode_bbs_config(const uint8_t in[kBbsConfigSize]) {
  BbsConfig c;
  c.text_dir = get_text(in, kTextDirField);
  c.data_dir = get_text(in, kDataDirField);
  c.system_name = get_text(in, kSystemNameField);
  c.system_info = get_text(in, kSystemInfoField);
  for (size_t i = 0; i < kArchiverCount; ++i) {
    // Archiver fields count from the archiver's own start: for i = 2 that is 4811 + 200 = 5011.
    const uint8_t* a = in + kArchiversOffset + i * kArchiverSize;
    c.archivers[i].arc_extension = get_text(a, kArcExtensionField);
    c.archivers[i].arc_command_2 = get_text(a, kArcCommand2Field);
    c.archivers[i].arc_command_1 = get_text(a, kArcCommand1Field);
    c.archivers[i].arc_command_0 = get_text(a, kArcCommand0Field);
  }
  c.max_dirs = get_u16(in + kMaxDirsOffset);
  return c;
}

void encode_bbs_config(const BbsConfig& c, uint8_t out[kBbsConfigSize]) {
  put_text(out, kTextDirField, c.text_dir);
  put_text(out, kDataDirField, c.data_dir);
  put_text(out, kSystemNameField, c.system_name);
  put_text(out, kSystemInfoField, c.system_info);
  for (size_t i = 0; i < kArchiverCount; ++i) {
    uint8_t* a = out + kArchiversOffset + i * kArchiverSize;
    put_text(a, kArcExtensionField, c.archivers[i].arc_extension);
    put_text(a, kArcCommand2Field, c.archivers[i].arc_command_2);
    put_text(a, kArcCommand1Field, c.archivers[i].arc_command_1);
    put_text(a, kArcCommand0Field, c.archivers[i].arc_command_0);
  }
  put_u16(out + kMaxDirsOffset, c.max_dirs);
}

UserRecord decode_user_record(const uint8_t in[kUserRecordSize]) {
  UserRecord u;
  u.user_name = get_text(in, kUserNameField);
  u.user_real_name = get_text(in, kUserRealNameField);
  u.user_status = in[kUserStatusOffset];
  return u;
}

void encode_user_record(const UserRecord& u, uint8_t out[kUserRecordSize]) {
  put_text(out, kUserNameField, u.user_name);
  put_text(out, kUserRealNameField, u.user_real_name);
  out[kUserStatusOffset] = u.user_status;
}

SubRecord decode_sub_record(const uint8_t in[kSubRecordSize]) {
  SubRecord s;
  s.sub_name = get_text(in, kSubNameField);
  // The whole byte is kept, not just the naming mode, so encoding puts the upper four bits back
  // unchanged.
  s.sub_naming = in[kSubNamingOffset];
  s.sub_max_msgs = get_u16(in + kSubMaxMsgsOffset);
  return s;
}

void encode_sub_record(const SubRecord& s, uint8_t out[kSubRecordSize]) {
  put_text(out, kSubNameField, s.sub_name);
  out[kSubNamingOffset] = s.sub_naming;
  put_u16(out + kSubMaxMsgsOffset, s.sub_max_msgs);
}

NetRecord decode_net_record(const uint8_t in[kNetRecordSize]) {
  NetRecord n;
  // Byte 0 of the record lies before the name and is not decoded.
  n.net_name = get_text(in, kNetNameField);
  n.net_dir = get_text(in, kNetDirField);
  return n;
}

void encode_net_record(const NetRecord& n, uint8_t out[kNetRecordSize]) {
  put_text(out, kNetNameField, n.net_name);
  put_text(out, kNetDirField, n.net_dir);
}

DirRecord decode_dir_record(const uint8_t in[kDirRecordSize]) {
  DirRecord d;
  d.dir_name = get_text(in, kDirNameField);
  d.dir_file_name = get_text(in, kDirFileNameField);
  d.dir_path = get_text(in, kDirPathField);
  d.dir_type = get_u16(in + kDirTypeOffset);
  return d;
}

void encode_dir_record(const DirRecord& d, uint8_t out[kDirRecordSize]) {
  put_text(out, kDirNameField, d.dir_name);
  put_text(out, kDirFileNameField, d.dir_file_name);
  put_text(out, kDirPathField, d.dir_path);
  put_u16(out + kDirTypeOffset, d.dir_type);
}

ShortMessage decode_short_message(const uint8_t in[kShortMessageSize]) {
  ShortMessage m;
  m.sm_text = get_text(in, kSmTextField);
  m.sm_system = get_u16(in + kSmSystemOffset);
  m.sm_user = get_u16(in + kSmUserOffset);
  return m;
}

// With sm_system and sm_user both 0 the result is a free slot, whatever the text says; ssm sets
// sm_user to 1, which marks its record as used.
void encode_short_message(const ShortMessage& m, uint8_t out[kShortMessageSize]) {
  put_text(out, kSmTextField, m.sm_text);
  put_u16(out + kSmSystemOffset, m.sm_system);
  put_u16(out + kSmUserOffset, m.sm_user);
}
