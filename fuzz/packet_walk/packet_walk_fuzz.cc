// Arbitrary bytes as a packet file. Beyond not crashing, the walk must lose nothing: every byte
// of the input is either in a record the handler saw, in DEAD.NET (records too big for the
// body buffer) or in the DAMAGED.nnn copy of a broken tail, and a finished packet is deleted.
// The in-memory framing and pktdump's rendering run over the same bytes.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/packet.h"
#include "fuzz/work_dir.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/stdout_capture.h"
#include "tools/pktdump/pktdump.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("packet-walk-fuzz"); }

// Bytes in the files whose names begin with prefix; the files are removed.
size_t take_files(const std::string& prefix) {
  size_t total = 0;
  if (DIR* d = opendir(work_dir().c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string bytes;
      if (plat::read_file(work_dir() + name, &bytes)) total += bytes.size();
      unlink((work_dir() + name).c_str());
    }
    closedir(d);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  const DumpResult dump = dump_packet("FUZZ.NET", packet);

  const std::string& dir = work_dir();
  set_net_data(dir);
  plat::forget_directory_cache();
  const std::string path = dir + "FUZZ.NET";
  if (!plat::replace_file(path, packet)) abort();

  // The walk logs what it does with broken packets; the console need not see it.
  StdoutCapture quiet;
  size_t seen = 0;
  size_t records = 0;
  const WalkResult result = walk_packet(path, [&](const PacketHeader& h, std::string_view body) {
    if (body.size() != h.body_length || body.size() > kPacketBodyCapacity) abort();
    const PacketBody p = split_body(h.main_type, body);
    for (std::string_view piece :
         {p.target_name, p.title, p.sender_line, p.date_line, p.message_text}) {
      if (!piece.empty() &&
          (piece.data() < body.data() || piece.data() + piece.size() > body.data() + body.size()))
        abort();
    }
    seen += kPacketHeaderSize + body.size();
    ++records;
    return WalkStep::kContinue;
  });
  if (result != WalkResult::kFinished) abort();  // nothing here can fail but the disk
  if (plat::exists(path)) abort();
  const size_t dead = take_files("DEAD.NET");
  const size_t damaged = take_files("DAMAGED.");
  take_files("NEWS.LOG");
  if (seen + dead + damaged != size) abort();
  if ((damaged > 0) != dump.damaged) abort();
  // pktdump shows every record, the ones gate would move to DEAD.NET included.
  if (dump.records < records) abort();
  return 0;
}
