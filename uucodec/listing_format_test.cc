/*
 * Pins the byte layout of the listing records and the rules for file names. The layout tests build
 * the expected bytes by hand, with literal offsets instead of the header's constants, so that a
 * changed constant fails here and does not move both sides together. Decoding the packed bytes
 * again then checks that the two directions agree. The name tests run tables of inputs through the
 * aligned and compact forms and compare names with wildcards.
 */
#include "uucodec/listing_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string bytes_of(const uint8_t* p, size_t n) {
  // The explicit length keeps embedded NULs, so comparisons cover the whole record.
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(ListingFormat, HeaderBytes) {
  uint8_t got[kListingRecordSize];
  // Filling with 0xAA first exposes any byte the encoder fails to write, since the expected gaps
  // are zeros.
  memset(got, 0xAA, sizeof got);
  encode_listing_header({0x01020304, 7}, got);
  std::string want = std::string("|MARKER|") + std::string(1, '\0');
  want += std::string(136 - 9, '\0');
  // The lengths are given because a string built from the bare literal would stop at its first
  // NUL.
  want += std::string("\x04\x03\x02\x01", 4) + std::string("\x07\0\0\0", 4);
  EXPECT_EQ(want, bytes_of(got, sizeof got));
  EXPECT_TRUE(has_listing_marker(got));
  EXPECT_EQ(7u, decode_listing_header(got).count);
  EXPECT_EQ(0x01020304u, decode_listing_header(got).time);
  got[8] = '!';  // the NUL belongs to the marker
  EXPECT_FALSE(has_listing_marker(got));
}

TEST(ListingFormat, EntryBytes) {
  FileEntry e;
  e.name = "README  .TXT";
  e.description = "Read me first";
  e.date = "12/20/26";
  e.origin = "Far Away BBS";
  e.flags = kExtendedDescriptionFlag;
  e.time = 0x11223344;
  e.size = 0x00010203;
  uint8_t got[kListingRecordSize];
  memset(got, 0xAA, sizeof got);
  encode_file_entry(e, got);

  std::string want(kListingRecordSize, '\0');
  want.replace(0, 12, "README  .TXT");
  want.replace(13, 13, "Read me first");
  want.replace(72, 8, "12/20/26");
  want.replace(81, 12, "Far Away BBS");
  want.replace(132, 2, std::string("\x01\x00", 2));
  // The flag 0x0800 is stored low byte first, so its set bit lands in byte 135 as 08.
  want.replace(134, 2, std::string("\x00\x08", 2));  // bit 8 of byte 135
  want.replace(136, 4, "\x44\x33\x22\x11");
  want.replace(140, 4, std::string("\x03\x02\x01\x00", 4));
  EXPECT_EQ(want, bytes_of(got, sizeof got));

  const FileEntry back = decode_file_entry(got);
  EXPECT_EQ(e.name, back.name);
  EXPECT_EQ(e.origin, back.origin);
  EXPECT_EQ(e.flags, back.flags);
  EXPECT_EQ(e.size, back.size);
}

// Texts longer than their fields are cut to the field and never reach the next one.
TEST(ListingFormat, LongTextsAreCutToTheirFields) {
  FileEntry e;
  e.name = "ABCDEFGH.IJKLMNOP";
  e.description = std::string(80, 'd');
  e.origin = std::string(60, 'o');
  uint8_t got[kListingRecordSize];
  encode_file_entry(e, got);
  const FileEntry back = decode_file_entry(got);
  EXPECT_EQ("ABCDEFGH.IJK", back.name);
  EXPECT_EQ(std::string(58, 'd'), back.description);
  EXPECT_EQ(std::string(45, 'o'), back.origin);
  // Byte 71 is the last of the description field (13 + 58) and must stay NUL even when the text is
  // cut. Byte 126 does the same for the origin, and byte 127 is the first one after that field.
  EXPECT_EQ(0, got[13 + 58]);
  EXPECT_EQ(0, got[81 + 45]);
  EXPECT_EQ(0, got[127]);
}

TEST(ListingFormat, ExtEntryBytes) {
  // The 20 bytes are 12 of name, its NUL, 2 of length and 5 of text.
  EXPECT_EQ(std::string("README  .TXT\0\x05\0line2", 20),
            encode_ext_entry("README  .TXT", "line2"));
  const std::string big(300, 'x');
  const std::string got = encode_ext_entry("A       .ZIP", big);
  EXPECT_EQ(13u + 2 + 300, got.size());
  EXPECT_EQ('\x2C', got[13]);  // 300 = 0x012C, little-endian
  EXPECT_EQ('\x01', got[14]);
}

TEST(ListingFormat, Date) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so this is 5 January 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  EXPECT_EQ("01/05/26", listing_date(t));
  // A tm_year of 100 must give "00", not a three-digit year.
  t.tm_year = 2000 - 1900;
  EXPECT_EQ("01/05/00", listing_date(t));
}

TEST(AlignName, Cases) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"readme.txt", "README  .TXT"},
      {"longfilename.zip", "LONGFILE.ZIP"},
      {"file.tar.gz", "FILE    .TAR"},  // split at the first dot, extension cut to 3
      {"NOEXT", "NOEXT   .   "},
      {"my file.zip", "MY      .ZIP"},  // from the first blank on, blanks
      {"ab*.t*", "AB??????.T??"},       // from the first "*" on, wildcards
      {"a* b.zip", "A???????.ZIP"},     // the "*" rule wins over the blank rule
      {".profile", "!"},
      {"c:file.zip", "!"},
      {"dir/file.zip", "!"},
      {"dir\\file.zip", "!"},
      {"a<b", "!"},
      {"a>b", "!"},
      {"a|b", "!"},
  };
  // Streaming the input name shows which table row failed.
  for (const Case& c : cases) EXPECT_EQ(c.want, align_name(c.name)) << c.name;
}

TEST(CompactName, Cases) {
  EXPECT_EQ("readme.txt", compact_name("README  .TXT"));
  EXPECT_EQ("file.zip", compact_name("C:\\FILES\\FILE.ZIP"));
  // The last separator counts, whichever kind it is: here the ":" leaves "X .Y", which then loses
  // its blank.
  EXPECT_EQ("x.y", compact_name("/a/b:X .Y"));
  EXPECT_EQ("", compact_name("dir/"));
}

TEST(MatchName, Cases) {
  EXPECT_TRUE(match_name("README  .TXT", "README  .T?T"));
  EXPECT_TRUE(match_name("READ?   .TXT", "READX   .TXT"));
  EXPECT_FALSE(match_name("README  .TXT", "README  .DOC"));
  EXPECT_FALSE(match_name("README  .TXT", "READMEX .TXT"));
  EXPECT_TRUE(match_name("!", "!"));
  // The first characters already differ, so the unequal lengths do not matter.
  EXPECT_FALSE(match_name("!", "README  .TXT"));
}

}  // namespace
