// Arbitrary bytes as a BBS directory's .DIR listing, and an arbitrary received file name.
// Opening the listing leaves a valid header and touches nothing else (a header without the
// marker is rewritten keeping its count; a marked one is left alone); its count never passes
// the records the file holds. find_in_listing answers only with an entry that matches and has
// no matching one before it. add_to_listing writes the entry as record count + 1 and the new
// count, and changes no other byte. Any record decodes into texts that fit their fields and
// encodes back to the same texts; align_name gives "!" or the 12-character listing form.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"
#include "uucodec/listing.h"
#include "uucodec/listing_format.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("dir-listing-fuzz"); }

constexpr size_t R = kListingRecordSize;

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

std::string read_all(const std::string& path) {
  std::string bytes;
  FUZZ_CHECK(plat::read_file(path, &bytes));
  return bytes;
}

void check_name_form(const std::string& name) {
  if (name == "!") return;
  FUZZ_CHECK(name.size() == kListingNameLength && name[8] == '.');
  for (char c : name) {
    FUZZ_CHECK(!(c >= 'a' && c <= 'z') && c != '\0' && c != '/' && c != '\\' && c != ':');
  }
  FUZZ_CHECK(match_name(name, name));
}

void check_entry_round_trip(const uint8_t* record) {
  const FileEntry e = decode_file_entry(record);
  FUZZ_CHECK(e.name.size() <= kEntryNameField.width - 1 + 1);
  FUZZ_CHECK(e.description.size() <= kEntryDescriptionField.width);
  FUZZ_CHECK(e.origin.size() <= kEntryOriginField.width);
  FUZZ_CHECK(e.date.size() <= kEntryDateField.width);
  for (const std::string* t : {&e.name, &e.description, &e.date, &e.origin}) {
    FUZZ_CHECK(t->find('\0') == std::string::npos);
  }
  uint8_t again[R];
  encode_file_entry(e, again);
  const FileEntry back = decode_file_entry(again);
  FUZZ_CHECK(back.name == e.name.substr(0, kEntryNameField.width - 1));
  FUZZ_CHECK(back.description == e.description.substr(0, kEntryDescriptionCapacity));
  FUZZ_CHECK(back.origin == e.origin.substr(0, kEntryOriginCapacity));
  FUZZ_CHECK(back.flags == e.flags && back.time == e.time && back.size == e.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t name_length = std::min<size_t>(data[1], size - 2);
  // A received name never holds a NUL (the decoder's lines are texts).
  std::string received(reinterpret_cast<const char*>(data) + 2, name_length);
  for (char& c : received) c = c == '\0' ? '_' : c;
  const std::string before(reinterpret_cast<const char*>(data) + 2 + name_length,
                           size - 2 - name_length);
  const bool add = data[0] & 1;

  const std::string& dir = work_dir();
  UuRun run;
  run.program_dir = dir;
  run.data_dir = dir;
  set_data_dir(dir);
  set_net_data(dir);
  DirRecord record;
  record.dir_name = "Fuzz Files";
  record.dir_file_name = "FUZZ";
  record.dir_path = dir;
  const std::string path = dir + "FUZZ.DIR";
  FUZZ_CHECK(plat::replace_file(path, before));
  plat::forget_directory_cache();

  const std::string aligned = align_name(received);
  check_name_form(aligned);
  for (size_t at = 0; at + R <= before.size(); at += R) {
    check_entry_round_trip(reinterpret_cast<const uint8_t*>(before.data()) + at);
  }

  StdoutCapture quiet;
  const DirListing listing = open_dir_listing(run, record);
  FUZZ_CHECK(listing.usable);
  const std::string opened = read_all(path);
  FUZZ_CHECK(opened.size() == std::max(before.size(), R));
  FUZZ_CHECK(has_listing_marker(reinterpret_cast<const uint8_t*>(opened.data())));
  const bool had_marker =
      before.size() >= R && has_listing_marker(reinterpret_cast<const uint8_t*>(before.data()));
  if (had_marker) {
    FUZZ_CHECK(opened == before);
  } else {
    FUZZ_CHECK(opened.compare(R, std::string::npos, before, std::min(R, before.size())) == 0 ||
               before.size() < R);
    FUZZ_CHECK(u32_at(opened, kListingCountOffset) ==
               (before.size() >= R ? u32_at(before, kListingCountOffset) : 0));
  }
  const size_t records = opened.size() / R - 1;
  FUZZ_CHECK(listing.count <= records);
  FUZZ_CHECK(listing.count == std::min<uint64_t>(u32_at(opened, kListingCountOffset), records));

  const long found = find_in_listing(listing, aligned);
  FUZZ_CHECK(found == -1 || (found >= 1 && static_cast<size_t>(found) <= listing.count));
  const size_t scan = found == -1 ? listing.count : static_cast<size_t>(found);
  for (size_t i = 1; i <= scan; ++i) {
    const std::string name =
        get_text(reinterpret_cast<const uint8_t*>(opened.data()) + i * R, kEntryNameField);
    FUZZ_CHECK(match_name(name, aligned) == (static_cast<long>(i) == found));
  }

  if (add) {
    // It may change the directory to look for an archive's description; the entry changes
    // back afterwards, and so do we.
    static const std::string start = get_dir(true);
    add_to_listing(run, record, listing, received, "a description", "an origin");
    change_dir(start);
    const std::string after = read_all(path);
    const size_t slot = (listing.count + 1) * R;
    FUZZ_CHECK(after.size() == std::max(opened.size(), slot + R));
    FUZZ_CHECK(has_listing_marker(reinterpret_cast<const uint8_t*>(after.data())));
    FUZZ_CHECK(u32_at(after, kListingCountOffset) == listing.count + 1);
    const FileEntry e = decode_file_entry(reinterpret_cast<const uint8_t*>(after.data()) + slot);
    FUZZ_CHECK(e.name == aligned && e.description == "a description" && e.origin == "an origin");
    // Nothing but the header and the new entry changed.
    FUZZ_CHECK(after.compare(R, slot - R, opened, R, slot - R) == 0);
    if (opened.size() > slot + R) {
      FUZZ_CHECK(after.compare(slot + R, std::string::npos, opened, slot + R) == 0);
    }
    unlink((dir + "SMW.DAT").c_str());
  }
  unlink(path.c_str());
  unlink((dir + "NEWS.LOG").c_str());
  return 0;
}
