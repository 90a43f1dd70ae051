// Arbitrary bytes as the FILE_ID.DIZ (or, first byte odd, DESC.SDI) that the archive program
// unpacks from a received archive. The entry's description is a line of the file, without
// its line end, at most 58 characters; what follows that line (of the 2560 bytes read) goes
// to the .EXT file whole, as one entry with its length, 0x1A and 0x0C made blanks, and the
// flag says so; nothing else is written, and the unpacked files are gone afterwards.
#include <unistd.h>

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

const std::string& work_dir() { return fuzz_support::work_dir("description-file-fuzz"); }

constexpr char kGiven[] = "the message's description";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = work_dir();
  const std::string unpacked = (data[0] & 1) ? "DESC.SDI" : "FILE_ID.DIZ";
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

  UuRun run;
  run.program_dir = dir;
  run.input_dir = dir;
  run.data_dir = dir;
  set_data_dir(dir);
  set_net_data(dir);
  // The "archive program" copies the fuzzed file out as the archive's description file.
  FUZZ_CHECK(plat::replace_file(dir + "SOURCE", content));
  run.config.archivers[0].arc_extension = "ZIP";
  run.config.archivers[0].arc_command_1 = "cp " + dir + "SOURCE " + unpacked;
  DirRecord record;
  record.dir_name = "Fuzz Files";
  record.dir_file_name = "FUZZ";
  record.dir_path = dir;
  FUZZ_CHECK(plat::replace_file(dir + "GAME.ZIP", "an archive"));
  plat::forget_directory_cache();

  static const std::string start = get_dir(true);
  StdoutCapture quiet;
  const DirListing listing = open_dir_listing(run, record);
  FileEntry entry;
  entry.name = align_name("game.zip");
  entry.description = kGiven;
  const int r = get_description(run, listing, record, "game.zip", &entry);
  change_dir(start);

  FUZZ_CHECK(r == 0);
  FUZZ_CHECK(!exists(dir + "FILE_ID.DIZ") && !exists(dir + "DESC.SDI"));
  const std::string read = content.substr(0, kDescriptionFileCapacity);
  std::string ext;
  const bool has_ext = plat::read_file(listing.ext_path, &ext);
  FUZZ_CHECK(has_ext == ((entry.flags & kExtendedDescriptionFlag) != 0));
  FUZZ_CHECK(entry.description.size() <= kEntryDescriptionCapacity);
  if (entry.description != kGiven) {
    FUZZ_CHECK(!entry.description.empty() && entry.description.find('\n') == std::string::npos);
    FUZZ_CHECK(read.find(entry.description) != std::string::npos);
  } else if (read.find(kGiven) == std::string::npos) {
    FUZZ_CHECK(!has_ext);  // no line taken, so nothing after one either
  }
  if (has_ext) {
    // One entry: the name field, the length, the text; the text is the rest of what was read
    // after the description's line.
    FUZZ_CHECK(ext.size() >= kExtNameSize + 2);
    FUZZ_CHECK(ext.compare(0, kExtNameSize, std::string(entry.name) + '\0') == 0);
    const size_t length = static_cast<uint8_t>(ext[kExtNameSize]) |
                          static_cast<uint8_t>(ext[kExtNameSize + 1]) << 8;
    const std::string text = ext.substr(kExtNameSize + 2);
    FUZZ_CHECK(length == text.size() && !text.empty() && text.size() <= kExtTextCapacity);
    FUZZ_CHECK(text.find('\x1A') == std::string::npos && text.find('\x0C') == std::string::npos);
    std::string blanked = read;
    for (char& c : blanked) c = (c == '\x1A' || c == '\x0C') ? ' ' : c;
    FUZZ_CHECK(blanked.size() > text.size() &&
               blanked.compare(blanked.size() - text.size(), text.size(), text) == 0);
    const size_t line_end = blanked.size() - text.size() - 1;
    FUZZ_CHECK(read[line_end] == '\n');
    // The description is the head of the line just before.
    const size_t line_start = read.rfind('\n', line_end == 0 ? 0 : line_end - 1);
    const size_t begin = line_start == std::string::npos || line_end == 0 ? 0 : line_start + 1;
    FUZZ_CHECK(read.compare(begin, entry.description.size(), entry.description) == 0);
  }
  unlink(listing.dir_path.c_str());
  unlink(listing.ext_path.c_str());
  unlink((dir + "NEWS.LOG").c_str());
  return 0;
}
