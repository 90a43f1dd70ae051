/*
 * Pins the header layout, the label table, the types with a target name and the file name patterns
 * to literal values. A changed offset, label or pattern therefore fails here even when the code
 * using it still agrees with itself. The tests share no state and touch no files. The first two
 * run over tables of cases, and their messages name the failing row.
 */
#include "common/packet_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Encoding and decoding are each compared with the same literal bytes. A round trip alone would
// pass if both used the same wrong offset.
TEST(PacketFormat, HeaderBytesBothWays) {
  struct Case {
    PacketHeader header;
    uint8_t bytes[kPacketHeaderSize];
  };
  // In the first case 300 is 0x012C, stored as 0x2C, 1, and kInternetSystem is 0x7FFF, stored as
  // 0xFF, 0x7F.
  const Case cases[] = {
      // A post from the Internet for sub-board subtype 300.
      {{.to_system = 1,
        .from_system = kInternetSystem,
        .main_type = 5,
        .subtype = 300,
        .timestamp = 0x01020304,
        .body_length = 7},
       {1, 0, 0, 0, 0xFF, 0x7F, 0, 0, 5, 0, 0x2C, 1, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0, 0, 0}},
      // Every field at its top value, the reserved ones included: no field overlaps another.
      {{0xFFFF, 0xFFFE, 0xFFFD, 0xFFFC, 0xFFFB, 0xFFFA, 0xFFF9, 0xF8F7F6F5, 0xF4F3F2F1, 0xFFF0},
       {0xFF, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF, 0xFC, 0xFF, 0xFB, 0xFF, 0xFA, 0xFF,
        0xF9, 0xFF, 0xF5, 0xF6, 0xF7, 0xF8, 0xF1, 0xF2, 0xF3, 0xF4, 0xF0, 0xFF}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    uint8_t got[kPacketHeaderSize];
    // The fill makes a byte that encode_header fails to write visible; without it, leftover zeros
    // could pass in the all-zero case.
    std::memset(got, 0xAA, sizeof got);
    encode_header(c.header, got);
    EXPECT_EQ(0, std::memcmp(c.bytes, got, sizeof got)) << "to_system " << c.header.to_system;

    // Decoding starts from the expected bytes, not from got, so an encoding failure does not cause
    // failures here too.
    const PacketHeader back = decode_header(c.bytes);
    EXPECT_EQ(c.header.to_system, back.to_system);
    EXPECT_EQ(c.header.to_user, back.to_user);
    EXPECT_EQ(c.header.from_system, back.from_system);
    EXPECT_EQ(c.header.from_user, back.from_user);
    EXPECT_EQ(c.header.main_type, back.main_type);
    EXPECT_EQ(c.header.subtype, back.subtype);
    EXPECT_EQ(c.header.reserved_1, back.reserved_1);
    EXPECT_EQ(c.header.timestamp, back.timestamp);
    EXPECT_EQ(c.header.body_length, back.body_length);
    EXPECT_EQ(c.header.reserved_2, back.reserved_2);
  }
}

TEST(PacketFormat, MainTypeLabels) {
  struct Case {
    unsigned type;
    const char* label;  // nullptr: unknown
  };
  // 27 and 28 stand on either side of the table's end, 65535 is the highest type a header can
  // carry, and 65536 is reachable only through the unsigned parameter.
  const Case cases[] = {
      // Every label is a text the logs show, so the whole table is checked letter by letter.
      {0, nullptr},
      {1, "Network Update"},
      {2, "email by usernum"},
      {3, "post from sub host"},
      {4, "file"},
      {5, "post to sub host"},
      {6, "external message"},
      {7, "email by name"},
      {8, "Mapfix message"},
      {9, "SUBS.LST"},
      {10, "Extra Data"},
      {11, "BBSLIST from GC"},
      {12, "CONNECT from GC"},
      {13, "Unused_1"},
      {14, "Info from GC"},
      {15, "SSM"},
      {16, "Sub Add Request"},
      {17, "Sub Drop Request"},
      {18, "Sub Add Response"},
      {19, "Sub Drop Response"},
      {20, "Sub Info"},
      {21, "Unused 1"},
      {22, "Unused 2"},
      {23, "Unused 3"},
      {24, "Unused 4"},
      {25, "Unused 5"},
      {26, "new post"},
      {27, "new external"},
      {28, nullptr},
      {65535, nullptr},
      {65536, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = main_type_label(c.type);
    if (c.label == nullptr) {
      EXPECT_EQ(nullptr, got) << c.type;
    } else {
      // A missing label ends the whole test here, so later rows go unchecked.
      ASSERT_NE(nullptr, got) << c.type;
      EXPECT_STREQ(c.label, got) << c.type;
    }
  }
  // Every type from 1 to 27 has a label of its own.
  for (unsigned t = 1; t <= kLastLabelledMainType; ++t) EXPECT_NE(nullptr, main_type_label(t)) << t;
}

TEST(PacketFormat, TargetNameOnlyForMailByNameSsmAndNewPost) {
  // The types are written as numbers, so a changed constant fails; the range runs past 27 to cover
  // types without a label.
  for (unsigned t = 0; t <= 30; ++t) {
    EXPECT_EQ(t == 7 || t == 15 || t == 26, has_target_name(t)) << t;
  }
}

TEST(PacketFormat, NamePatterns) {
  char name[64];
  std::snprintf(name, sizeof name, kTempPacketPattern, 7, 3);
  EXPECT_STREQ("P0-00007.003", name);
  std::snprintf(name, sizeof name, kFinalPacketPattern, 12u);
  EXPECT_STREQ("P0-12.NET", name);
  // The instance is passed as unsigned short to match the hu conversion, whose precision of 3 pads
  // 42 to 042.
  std::snprintf(name, sizeof name, kImportPacketPattern, 5u, static_cast<unsigned short>(42));
  EXPECT_STREQ("P0-5.042", name);
  std::snprintf(name, sizeof name, kInboundPacketPattern, 9);
  EXPECT_STREQ("P1-009.NET", name);
  std::snprintf(name, sizeof name, kDamagedPattern, 0);
  EXPECT_STREQ("DAMAGED.000", name);
}

}  // namespace
