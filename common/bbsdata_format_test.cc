/*
 * Pins the byte layout of the BBS data records. The usual path is to fill a buffer with a marker
 * byte, encode known values into it, compare raw bytes at literal offsets, then decode the same
 * buffer. The literal offsets matter: a field shifted in both encoder and decoder would still
 * survive a plain round trip, but fails here. Marker bytes left around a field show that the
 * encoder did not touch its neighbours. Buffers are local to each test, so the tests need no
 * order.
 */
#include "common/bbsdata_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A record full of a filler byte: what the encoders do not own must stay the filler.
std::vector<uint8_t> filled(size_t size, uint8_t filler = 0xAA) {
  return std::vector<uint8_t>(size, filler);
}

// Takes an explicit length so that NULs and filler bytes become part of the compared text. Nothing
// checks the range: offset + length must stay within raw.
std::string text_at(const std::vector<uint8_t>& raw, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(raw.data() + offset), length);
}

// Offsets of the bytes that differ from the filler.
std::vector<size_t> changed(const std::vector<uint8_t>& raw, uint8_t filler = 0xAA) {
  // A byte written with the filler's own value does not show up here, so test values should avoid
  // 0xAA.
  std::vector<size_t> at;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != filler) at.push_back(i);
  }
  return at;
}

TEST(BbsFormat, TextFieldsAreBoundedByTheirWidthNotByTheNul) {
  // A field without any NUL stops at its width: the next field is never read into it.
  std::vector<uint8_t> raw = filled(kUserRecordSize, 'x');
  EXPECT_EQ(std::string(31, 'x'), get_text(raw.data(), kUserNameField));
  EXPECT_EQ(std::string(576 - 31, 'x'), get_text(raw.data(), kUserRealNameField));

  // put_text cuts at width - 1 and ends the text with a NUL inside the field.
  raw = filled(64);
  put_text(raw.data(), TextField{4, 8}, "ABCDEFGHIJK");
  // The literal is split because a hex escape takes every hex digit after it, and "\xAAABCDEF"
  // would be one escape. The 13 bytes are 4 of filler, the 8-byte field (7 letters and the NUL)
  // and 1 of filler.
  EXPECT_EQ(std::string("\xAA\xAA\xAA\xAA"
                        "ABCDEFG\0\xAA",
                        13),
            text_at(raw, 0, 13));
  EXPECT_EQ("ABCDEFG", get_text(raw.data(), TextField{4, 8}));
  // A fixed-width field is NUL-filled after its text; a to-the-NUL field gets one NUL only.
  put_text(raw.data(), TextField{4, 8}, "AB");
  EXPECT_EQ(std::string("AB\0\0\0\0\0\0\xAA", 9), text_at(raw, 4, 9));
  // A fresh fill is needed: the NULs left by the previous call would hide whether the byte after
  // the single NUL was touched.
  raw = filled(64);
  put_text(raw.data(), TextField{4, 8, true}, "AB");
  EXPECT_EQ(std::string("AB\0\xAA", 4), text_at(raw, 4, 4));
}

TEST(BbsFormat, ConfigFieldsAtTheirOffsets) {
  BbsConfig c;
  c.text_dir = "TEXT\\";
  c.data_dir = "DATA\\";
  c.system_name = "Sample";
  c.system_info = "Town";
  c.archivers[0] = {"ZIP", "zip %1 %2", "unzip %1 %2", "unzip -l %1"};
  c.archivers[3].arc_extension = "ARJ";
  c.max_dirs = 0x1234;
  std::vector<uint8_t> raw = filled(kBbsConfigSize);
  encode_bbs_config(c, raw.data());

  EXPECT_EQ(std::string("TEXT\\\0", 6), text_at(raw, 123, 6));
  EXPECT_EQ(std::string("DATA\\\0", 6), text_at(raw, 204, 6));
  EXPECT_EQ(std::string("Sample\0", 7), text_at(raw, 772, 7));
  EXPECT_EQ(std::string("Town\0\xAA", 6), text_at(raw, 823, 6));
  EXPECT_EQ(std::string("ZIP\0", 4), text_at(raw, 4811, 4));
  EXPECT_EQ(std::string("zip %1 %2\0", 10), text_at(raw, 4811 + 4, 10));
  EXPECT_EQ(std::string("unzip %1 %2\0", 12), text_at(raw, 4811 + 36, 12));
  EXPECT_EQ(std::string("unzip -l %1\0", 12), text_at(raw, 4811 + 68, 12));
  // Archiver entries are 100 bytes apart, a 4-byte extension and three 32-byte commands, so entry
  // 3 starts at 4811 + 3 * 100.
  EXPECT_EQ(std::string("ARJ\0", 4), text_at(raw, 4811 + 300, 4));
  EXPECT_EQ(0x34, raw[5632]);
  EXPECT_EQ(0x12, raw[5633]);
  // Nothing outside the listed fields was touched.
  for (size_t at : changed(raw)) {
    // The ranges are two 81-byte directories from 123, the name up to 823 with "Town" and its NUL
    // after it, and four 100-byte archivers from 4811.
    const bool listed = (at >= 123 && at < 204 + 81) || (at >= 772 && at < 823 + 5) ||
                        (at >= 4811 && at < 5211) || at == 5632 || at == 5633;
    EXPECT_TRUE(listed) << at;
  }

  const BbsConfig back = decode_bbs_config(raw.data());
  EXPECT_EQ("TEXT\\", back.text_dir);
  EXPECT_EQ("DATA\\", back.data_dir);
  EXPECT_EQ("Sample", back.system_name);
  EXPECT_EQ("Town", back.system_info);
  // The commands count from 0, so this is the one stored at entry offset 36.
  EXPECT_EQ("unzip %1 %2", back.archivers[0].arc_command_1);
  EXPECT_EQ("ARJ", back.archivers[3].arc_extension);
  EXPECT_EQ(0x1234, back.max_dirs);
}

TEST(BbsFormat, RecordsRoundTripAndKeepTheirOpaqueBytes) {
  {
    std::vector<uint8_t> raw = filled(kUserRecordSize);
    encode_user_record({"ALICE", "Alice Archer", kUserStatusDeleted}, raw.data());
    EXPECT_EQ(std::string("ALICE\0", 6), text_at(raw, 0, 6));
    EXPECT_EQ(std::string("Alice Archer\0\xAA", 14), text_at(raw, 31, 14));
    EXPECT_EQ(1, raw[576]);
    // The status takes a single byte; the one after it keeps its filler.
    EXPECT_EQ(0xAA, raw[577]);
    const UserRecord u = decode_user_record(raw.data());
    EXPECT_EQ("ALICE", u.user_name);
    EXPECT_EQ("Alice Archer", u.user_real_name);
    EXPECT_EQ(kUserStatusDeleted, u.user_status);
  }
  {
    std::vector<uint8_t> raw = filled(kSubRecordSize);
    encode_sub_record({"General", 0x14, 500}, raw.data());
    EXPECT_EQ(std::string("General\0\xAA", 9), text_at(raw, 0, 9));
    EXPECT_EQ(0x14, raw[53]);
    EXPECT_EQ(0xAA, raw[54]);
    // Numbers are stored low byte first: 500 is 0x01F4, so F4 comes before 01.
    EXPECT_EQ(std::string("\xF4\x01\xAA", 3), text_at(raw, 55, 3));
    const SubRecord s = decode_sub_record(raw.data());
    EXPECT_EQ("General", s.sub_name);
    EXPECT_EQ(500, s.sub_max_msgs);
  }
  {
    std::vector<uint8_t> raw = filled(kNetRecordSize);
    encode_net_record({"TOVEX", "..\\net\\"}, raw.data());
    EXPECT_EQ(0xAA, raw[0]);
    EXPECT_EQ(std::string("TOVEX\0\0", 7), text_at(raw, 1, 7));
    EXPECT_EQ(std::string("..\\net\\\0\xAA", 9), text_at(raw, 17, 9));
    const NetRecord n = decode_net_record(raw.data());
    EXPECT_EQ("TOVEX", n.net_name);
    EXPECT_EQ("..\\net\\", n.net_dir);
  }
  {
    std::vector<uint8_t> raw = filled(kDirRecordSize);
    encode_dir_record({"Sysop Uploads", "SYSOP", "FILES\\SYSOP\\", 0x0102}, raw.data());
    EXPECT_EQ(std::string("Sysop Uploads\0", 14), text_at(raw, 0, 14));
    EXPECT_EQ(std::string("SYSOP\0\0\0\0", 9), text_at(raw, 41, 9));
    EXPECT_EQ(std::string("FILES\\SYSOP\\\0\xAA", 14), text_at(raw, 50, 14));
    EXPECT_EQ(std::string("\x02\x01", 2), text_at(raw, 139, 2));
    const DirRecord d = decode_dir_record(raw.data());
    EXPECT_EQ("SYSOP", d.dir_file_name);
    EXPECT_EQ("FILES\\SYSOP\\", d.dir_path);
    EXPECT_EQ(0x0102, d.dir_type);
  }
  {
    // A path that fills its field up to dir_type is read without running into dir_type.
    std::vector<uint8_t> raw = filled(kDirRecordSize, 'p');
    // With no NUL in the path, a read past byte 138 would pick up this 7 as a 90th character
    // before stopping at the 0.
    raw[139] = 7;
    raw[140] = 0;
    EXPECT_EQ(std::string(89, 'p'), decode_dir_record(raw.data()).dir_path);
  }
  {
    std::vector<uint8_t> raw = filled(kShortMessageSize);
    encode_short_message({"note", 0, 1}, raw.data());
    // The text field is 81 bytes, 4 letters and 77 NULs, followed by two 16-bit numbers: system 0
    // at 81 and user 1 at 83.
    EXPECT_EQ(std::string("note") + std::string(77, '\0') + std::string("\0\0\x01\0", 4),
              text_at(raw, 0, 85));
    EXPECT_EQ(1, decode_short_message(raw.data()).sm_user);
  }
}

}  // namespace
