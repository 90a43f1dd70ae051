// Arbitrary bytes as the BBS's data files. The first byte picks the file, the rest is its
// content. Readers must stay inside their records and fields whatever the bytes are; ssm must
// put its note directly after the last record in use and leave every other byte as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bbsdata.h"
#include "fuzz/work_dir.h"
#include "platform/file.h"
#include "platform/path.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("bbs-records-fuzz"); }

// Replaces one data file in the work directory. The name is appended directly, so the directory
// text has to end in a separator. A failed write aborts, as the readers would otherwise run on an
// earlier input's content.
void put(const char* name, std::string_view content) {
  if (!plat::replace_file(work_dir() + name, content)) abort();
  plat::forget_directory_cache();
}

// A text read from a field never holds a NUL and never exceeds the field.
void check_text(const std::string& text, TextField field) {
  if (text.size() > field.width || text.find('\0') != std::string::npos) abort();
}

// Reads records through a callback that returns false when there is no such record. Every index
// below count has to succeed and count itself has to fail.
template <typename Read>
void read_all(long count, Read read) {
  if (count < 0) abort();
  // At most 64 records are read, which bounds the work for a large input; the end check below
  // still uses the full count.
  for (long i = 0; i < count && i < 64; ++i) {
    if (!read(i)) abort();
  }
  if (read(count)) abort();  // a partial record at the end is no record
}

// Works out independently where the note belongs, then compares the file before and after ssm. The
// size check comes first because the later comparisons and the decoding rely on a whole record
// being present at that offset.
void check_ssm(std::string_view before) {
  put("SMW.DAT", before);
  ssm("fuzz note");
  std::string after;
  if (!plat::read_file(work_dir() + "SMW.DAT", &after)) abort();
  const size_t size = kShortMessageSize;
  const size_t whole = before.size() / size;
  size_t slot = 0;
  // Searches backwards for the last record with a nonzero system or user. With three whole records
  // and only the middle one in use, slot becomes 2; gaps before a used record are not filled. If
  // none is in use, slot stays 0.
  for (size_t i = whole; i-- > 0;) {
    const auto* r = reinterpret_cast<const uint8_t*>(before.data() + i * size);
    if (get_u16(r + kSmSystemOffset) != 0 || get_u16(r + kSmUserOffset) != 0) {
      slot = i + 1;
      break;
    }
  }
  const size_t at = slot * size;
  // The file grows only when the note's record reaches past the old end. A partial record at the
  // tail is overwritten when every whole record before it is taken.
  if (after.size() != std::max(before.size(), at + size)) abort();
  if (after.compare(0, at, before.substr(0, at)) != 0) abort();
  // Bytes after the note exist only if the old file reached beyond its record; they must be
  // unchanged.
  if (before.size() > at + size &&
      after.compare(at + size, std::string::npos, before.substr(at + size)) != 0)
    abort();
  const ShortMessage m = decode_short_message(reinterpret_cast<const uint8_t*>(after.data() + at));
  if (m.sm_text != "fuzz note" || m.sm_system != 0 || m.sm_user != 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Most readers below take only a record number, so the directory has to be set before they are
  // called.
  set_data_dir(work_dir());
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte of 9, for example, gives 9 % 7 = 2 and selects SUBS.DAT.
  switch (data[0] % 7) {
    case 0: {
      put("CONFIG.DAT", content);
      BbsConfig c;
      // Reading has to succeed for any content, even an empty or short file.
      if (!read_bbs_config(work_dir() + "CONFIG.DAT", &c)) abort();
      check_text(c.text_dir, kTextDirField);
      check_text(c.data_dir, kDataDirField);
      check_text(c.system_name, kSystemNameField);
      check_text(c.system_info, kSystemInfoField);
      for (const Archiver& a : c.archivers) check_text(a.arc_command_1, kArcCommand1Field);
      break;
    }
    case 1:
      put("USER.LST", content);
      read_all(user_record_count(), [](long i) {
        UserRecord u;
        if (!read_user_record(i, &u)) return false;
        check_text(u.user_name, kUserNameField);
        check_text(u.user_real_name, kUserRealNameField);
        return true;
      });
      break;
    case 2:
      put("SUBS.DAT", content);
      read_all(sub_record_count(), [](long i) {
        SubRecord s;
        if (!read_sub_record(i, &s)) return false;
        check_text(s.sub_name, kSubNameField);
        return true;
      });
      break;
    case 3:
      put("NETWORKS.DAT", content);
      read_all(net_record_count(), [](long i) {
        NetRecord n;
        if (!read_net_record(i, &n)) return false;
        check_text(n.net_name, kNetNameField);
        check_text(n.net_dir, kNetDirField);
        return true;
      });
      break;
    case 4:
      put("DIRS.DAT", content);
      read_all(dir_record_count(), [](long i) {
        DirRecord d;
        if (!read_dir_record(i, &d)) return false;
        check_text(d.dir_path, kDirPathField);
        return true;
      });
      break;
    case 5:
      put("SUBS.XTR", content);
      // No count is asked for here, so the numbers 0 to 7 are tried whether or not the file has
      // such entries.
      for (long n = 0; n < 8; ++n) {
        const std::string subtype = get_subtype(n);
        if (subtype.size() > kSubsXtrLineCapacity) abort();
        for (char c : subtype) {
          if (c == ' ' || c == '\t' || c == '\r' || c == '\n') abort();
        }
      }
      break;
    case 6:
      check_ssm(content);
      break;
  }
  return 0;
}
