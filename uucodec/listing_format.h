// The BBS file-directory listings: the .DIR file of 144-byte records (a header, then one entry
// per file) and the .EXT file of extended descriptions, with the 12-character name form both
// use. Constants and packers only, field by field, little-endian; docs/dir-listing.md has the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/bbsdata_format.h"

inline constexpr size_t kListingRecordSize = 144;

// Record 0: the marker and its NUL, zeros, the time of the last change and the entry count.
inline constexpr char kListingMarker[] = "|MARKER|";
inline constexpr size_t kListingMarkerSize = sizeof kListingMarker;  // 9, the NUL included
inline constexpr size_t kListingTimeOffset = 136;
inline constexpr size_t kListingCountOffset = 140;

// Records 1 to n: one file each.
inline constexpr TextField kEntryNameField{0, 13};
inline constexpr TextField kEntryDescriptionField{13, 59};
inline constexpr TextField kEntryDateField{72, 9};
inline constexpr TextField kEntryOriginField{81, 46};
inline constexpr size_t kEntryOneOffset = 132;  // a u16 that always holds 1
inline constexpr size_t kEntryFlagsOffset = 134;
inline constexpr size_t kEntryTimeOffset = 136;
inline constexpr size_t kEntrySizeOffset = 140;
// Bit 8 of byte 135: the .EXT file holds an extended description for this entry.
inline constexpr uint16_t kExtendedDescriptionFlag = 0x0800;

// What the text fields hold at most; longer texts are cut here, before they are packed.
inline constexpr size_t kListingNameLength = 12;  // "NAME    .EXT"
inline constexpr size_t kEntryDescriptionCapacity = 58;
inline constexpr size_t kEntryOriginCapacity = 45;

// .EXT entries, back to back: the 13-byte name field, a signed 16-bit length, the text.
inline constexpr size_t kExtNameSize = 13;
inline constexpr size_t kExtTextCapacity = 32767;

struct ListingHeader {
  uint32_t time = 0;   // calendar time of the last change
  uint32_t count = 0;  // number of file entries
};

struct FileEntry {
  std::string name;         // listing form
  std::string description;  // at most kEntryDescriptionCapacity
  std::string date;         // "MM/DD/YY" of arrival, local time
  std::string origin;       // at most kEntryOriginCapacity
  uint16_t flags = 0;
  uint32_t time = 0;  // calendar time of arrival
  uint32_t size = 0;  // file size in bytes
};

void encode_listing_header(const ListingHeader& header, uint8_t out[kListingRecordSize]);
ListingHeader decode_listing_header(const uint8_t in[kListingRecordSize]);
// True when the record starts with the marker and its NUL.
bool has_listing_marker(const uint8_t in[kListingRecordSize]);

// Texts longer than their fields are cut to the capacities above.
void encode_file_entry(const FileEntry& entry, uint8_t out[kListingRecordSize]);
FileEntry decode_file_entry(const uint8_t in[kListingRecordSize]);

// One .EXT entry's bytes; a text over kExtTextCapacity is cut there.
std::string encode_ext_entry(std::string_view listing_name, std::string_view text);

// The date field's text for a local broken-down time: month, day, year modulo 100.
std::string listing_date(const struct tm& local);

// The listing form of a file name: eight name characters, a dot and three extension
// characters, capitals, padded with blanks ("readme.txt" -> "README  .TXT"); a "*" turns the
// rest of its part into "?". A name that cannot be shown so (it begins with "." or holds a
// path or device character) becomes "!".
std::string align_name(std::string_view name);

// The last component of a path (after "\", "/" or ":"), capitals made small, blanks removed:
// "README  .TXT" -> "readme.txt".
std::string compact_name(std::string_view path);

// True when two names in listing form agree in their 12 characters, a "?" in either matching
// any character.
bool match_name(std::string_view a, std::string_view b);
