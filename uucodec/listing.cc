#include "uucodec/listing.h"

#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"
#include "uucodec/note.h"
#include "uucodec/place.h"

namespace {

// Entries are read this many at a time when a listing is searched.
constexpr size_t kEntriesPerRead = 64;

// A listing name that stays inside data_dir: a plain name, no path.
bool usable_listing_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// Opens the .DIR file and makes its header valid; the descriptor (or -1) and the header.
int open_listing(const DirListing& listing, ListingHeader* header) {
  *header = ListingHeader{};
  int fd = open_retry(listing.dir_path, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) return -1;
  const int64_t size = fd_seek(fd, 0, SEEK_END);
  const uint32_t now = static_cast<uint32_t>(plat::clock().now());
  uint8_t record[kListingRecordSize] = {};
  if (size < static_cast<int64_t>(kListingRecordSize)) {
    net_log(1, "\n \xFE Creating new directory %s.", listing.dir_path.c_str());
    *header = {now, 0};
    encode_listing_header(*header, record);
    if (fd_seek(fd, 0, SEEK_SET) != 0 || fd_write(fd, record, sizeof record) != sizeof record) {
      return fd_close(fd);
    }
    return fd;
  }
  if (fd_seek(fd, 0, SEEK_SET) != 0 || fd_read(fd, record, sizeof record) != sizeof record) {
    return fd_close(fd);
  }
  if (!has_listing_marker(record)) {
    *header = {now, decode_listing_header(record).count};
    encode_listing_header(*header, record);
    if (fd_seek(fd, 0, SEEK_SET) != 0 || fd_write(fd, record, sizeof record) != sizeof record) {
      return fd_close(fd);
    }
  } else {
    *header = decode_listing_header(record);
  }
  // A count beyond the records the file holds would put the next entry after a hole of zero
  // records that the BBS would show as empty files.
  const uint64_t entries = static_cast<uint64_t>(size) / kListingRecordSize - 1;
  if (header->count > entries) header->count = static_cast<uint32_t>(entries);
  return fd;
}

uint32_t file_size(const std::string& path) {
  const plat::FileInfo info = plat::file_info(path);
  if (!info.exists || info.size < 0) return 0;
  const uint64_t size = static_cast<uint64_t>(info.size);
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// The contents of a description file in input_dir: a regular file only (an archive may hold
// a link in its place, which must not make us read whatever it points to).
bool read_description_file(const std::string& path, std::string* text) {
  if (!plat::link_info(path).is_regular) return false;
  FILE* f = fopen_retry(path, "rb");
  if (f == nullptr) return false;
  text->assign(kDescriptionFileCapacity, '\0');
  const size_t n = fread(text->data(), 1, kDescriptionFileCapacity, f);
  text->resize(n);
  fclose(f);
  return true;
}

void remove_description_files(const UuRun& run) {
  plat::remove_file(run.input_dir + "FILE_ID.DIZ");
  plat::remove_file(run.input_dir + "DESC.SDI");
}

}  // namespace

std::string fill_template(std::string_view command_template,
                          const std::string_view (&values)[kTemplateValueCount]) {
  std::string out;
  for (size_t i = 0; i < command_template.size(); ++i) {
    const char c = command_template[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= command_template.size()) break;
    const char digit = command_template[++i];
    if (digit >= '1' && digit <= '5') out += values[digit - '1'];
  }
  return out;
}

std::string resolve_program(std::string_view command_line, std::string_view program_dir) {
  const std::string line(command_line);
  if (plat::has_drive(line) && line.size() >= 3 && (line[2] == '\\' || line[2] == '/')) return line;
  if (plat::has_drive(line)) {
    // The drive's own directory: on this system a drive stands for the directory it is mapped
    // to, so its root.
    std::string root = plat::resolve(line.substr(0, 2));
    if (!plat::ends_with_separator(root)) root += '/';
    return root + line.substr(2);
  }
  if (!line.empty() && (line[0] == '\\' || line[0] == '/')) {
    if (plat::has_drive(program_dir)) return std::string(program_dir.substr(0, 2)) + line;
    return line;
  }

  const size_t blank = line.find(' ');
  const std::string program = line.substr(0, blank);
  const std::string arguments = blank == std::string::npos ? std::string() : line.substr(blank);
  const std::string dir(program_dir);
  const bool has_dot = plat::base_name(program).find('.') != std::string_view::npos;

  std::vector<std::string> candidates;
  if (has_dot) candidates.push_back(program);
  for (const char* extension : {".COM", ".EXE", ".BAT", ".CMD"})
    candidates.push_back(program + extension);
  // Programs here carry no extension, so the bare name is the last try.
  if (!has_dot) candidates.push_back(program);
  for (const std::string& candidate : candidates) {
    const std::string local = plat::resolve(dir + candidate);
    if (plat::file_info(local).is_regular) return local + arguments;
    const std::string found = plat::find_program(candidate);
    if (!found.empty()) return found + arguments;
  }
  return dir + program + arguments;
}

const Archiver* find_archiver(const BbsConfig& config, std::string_view file_path) {
  const std::string_view name = plat::base_name(file_path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view extension = name.substr(dot + 1);
  for (const Archiver& archiver : config.archivers) {
    if (!archiver.arc_extension.empty() && equal_nocase(archiver.arc_extension, extension))
      return &archiver;
  }
  return nullptr;
}

std::string archiver_command(const BbsConfig& config, std::string_view file_path, int selector,
                             std::string_view second, std::string_view program_dir) {
  const Archiver* archiver = find_archiver(config, file_path);
  if (archiver == nullptr) return std::string();
  const std::string& command_template = selector == 0   ? archiver->arc_command_0
                                        : selector == 1 ? archiver->arc_command_1
                                                        : archiver->arc_command_2;
  if (command_template.empty()) return std::string();
  const std::string_view values[kTemplateValueCount] = {file_path, second, "", "", ""};
  return resolve_program(fill_template(command_template, values), program_dir);
}

DirListing open_dir_listing(const UuRun& run, const DirRecord& dir) {
  DirListing listing;
  if (!usable_listing_name(dir.dir_file_name)) {
    net_log(1, "\n ! Directory %s has no usable listing name.", dir.dir_name.c_str());
    return listing;
  }
  listing.dir_path = run.data_dir + dir.dir_file_name + ".DIR";
  listing.ext_path = run.data_dir + dir.dir_file_name + ".EXT";
  ListingHeader header;
  int fd = open_listing(listing, &header);
  if (fd < 0) return listing;
  fd_close(fd);
  listing.count = header.count;
  listing.usable = true;
  return listing;
}

long find_in_listing(const DirListing& listing, std::string_view listing_name) {
  if (!listing.usable || listing.count == 0) return -1;
  int fd = open_file(listing.dir_path, O_RDONLY | kOpenBinary);
  if (fd < 0) return -1;
  std::vector<uint8_t> block(kEntriesPerRead * kListingRecordSize);
  long found = -1;
  for (uint32_t first = 1; found < 0 && first <= listing.count; first += kEntriesPerRead) {
    const size_t want = std::min<size_t>(kEntriesPerRead, listing.count - first + 1);
    if (fd_seek(fd, static_cast<int64_t>(first) * kListingRecordSize, SEEK_SET) < 0) break;
    const int64_t got = fd_read(fd, block.data(), want * kListingRecordSize);
    if (got <= 0) break;
    const size_t records = static_cast<size_t>(got) / kListingRecordSize;
    for (size_t i = 0; i < records; ++i) {
      if (match_name(get_text(block.data() + i * kListingRecordSize, kEntryNameField),
                     listing_name)) {
        found = static_cast<long>(first + i);
        break;
      }
    }
    if (records < want) break;
  }
  fd_close(fd);
  return found;
}

bool append_ext_description(const DirListing& listing, const FileEntry& entry,
                            std::string_view text) {
  if (!listing.usable) return false;
  int fd = open_retry(listing.ext_path, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) return false;
  fd_seek(fd, 0, SEEK_END);
  const std::string bytes = encode_ext_entry(entry.name, text);
  const std::string_view part = bytes;
  const bool written = plat::append_record(fd, &part, 1);
  fd_close(fd);
  return written;
}

int get_description(const UuRun& run, const DirListing& listing, const DirRecord& dir,
                    std::string_view filed_name, FileEntry* entry) {
  const std::string compact = compact_name(entry->name);
  if (find_archiver(run.config, compact) == nullptr) return 1;
  remove_description_files(run);  // left over from an earlier run

  // The archive under the name it was filed with: the listing form's compact name differs
  // from it for a long name, and the archive program would not find the file.
  const std::string archive = absolute_dir(dir.dir_path, run.program_dir) + std::string(filed_name);
  // The command line is split at blanks: a blank in the path would hand the archive program
  // other files than this one, and maybe another archive's description.
  if (archive.find(' ') != std::string::npos) {
    net_log(1, "\n ! Cannot hand %s to the archive program: its path holds a blank.",
            archive.c_str());
    return 0;
  }
  const std::string command =
      archiver_command(run.config, archive, 1, kDescriptionFiles, run.program_dir);
  change_dir(run.input_dir);
  const int code = command.empty() ? kArchiverCannotStart : run_command(command);
  change_dir(run.program_dir);
  if (!command.empty() && code == kArchiverCannotStart)
    net_log(1, "\n ! Archiver could not be run: %s", command.c_str());

  std::string text;
  if (!read_description_file(run.input_dir + "FILE_ID.DIZ", &text) &&
      !read_description_file(run.input_dir + "DESC.SDI", &text)) {
    remove_description_files(run);
    return 0;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool has_end = end != std::string::npos;
    if (!has_end) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      start = end + 1;
      continue;
    }
    entry->description.assign(line.substr(0, kEntryDescriptionCapacity));
    if (has_end && end + 1 < text.size()) {
      std::string rest = text.substr(end + 1);
      replace_char(rest, '\x1A', ' ');
      replace_char(rest, '\x0C', ' ');
      if (append_ext_description(listing, *entry, rest)) entry->flags |= kExtendedDescriptionFlag;
    }
    break;
  }
  remove_description_files(run);
  return 0;
}

void add_to_listing(const UuRun& run, const DirRecord& dir, const DirListing& listing,
                    std::string_view received_name, std::string_view description,
                    std::string_view origin) {
  FileEntry entry;
  entry.name = align_name(received_name);
  entry.size = file_size(absolute_dir(dir.dir_path, run.program_dir) + std::string(received_name));
  entry.origin.assign(origin.substr(0, kEntryOriginCapacity));
  const int64_t now = plat::clock().now();
  entry.date = listing_date(plat::local_time(now));
  entry.description.assign(description.substr(0, kEntryDescriptionCapacity));
  entry.time = static_cast<uint32_t>(now);

  (void)get_description(run, listing, dir, received_name, &entry);

  if (listing.usable) {
    ListingHeader header;
    int fd = open_listing(listing, &header);
    if (fd >= 0) {
      uint8_t record[kListingRecordSize];
      encode_file_entry(entry, record);
      const int64_t at = static_cast<int64_t>(header.count + 1) * kListingRecordSize;
      // A torn entry is cut off again; should even that fail, the count still leaves it out.
      plat::CutBack torn_entry(fd);
      if (fd_seek(fd, at, SEEK_SET) == at && fd_write(fd, record, sizeof record) == sizeof record) {
        torn_entry.keep();
        header.count += 1;
        header.time = static_cast<uint32_t>(plat::clock().now());
        encode_listing_header(header, record);
        // Should the header not be written, the entry stays beyond the old count, as if never
        // added; the file is otherwise whole.
        if (fd_seek(fd, 0, SEEK_SET) == 0) (void)fd_write(fd, record, sizeof record);
      }
      fd_close(fd);
    }
  }
  send_note(format_string("FDL : %s uploaded on %s", entry.name.c_str(), dir.dir_name.c_str()));
}
