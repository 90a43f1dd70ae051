// A file transfer's inputs as arbitrary bytes: the message text (its header lines), the
// network's FDLFTS.CFG and the BBS's DIRS.DAT. Checked: the line readers of uucodec/lines.h
// give the lines a text-mode reader sees, reading a binary stream; the transfer
// fields fit their capacities, are taken from the message and come out the same from a
// binary or a text stream; DIRS.DAT gives no more than max_dirs records, and none when it
// holds a whole record more than those read or records of another size; the chosen directory is one
// of those loaded and either the sysop directory or one that DIRS.DAT or an FDLFTS.CFG line names
// for the request.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "fuzz/check.h"
#include "fuzz/text_lines.h"
#include "fuzz/work_dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"
#include "uucodec/lines.h"
#include "uucodec/route.h"
#include "uucodec/transfer.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("transfer-header-fuzz"); }

constexpr uint16_t kMaxDirs[8] = {0, 1, 2, 3, 141, 142, 200, 1000};

FILE* binary_stream(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  return f;
}

// uucodec's line readers on a binary stream agree with the text-mode reader's lines. (On a
// text stream read_line takes one CR more from a line ending in several; every caller of
// that kind trims the line.)
void check_line_readers(const std::string& path, const std::vector<std::string>& want) {
  std::vector<std::string> got;
  std::string line;
  FILE* f = binary_stream(path);
  while (read_line(f, &line)) got.push_back(line);
  fclose(f);
  FUZZ_CHECK(got == want);
  got.clear();
  f = binary_stream(path);
  {
    LineReader reader(f);
    while (reader.next(&line)) got.push_back(line);
  }
  fclose(f);
  FUZZ_CHECK(got == want);
}

struct Fields {
  std::string description;
  uint16_t fdl = 0;
  std::string origin;
  bool operator==(const Fields& o) const {
    return description == o.description && fdl == o.fdl && origin == o.origin;
  }
};

Fields parse_fields(const std::string& path, const char* mode) {
  UuRun run;
  clear_transfer_fields(run);
  FILE* f = mode[1] == 't' ? fopen_retry(path, mode) : binary_stream(path);
  FUZZ_CHECK(f != nullptr);
  parse_transfer_header(run, f);
  fclose(f);
  return Fields{run.transfer_description, run.fdl_number, run.origin_system};
}

bool digits_equal(const std::string& text, uint16_t number) {
  if (text.empty() || text.size() > 12) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return v == number;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_white(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_white(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The first loaded directory whose file name begins with name, or -1.
long first_named(const std::vector<DirRecord>& dirs, const std::string& name) {
  if (name.empty()) return -1;
  for (size_t i = 0; i < dirs.size(); ++i) {
    if (starts_nocase(dirs[i].dir_file_name, name)) return static_cast<long>(i);
  }
  return -1;
}

// Is directory chosen one that a line of FDLFTS.CFG asks for?
bool named_by_config(const std::vector<std::string>& cfg, const std::vector<DirRecord>& dirs,
                     uint16_t fdl, size_t chosen) {
  for (const std::string& line : cfg) {
    if (fdl != 0 && starts_nocase(line, "FDL")) {
      const std::vector<std::string> w = words(line);
      if (w.size() >= 3 && digits_equal(w[1], fdl) &&
          first_named(dirs, w[2]) == static_cast<long>(chosen))
        return true;
    }
    if (fdl == 0 && starts_nocase(line, "NOREQUEST_DIR")) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      std::string value = line.substr(blank + 1);
      if (first_named(dirs, trim(value)) == static_cast<long>(chosen)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const std::string& dir = work_dir();
  set_net_data(dir);
  set_data_dir(dir);
  const uint8_t mode = data[0];
  const std::string all(reinterpret_cast<const char*>(data) + 5, size - 5);
  const size_t message_length = (data[1] | data[2] << 8) % (all.size() + 1);
  const size_t cfg_length = (data[3] | data[4] << 8) % (all.size() - message_length + 1);
  const std::string message = all.substr(0, message_length);
  const std::string cfg = all.substr(message_length, cfg_length);
  const std::string dirs_dat = all.substr(message_length + cfg_length);
  const bool have_cfg = !(mode & 8);

  const std::string message_path = dir + "MESSAGE";
  FUZZ_CHECK(plat::replace_file(message_path, message));
  plat::forget_directory_cache();
  const std::vector<std::string> message_lines = fuzz_support::text_lines(message);
  check_line_readers(message_path, message_lines);

  const Fields fields = parse_fields(message_path, "rb");
  FUZZ_CHECK(parse_fields(message_path, "rt") == fields);
  FUZZ_CHECK(fields.description.size() <= kTransferDescriptionCapacity);
  FUZZ_CHECK(fields.origin.size() <= kOriginSystemCapacity);
  FUZZ_CHECK(fields.origin.empty() || (!is_white(fields.origin.front())));
  FUZZ_CHECK(message.find(fields.description) != std::string::npos);
  FUZZ_CHECK(message.find(fields.origin) != std::string::npos);
  unlink(message_path.c_str());

  UuRun run;
  run.program_dir = dir;
  run.input_dir = dir;
  run.output_dir = dir;
  run.data_dir = dir;
  run.config.max_dirs = kMaxDirs[mode & 7];
  run.transfer_description = fields.description;
  run.fdl_number = fields.fdl;
  run.origin_system = fields.origin;
  FUZZ_CHECK(plat::replace_file(dir + "DIRS.DAT", dirs_dat));
  const std::string cfg_path = dir + "FDLFTS.CFG";
  if (have_cfg) {
    FUZZ_CHECK(plat::replace_file(cfg_path, cfg));
    check_line_readers(cfg_path, fuzz_support::text_lines(cfg));
  }
  plat::forget_directory_cache();

  StdoutCapture quiet;
  const std::vector<DirRecord> dirs = load_directories(run);
  FUZZ_CHECK(dirs.size() <= run.config.max_dirs);
  // Records are trusted only when the file is them (and perhaps a partial record): none is
  // left unread, and the length per record is a record's.
  if (!dirs.empty()) {
    FUZZ_CHECK(dirs_dat.size() / kDirRecordSize == dirs.size());
    FUZZ_CHECK(dirs_dat.size() / dirs.size() == kDirRecordSize);
  }
  for (const DirRecord& d : dirs) {
    FUZZ_CHECK(d.dir_name.size() <= kDirNameField.width &&
               d.dir_file_name.size() <= kDirFileNameField.width);
    FUZZ_CHECK(d.dir_path.size() <= kDirPathField.width);
  }
  if (!dirs.empty()) {
    const size_t chosen = choose_directory(run, dirs);
    FUZZ_CHECK(chosen < dirs.size());
    if (run.fdl_number == 0) {
      FUZZ_CHECK(run.transfer_description == kNoDescription &&
                 run.origin_system == kNoRequestOrigin);
    }
    long by_type = -1;
    for (size_t i = 0; i < dirs.size() && by_type < 0; ++i) {
      if (dirs[i].dir_type == run.fdl_number) by_type = static_cast<long>(i);
    }
    if (run.fdl_number != 0 && by_type > 0) {
      FUZZ_CHECK(chosen == static_cast<size_t>(by_type));
    } else if (chosen != kSysopDirectory) {
      FUZZ_CHECK(have_cfg &&
                 named_by_config(fuzz_support::text_lines(cfg), dirs, run.fdl_number, chosen));
    }
  }
  unlink((dir + "DIRS.DAT").c_str());
  unlink(cfg_path.c_str());
  unlink((dir + "NEWS.LOG").c_str());
  return 0;
}
