/*
 * Packs listing headers, file entries and extended descriptions into their stored bytes and back,
 * and brings file names into the forms used to store and compare them. It works only on the
 * caller's buffers and on returned strings and touches no file. The record encoders clear all 144
 * bytes first and then cut each text to less than its field's width, so that a NUL remains after
 * it. Encoders and decoders share the same offsets, so a layout change must be made in both.
 */
#include "uucodec/listing_format.h"

#include <cstdio>
#include <cstring>

#include "common/strings.h"

namespace {

constexpr size_t kNamePartLength = 8;
constexpr size_t kExtensionPartLength = 3;

void put_u32(uint8_t* p, uint32_t value) {
  // Shifting puts the low byte first whatever the machine's own byte order: 7 is stored as 07 00
  // 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string_view cut(std::string_view text, size_t capacity) {
  return text.size() > capacity ? text.substr(0, capacity) : text;
}

// One part of the listing form: cut and padded to its width; a "*" makes the rest wildcards
// and, in the name part, the first blank blanks the rest.
std::string align_part(std::string_view part, size_t width, bool blank_rule) {
  std::string out(cut(part, width));
  out.resize(width, ' ');
  bool blank = false;
  bool wild = false;
  for (char& c : out) {
    if (c == '*') wild = true;
    if (blank_rule && c == ' ') blank = true;
    if (wild)
      c = '?';
    else if (blank)
      c = ' ';
  }
  return out;
}

}  // namespace

void encode_listing_header(const ListingHeader& header, uint8_t out[kListingRecordSize]) {
  std::memset(out, 0, kListingRecordSize);
  std::memcpy(out, kListingMarker, kListingMarkerSize);
  put_u32(out + kListingTimeOffset, header.time);
  put_u32(out + kListingCountOffset, header.count);
}

ListingHeader decode_listing_header(const uint8_t in[kListingRecordSize]) {
  // The marker is not checked here, which lets open_listing take the count from a header that
  // lacks it.
  return {get_u32(in + kListingTimeOffset), get_u32(in + kListingCountOffset)};
}

bool has_listing_marker(const uint8_t in[kListingRecordSize]) {
  return std::memcmp(in, kListingMarker, kListingMarkerSize) == 0;
}

void encode_file_entry(const FileEntry& entry, uint8_t out[kListingRecordSize]) {
  std::memset(out, 0, kListingRecordSize);
  put_text(out, kEntryNameField, cut(entry.name, kListingNameLength));
  put_text(out, kEntryDescriptionField, cut(entry.description, kEntryDescriptionCapacity));
  put_text(out, kEntryDateField, cut(entry.date, kEntryDateField.width - 1));
  put_text(out, kEntryOriginField, cut(entry.origin, kEntryOriginCapacity));
  put_u16(out + kEntryOneOffset, 1);
  put_u16(out + kEntryFlagsOffset, entry.flags);
  put_u32(out + kEntryTimeOffset, entry.time);
  put_u32(out + kEntrySizeOffset, entry.size);
}

FileEntry decode_file_entry(const uint8_t in[kListingRecordSize]) {
  FileEntry e;
  e.name = get_text(in, kEntryNameField);
  e.description = get_text(in, kEntryDescriptionField);
  e.date = get_text(in, kEntryDateField);
  e.origin = get_text(in, kEntryOriginField);
  e.flags = get_u16(in + kEntryFlagsOffset);
  e.time = get_u32(in + kEntryTimeOffset);
  e.size = get_u32(in + kEntrySizeOffset);
  return e;
}

std::string encode_ext_entry(std::string_view listing_name, std::string_view text) {
  text = cut(text, kExtTextCapacity);
  std::string out(kExtNameSize + 2, '\0');
  const std::string_view name = cut(listing_name, kExtNameSize - 1);
  std::memcpy(out.data(), name.data(), name.size());
  // The cut to 32767 keeps the high byte at 0x7F or less, so the signed length never turns
  // negative. A text of 300 bytes gives 2C 01.
  out[kExtNameSize] = static_cast<char>(text.size() & 0xFF);
  out[kExtNameSize + 1] = static_cast<char>(text.size() >> 8);
  out.append(text);
  return out;
}

std::string listing_date(const struct tm& local) {
  char text[16];
  snprintf(text, sizeof text, "%02d/%02d/%02d", (local.tm_mon + 1) % 100, local.tm_mday % 100,
           (local.tm_year + 1900) % 100);
  return text;
}

std::string align_name(std::string_view name) {
  if ((!name.empty() && name[0] == '.') || name.find_first_of("\\/:<>|") != std::string_view::npos)
    return "!";
  const size_t dot = name.find('.');
  // Without a dot, npos makes this the whole name, and the extension part becomes three blanks.
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  std::string out =
      align_part(base, kNamePartLength, true) + "." + align_part(ext, kExtensionPartLength, false);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

std::string compact_name(std::string_view path) {
  const size_t sep = path.find_last_of("\\/:");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  std::string out;
  for (char c : path) {
    if (c == ' ') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool match_name(std::string_view a, std::string_view b) {
  // A name shorter than 12 characters reads as NULs past its end, so "!" equals "!" but not a
  // longer name.
  for (size_t i = 0; i < kListingNameLength; ++i) {
    const char x = i < a.size() ? a[i] : '\0';
    const char y = i < b.size() ? b[i] : '\0';
    if (x != y && x != '?' && y != '?') return false;
  }
  return true;
}
