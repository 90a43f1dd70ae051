#include "common/packet.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// The bytes of the next piece up to its terminator; pos moves past the terminator, or to the
// end of the body when there is none.
std::string_view take_piece(std::string_view body, size_t* pos, std::string_view terminator) {
  const size_t start = *pos;
  const size_t end = body.find(terminator, start);
  if (end == std::string_view::npos) {
    *pos = body.size();
    return body.substr(start);
  }
  *pos = end + terminator.size();
  return body.substr(start, end - start);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !plat::ends_with_separator(path)) path += '/';
  path += name;
  return path;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

// Names taken in dir, upper-cased, from one directory read.
std::set<std::string> taken_names(std::string_view dir) {
  std::set<std::string> names;
  for (const plat::DirEntry& e : plat::find_files(join_path(dir, "*"))) names.insert(upper(e.name));
  return names;
}

std::string first_free_in(const std::set<std::string>& taken, const char* pattern, int instance,
                          int last, int first = 0) {
  for (int n = first; n <= last; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, n, instance);
    if (taken.count(upper(name)) == 0) return name;
  }
  return {};
}

bool write_chunk(int fd, const void* data, size_t count) {
  const std::string_view part(static_cast<const char*>(data), count);
  return plat::append_record(fd, &part, 1);
}

// A record too big for the body buffer, copied to DEAD.NET a buffer at a time. The packet is
// positioned at the start of the body; the copy is cut back if any chunk fails, so DEAD.NET
// never ends in a partial record.
bool copy_oversize_to_dead(int packet, const uint8_t header[kPacketHeaderSize], uint32_t length,
                           uint8_t* buffer) {
  const std::string dead = net_data() + kDeadPacketName;
  int fd = open_retry(dead, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) {
    net_log(0, "\n ! Couldn't open '%s'", dead.c_str());
    return false;
  }
  const int64_t old_end = fd_seek(fd, 0, SEEK_END);
  plat::CutBack torn(fd);
  bool ok = old_end >= 0 && torn.ready() && write_chunk(fd, header, kPacketHeaderSize);
  uint32_t left = length;
  while (ok && left > 0) {
    const size_t want = left < kPacketBodyCapacity ? left : kPacketBodyCapacity;
    ok = fd_read_full(packet, buffer, want) == static_cast<int64_t>(want) &&
         write_chunk(fd, buffer, want);
    left -= static_cast<uint32_t>(want);
  }
  if (ok) {
    torn.keep();
  } else if (torn.ready() && !torn.cut()) {
    net_log(1, "\n ! Couldn't cut '%s' back to %" PRId64 " bytes", dead.c_str(), torn.length());
  }
  if (!ok) net_log(0, "\n ! Couldn't write '%s'", dead.c_str());
  fd_close(fd);
  return ok;
}

// Copies the bytes of the packet from offset to its end, unchanged, to the first free
// DAMAGED.nnn in net_data. The name is created exclusively, so nothing is ever overwritten.
bool save_damaged_tail(int packet, int64_t offset, uint8_t* buffer, std::string* saved_as) {
  if (fd_seek(packet, offset, SEEK_SET) != offset) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string path = first_free_name(net_data(), kDamagedPattern, 0);
    if (path.empty()) return false;
    int fd = open_retry(path, O_WRONLY | O_CREAT | O_EXCL | kOpenBinary, kPermRead | kPermWrite);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken since the directory was read
      return false;
    }
    bool ok = true;
    for (;;) {
      const int64_t n = fd_read_full(packet, buffer, kPacketBodyCapacity);
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (!write_chunk(fd, buffer, static_cast<size_t>(n))) {
        ok = false;
        break;
      }
    }
    fd_close(fd);
    if (!ok) {
      plat::remove_file(path);
      return false;
    }
    *saved_as = path;
    return true;
  }
  return false;
}

}  // namespace

PacketBody split_body(unsigned main_type, std::string_view body) {
  PacketBody p;
  size_t pos = 0;
  if (has_target_name(main_type)) p.target_name = take_piece(body, &pos, std::string_view("\0", 1));
  p.title = take_piece(body, &pos, std::string_view("\0", 1));
  p.sender_line = take_piece(body, &pos, "\r\n");
  p.date_line = take_piece(body, &pos, "\r\n");
  p.message_text = body.substr(pos);
  return p;
}

std::string build_body(unsigned main_type, const PacketBody& pieces) {
  std::string body;
  body.reserve(pieces.target_name.size() + pieces.title.size() + pieces.sender_line.size() +
               pieces.date_line.size() + pieces.message_text.size() + 6);
  if (has_target_name(main_type)) {
    body += pieces.target_name;
    body += '\0';
  }
  body += pieces.title;
  body += '\0';
  body += pieces.sender_line;
  body += "\r\n";
  body += pieces.date_line;
  body += "\r\n";
  body += pieces.message_text;
  return body;
}

std::string encode_record(const PacketHeader& header, std::string_view body) {
  PacketHeader h = header;
  h.body_length = static_cast<uint32_t>(body.size());
  uint8_t bytes[kPacketHeaderSize];
  encode_header(h, bytes);
  std::string record(reinterpret_cast<const char*>(bytes), kPacketHeaderSize);
  record += body;
  return record;
}

Frame frame_record(std::string_view packet, size_t offset) {
  Frame f;
  if (offset >= packet.size()) return f;  // kEnd
  if (packet.size() - offset < kPacketHeaderSize) {
    f.status = Framing::kShortHeader;
    return f;
  }
  f.header = decode_header(reinterpret_cast<const uint8_t*>(packet.data() + offset));
  if (packet.size() - offset - kPacketHeaderSize < f.header.body_length) {
    f.status = Framing::kShortBody;
    return f;
  }
  f.status = Framing::kRecord;
  f.body_offset = offset + kPacketHeaderSize;
  return f;
}

namespace {

// The damaged-tail branch of the walk: the bytes from offset on go to a DAMAGED.nnn file and
// the walk ends. kFinished when they were saved (the records before them were handled, so
// the packet is done), kKept when they could not be.
WalkResult save_damage(int fd, const std::string& packet, int64_t offset, int64_t file_size,
                       uint8_t* buffer) {
  std::string saved_as;
  if (save_damaged_tail(fd, offset, buffer, &saved_as)) {
    net_log(1, "\n ! %s is damaged at byte %" PRId64 ": %" PRId64 " bytes saved to %s.",
            packet.c_str(), offset, file_size - offset, saved_as.c_str());
    return WalkResult::kFinished;
  }
  net_log(1, "\n ! %s is damaged at byte %" PRId64 " and its tail could not be saved.",
          packet.c_str(), offset);
  return WalkResult::kKept;
}

// The oversize branch: a record longer than the body buffer is moved to DEAD.NET unread by
// the handler. False when it could not be moved (the packet is then kept).
bool move_oversize(int fd, const std::string& packet, int64_t offset,
                   const uint8_t header_bytes[kPacketHeaderSize], const PacketHeader& header,
                   uint8_t* buffer) {
  net_log(1,
          "\n ! %s holds a record of %" PRIu32 " bytes at byte %" PRId64 "... moving to DEAD.NET.",
          packet.c_str(), header.body_length, offset);
  return copy_oversize_to_dead(fd, header_bytes, header.body_length, buffer);
}

}  // namespace

WalkResult walk_packet(std::string_view path, const RecordHandler& handler) {
  // A FIFO or a device of that name would hold the walk; it is a packet that cannot be opened.
  int fd = open_regular(path, O_RDONLY | kOpenBinary);
  if (fd < 0) return WalkResult::kOpenFailed;
  // malloc rather than new: a failed allocation is a result to report, not an abort.
  uint8_t* body = static_cast<uint8_t*>(std::malloc(kPacketBodyCapacity));
  if (body == nullptr) {
    fd_close(fd);
    net_log(1, "\n \xFE Out of memory allocating input buffer!");
    return WalkResult::kNoMemory;
  }
  const std::string packet(path);
  const int64_t file_size = fd_seek(fd, 0, SEEK_END);
  fd_seek(fd, 0, SEEK_SET);

  WalkResult result = WalkResult::kFinished;
  int64_t offset = 0;
  for (;;) {
    uint8_t header_bytes[kPacketHeaderSize];
    const int64_t got = fd_read_full(fd, header_bytes, kPacketHeaderSize);
    if (got == 0) break;  // the end of the packet
    if (got < 0) {
      net_log(1, "\n ! Couldn't read '%s'", packet.c_str());
      result = WalkResult::kKept;
      break;
    }
    PacketHeader header;
    bool damaged = got != static_cast<int64_t>(kPacketHeaderSize);
    if (!damaged) {
      header = decode_header(header_bytes);
      damaged = file_size - offset - static_cast<int64_t>(kPacketHeaderSize) <
                static_cast<int64_t>(header.body_length);
    }
    if (damaged) {
      result = save_damage(fd, packet, offset, file_size, body);
      break;
    }
    if (header.body_length > kPacketBodyCapacity) {
      if (!move_oversize(fd, packet, offset, header_bytes, header, body)) {
        result = WalkResult::kKept;
        break;
      }
    } else {
      if (fd_read_full(fd, body, header.body_length) != static_cast<int64_t>(header.body_length)) {
        // A read error, or the file shrank under the walk after its length was taken.
        net_log(1, "\n ! Couldn't read '%s'", packet.c_str());
        result = WalkResult::kKept;
        break;
      }
      const std::string_view view(reinterpret_cast<const char*>(body), header.body_length);
      if (handler(header, view) == WalkStep::kStop) {
        result = WalkResult::kStopped;
        break;
      }
    }
    offset += static_cast<int64_t>(kPacketHeaderSize) + header.body_length;
  }
  fd_close(fd);
  std::free(body);
  if (result == WalkResult::kFinished && !plat::remove_file(packet)) {
    net_log(1, "\n ! Couldn't delete '%s'", packet.c_str());
  }
  return result;
}

bool append_record_fd(int fd, const PacketHeader& header, std::string_view body) {
  if (fd < 0 || body.size() > UINT32_MAX) return false;
  PacketHeader h = header;
  h.body_length = static_cast<uint32_t>(body.size());
  uint8_t bytes[kPacketHeaderSize];
  encode_header(h, bytes);
  const std::string_view parts[2] = {
      std::string_view(reinterpret_cast<const char*>(bytes), kPacketHeaderSize), body};
  return plat::append_record(fd, parts, 2);
}

AppendResult append_packet_record(std::string_view path, const PacketHeader& header,
                                  std::string_view body) {
  int fd = open_retry(path, O_RDWR | O_CREAT | kOpenBinary, kPermRead | kPermWrite);
  if (fd < 0) return AppendResult::kOpenFailed;
  const bool ok = append_record_fd(fd, header, body);
  fd_close(fd);
  return ok ? AppendResult::kAppended : AppendResult::kWriteFailed;
}

bool move_dead(const PacketHeader& header, std::string_view body, int echo) {
  const std::string dead = net_data() + kDeadPacketName;
  switch (append_packet_record(dead, header, body)) {
    case AppendResult::kAppended:
      return true;
    case AppendResult::kOpenFailed:
      net_log(echo, "\n ! Couldn't open '%s'", dead.c_str());
      return false;
    case AppendResult::kWriteFailed:
      net_log(echo, "\n ! Couldn't write '%s'", dead.c_str());
      return false;
  }
  return false;
}

std::string first_free_name(std::string_view dir, const char* pattern, int instance, int last) {
  const std::string name = first_free_in(taken_names(dir), pattern, instance, last);
  return name.empty() ? name : join_path(dir, name);
}

std::string temp_name(std::string_view dir) {
  static unsigned calls = 0;
  char name[48];
  std::snprintf(name, sizeof name, "ORVN%ld-%u.TMP", plat::process_id(),
                calls++);
  return join_path(dir, name);
}

std::string publish_numbered(std::string_view temp_path, std::string_view dir, const char* pattern,
                             int instance, int first, int last) {
  std::set<std::string> taken = taken_names(dir);
  for (;;) {
    const std::string name = first_free_in(taken, pattern, instance, last, first);
    if (name.empty()) {
      errno = EEXIST;
      return {};
    }
    taken.insert(upper(name));
    const std::string path = join_path(dir, name);
    if (plat::rename_new(temp_path, path)) return path;
    if (errno != EEXIST) return {};  // EEXIST: made since the directory was read
  }
}

int hand_over_temp_packets(std::string_view net_data, int instance) {
  char glob[32];
  std::snprintf(glob, sizeof glob, kTempPacketGlob, instance);
  const std::vector<plat::DirEntry> temps = plat::find_files(join_path(net_data, glob));
  std::set<std::string> taken = taken_names(net_data);
  int renamed = 0;
  for (const plat::DirEntry& e : temps) {
    if (e.is_dir) continue;
    const std::string path = join_path(net_data, e.name);
    if (e.size == 0 && plat::remove_file(path)) continue;  // a failed delete counts as not empty
    for (;;) {
      const std::string name =
          first_free_in(taken, kFinalPacketPattern, instance, kLastPacketNumber);
      if (name.empty()) break;  // every name is taken: the packet keeps its temporary name
      taken.insert(upper(name));
      if (plat::rename_new(path, join_path(net_data, name))) {
        ++renamed;
        break;
      }
      if (errno != EEXIST) break;  // made since the directory was read: try the next name
    }
  }
  return renamed;
}
