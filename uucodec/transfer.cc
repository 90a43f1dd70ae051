/*
 * Files a decoded transfer into a BBS file directory and records it in that directory's listing.
 * receive_transfer drives the work: the directory records are loaded, one is chosen by FDL number
 * or by FDLFTS.CFG, and the file is moved there without replacing anything. Only a placed file
 * reaches the listing step; with no directories or a failed placement it goes to CHECKNET instead.
 * The choice can rewrite the run's description and origin, so it must come before the listing
 * entry, and the fields are cleared last.
 */
#include "uucodec/transfer.h"

#include <cstdlib>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "uucodec/inbound.h"
#include "uucodec/listing.h"
#include "uucodec/note.h"
#include "uucodec/place.h"

namespace {

constexpr char kDirectoryLinePrefix[] = "FDL";
constexpr char kNoRequestPrefix[] = "NOREQUEST_DIR";
constexpr char kFdlConfigName[] = "FDLFTS.CFG";
// A directory line: a word, the FDL number, a directory file name (and a word the BBS keeps).
constexpr size_t kDirectoryLineFields = 3;

// Splits at runs of white space, so blanks at either end give no empty fields: " FDL  7 GAMES"
// yields "FDL", "7" and "GAMES".
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_white(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_white(line[i])) ++i;
    if (i > start) fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

// A decimal FDL number; false for anything else, a number over 65535 included (cut to 16
// bits it would name another file area).
bool parse_fdl_number(std::string_view text, uint16_t* number) {
  // Without this test an empty text would skip the loop and pass as number 0.
  if (text.empty()) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Testing after each digit keeps value at 655359 or less, so a long digit string cannot
    // overflow it.
    if (value > UINT16_MAX) return false;
  }
  *number = static_cast<uint16_t>(value);
  return true;
}

// The first record whose dir_file_name begins with name (without regard to case), or -1.
long find_by_file_name(const std::vector<DirRecord>& dirs, std::string_view name) {
  // An empty name is a prefix of every file name and would pick the first directory.
  if (name.empty()) return -1;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (starts_nocase(dirs[i].dir_file_name, name)) return static_cast<long>(i);
  }
  return -1;
}

// Tries the directory records first, then FDLFTS.CFG, then falls back to the Sysop directory. Only
// the first record with the wanted dir_type counts: when that is the Sysop directory itself, the
// search stops and the configuration file decides.
size_t choose_requested(UuRun& run, const std::vector<DirRecord>& dirs) {
  const uint16_t fdl = run.fdl_number;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i].dir_type != fdl) continue;
    if (i != kSysopDirectory) return i;
    break;
  }
  net_log(1, "\n \xFE FDL %hu not in DIREDIT... checking FDLFTS.CFG.", fdl);
  const std::string path = run.output_dir + kFdlConfigName;
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) {
    net_log(1, "\n \xFE FDLFTS.CFG does not exist... uploading to Sysop.");
  } else {
    long chosen = -1;
    std::string line;
    // A line with the right number but an unknown directory name leaves chosen at -1, so a later
    // line for the same number can still match. For FDL 7, "FDL 7 GAMES" looks up the first record
    // whose file name begins with GAMES.
    while (chosen < 0 && read_text_line(f, &line)) {
      if (line.empty() || line[0] == ':' || !starts_nocase(line, kDirectoryLinePrefix)) continue;
      const std::vector<std::string> fields = fields_of(line);
      uint16_t number = 0;
      if (fields.size() < kDirectoryLineFields || !parse_fdl_number(fields[1], &number)) {
        trim(line);
        net_log(1, "\n ! Line '%s' of %s has fewer than three fields - skipped.", line.c_str(),
                path.c_str());
        continue;
      }
      if (number == fdl) chosen = find_by_file_name(dirs, fields[2]);
    }
    fclose(f);
    if (chosen >= 0) return static_cast<size_t>(chosen);
  }
  net_log(1, "\n \xFE FDL %hu not defined in FDLFTS.CFG... uploading to Sysop.", fdl);
  return kSysopDirectory;
}

// Replaces the description and origin before anything can return, so the listing entry gets these
// fixed texts even when the file ends up in the Sysop directory.
size_t choose_unrequested(UuRun& run, const std::vector<DirRecord>& dirs) {
  run.transfer_description = kNoDescription;
  run.origin_system = kNoRequestOrigin;
  const std::string path = run.output_dir + kFdlConfigName;
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) {
    net_log(1, "\n \xFE %s does not exist... upload to Sysop.", path.c_str());
    net_log(1, "\n \xFE NOREQUEST_DIR not defined in %s.", path.c_str());
    return kSysopDirectory;
  }
  std::string line;
  bool defined = false;
  long chosen = -1;
  // The first NOREQUEST_DIR line that has a value after a blank settles the matter. If its
  // directory is unknown, the Sysop directory is used and no further line is tried, unlike in
  // choose_requested.
  while (!defined && read_text_line(f, &line)) {
    if (!starts_nocase(line, kNoRequestPrefix)) continue;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string value = line.substr(blank + 1);
    if (trim(value).empty()) continue;
    defined = true;
    chosen = find_by_file_name(dirs, value);
  }
  fclose(f);
  if (!defined) {
    net_log(1, "\n \xFE NOREQUEST_DIR not defined in %s.", path.c_str());
    return kSysopDirectory;
  }
  return chosen >= 0 ? static_cast<size_t>(chosen) : kSysopDirectory;
}

// Moves the decoded file to CHECKNET under its received name; when even that fails it stays
// in input_dir.
void to_checknet(const UuRun& run, const UuDecoded& decoded) {
  if (!move_to_checknet(run, decoded.temp_path, decoded.received_name))
    keep_in_input_dir(run, decoded);
}

}  // namespace

// Moves size * count bytes in pieces of at most kBlockIoChunk and returns the bytes moved, not the
// items. A failure is not reported as a negative value: the result is just what went through
// before it, possibly 0.
long block_io(int fd, void* buffer, size_t size, size_t count, int write) {
  const size_t total = size * count;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < total) {
    const size_t chunk = std::min(total - done, kBlockIoChunk);
    const int64_t moved =
        write ? fd_write(fd, bytes + done, chunk) : fd_read(fd, bytes + done, chunk);
    if (moved > 0) done += static_cast<size_t>(moved);
    // A short count means end of file or an error, so the loop stops here.
    if (moved != static_cast<int64_t>(chunk)) break;
  }
  return static_cast<long>(done);
}

// Asks for at least one byte, because calloc may return null for a size of zero and that would
// look like exhausted memory. The caller releases the block with free.
void* alloc_zeroed(long size) {
  void* memory = calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
  if (memory == nullptr) {
    net_log(1, "\n ! Insufficient memory (%ld bytes) to read all directories.", size);
  }
  return memory;
}

// Returns an empty vector on every failure, which receive_transfer takes as having no directory to
// file into.
std::vector<DirRecord> load_directories(const UuRun& run) {
  std::vector<DirRecord> dirs;
  const size_t max_dirs = run.config.max_dirs;
  auto* memory = static_cast<uint8_t*>(alloc_zeroed(static_cast<long>(max_dirs * kDirRecordSize)));
  if (memory == nullptr) {
    net_log(0, "\n - Insufficient memory to read directories!");
    return dirs;
  }
  const std::string path = run.data_dir + "DIRS.DAT";
  int fd = open_file(path, O_RDONLY | kOpenBinary);
  if (fd < 0) {
    net_log(1, "\n ! Unable to read %s", path.c_str());
    free(memory);
    return dirs;
  }
  const long bytes = block_io(fd, memory, kDirRecordSize, max_dirs, 0);
  // The division drops a partial record at the end of what was read.
  size_t records = static_cast<size_t>(bytes) / kDirRecordSize;
  net_log(0, "\n - Total dirs %d", static_cast<int>(records));
  // The file must be the records read (a partial record at its end aside): a longer one (more
  // records than max_dirs, or a record size of another BBS version) cannot be trusted at all.
  // The length per record alone lets max_dirs + 1 records through once max_dirs is over 141.
  const uint64_t length = static_cast<uint64_t>(fd_seek(fd, 0, SEEK_END));
  // Testing records first avoids a division by zero. Taking 141 as the record size, 201 records
  // read with max_dirs 200 give 28341 / 200 = 141, which passes the first comparison, but 28341 /
  // 141 = 201 fails the second.
  if (records != 0 && (length / records != kDirRecordSize || length / kDirRecordSize != records))
    records = 0;
  fd_close(fd);
  for (size_t i = 0; i < records; ++i)
    dirs.push_back(decode_dir_record(memory + i * kDirRecordSize));
  free(memory);
  return dirs;
}

// An fdl_number of 0 stands for no request, which is also what a header without a usable number
// leaves after clearing.
size_t choose_directory(UuRun& run, const std::vector<DirRecord>& dirs) {
  return run.fdl_number != 0 ? choose_requested(run, dirs) : choose_unrequested(run, dirs);
}

// decode_outcome has already removed the message, so the decoded file is the only copy left, and
// each path that cannot place it must hand it to to_checknet.
RouteResult receive_transfer(UuRun& run, const UuDecoded& decoded) {
  const std::string& received = decoded.received_name;
  send_note(run.fdl_number != 0
                ? format_string("Received : %s (FDL %hu)", received.c_str(), run.fdl_number)
                : format_string("Received transferred file : %s.", received.c_str()));

  const std::vector<DirRecord> dirs = load_directories(run);
  // Used only in the log line; the file itself still lies at decoded.temp_path.
  const std::string decoded_path = run.input_dir + received;
  if (dirs.empty()) {
    net_log(1, "\n \xFE Moving %s to CHECKNET", decoded_path.c_str());
    to_checknet(run, decoded);
  } else {
    const size_t number = choose_directory(run, dirs);
    const DirRecord& dir = dirs[number];
    const std::string target = absolute_dir(dir.dir_path, run.program_dir) + received;
    const PlaceResult placed = place_new(decoded.temp_path, target);
    if (placed == PlaceResult::kExists) {
      net_log(1, "\n \xFE %s already exists", target.c_str());
      to_checknet(run, decoded);
    } else if (placed == PlaceResult::kFailed) {
      net_log(1, "\n \xFE Error copying %s", target.c_str());
      to_checknet(run, decoded);
    } else {
      const DirListing listing = open_dir_listing(run, dir);
      const std::string listing_name = align_name(received);
      // The lookup uses the aligned form of the name. An entry that is already there stays as it
      // is, and no second one is added.
      if (find_in_listing(listing, listing_name) >= 0) {
        net_log(1, "\n \xFE %s already in %s.", listing_name.c_str(), dir.dir_name.c_str());
      } else {
        add_to_listing(run, dir, listing, received, run.transfer_description, run.origin_system);
      }
    }
  }
  clear_transfer_fields(run);
  // absolute_dir may have changed the current directory while the target was worked out.
  change_dir(run.program_dir);
  return RouteResult::kDone;
}
