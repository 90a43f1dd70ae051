// The UU codec and the packet walk as functions, each beside the plain copy of the same bytes
// through the same kind of stream or descriptor: the copy is the floor any codec or walk pays,
// so the ratio says what the work itself costs on this machine, in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/packet.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/process.h"
#include "uucodec/codec.h"

namespace {

constexpr size_t kCodecBytes = 1 << 20;
constexpr size_t kRecords = 1000;
constexpr size_t kRecordText = 4000;

// A scratch directory for the benchmarks' files, gone at the end of the run.
const std::string& work_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvn-bench-" +
                    std::to_string(plat::process_id()) + "/";
    (void)plat::make_dir(d);
    return d;
  }();
  return dir;
}

std::string random_bytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

const std::string& codec_input() {
  static const std::string bytes = random_bytes(kCodecBytes);
  return bytes;
}

// The encoded form of codec_input with its begin line, as uu_decode_file reads it.
const std::string& encoded_input() {
  static const std::string text = [] {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    FILE* in = fmemopen(const_cast<char*>(codec_input().data()), codec_input().size(), "rb");
    std::fputs("begin 644 bench.bin\n", out);
    (void)uu_encode_lines(in, out);
    std::fputs("end\n", out);
    std::fclose(in);
    std::fclose(out);
    std::string t(data, size);
    std::free(data);
    return t;
  }();
  return text;
}

FILE* read_stream(const std::string& bytes) {
  return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// The floor of both codec directions: the bytes through the same streams, 64 KiB at a time.
void copy_stream(FILE* in, FILE* out) {
  std::vector<char> block(1 << 16);
  for (size_t n; (n = std::fread(block.data(), 1, block.size(), in)) > 0;)
    std::fwrite(block.data(), 1, n, out);
}

void BM_UuEncode(benchmark::State& state) {
  FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    FILE* in = read_stream(codec_input());
    benchmark::DoNotOptimize(uu_encode_lines(in, out));
    std::fclose(in);
  }
  std::fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodecBytes));
}

void BM_UuEncodeCopy(benchmark::State& state) {
  FILE* out = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    FILE* in = read_stream(codec_input());
    copy_stream(in, out);
    std::fclose(in);
  }
  std::fclose(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodecBytes));
}

void BM_UuDecode(benchmark::State& state) {
  for (auto _ : state) {
    FILE* in = read_stream(encoded_input());
    UuDecoded decoded;
    if (uu_decode_file(in, work_dir(), &decoded) != UuResult::kSuccess) {
      state.SkipWithError("decode failed");
      std::fclose(in);
      break;
    }
    std::fclose(in);
    plat::remove_file(decoded.temp_path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodecBytes));
}

// The decode's floor: the encoded text read, the decoded length written to a new file there.
void BM_UuDecodeCopy(benchmark::State& state) {
  const std::string path = work_dir() + "COPY.TMP";
  for (auto _ : state) {
    FILE* in = read_stream(encoded_input());
    FILE* out = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 16);
    size_t written = 0;
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), in)) > 0;) {
      const size_t take = std::min(n * 3 / 4, kCodecBytes - written);
      std::fwrite(block.data(), 1, take, out);
      written += take;
    }
    std::fclose(out);
    std::fclose(in);
    plat::remove_file(path);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodecBytes));
}

// A packet of kRecords posts of kRecordText bytes each.
const std::string& packet_bytes() {
  static const std::string bytes = [] {
    std::string packet;
    const std::string text(kRecordText, 'x');
    PacketHeader h;
    h.main_type = 26;
    h.from_system = 1;
    for (size_t i = 0; i < kRecords; ++i) {
      PacketBody pieces;
      pieces.target_name = "TEST";
      pieces.title = "A post";
      pieces.sender_line = "ALICE #2";
      pieces.date_line = "Sat Jan  1 00:00:01 2000";
      pieces.message_text = text;
      packet += encode_record(h, build_body(h.main_type, pieces));
    }
    return packet;
  }();
  return bytes;
}

void put_packet(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(packet_bytes().data(), 1, packet_bytes().size(), f);
  std::fclose(f);
}

// walk_packet over the whole file (it deletes a packet it finished, so each round writes a
// fresh one outside the timing).
void BM_PacketWalk(benchmark::State& state) {
  set_net_data(work_dir());
  const std::string path = work_dir() + "S1.NET";
  for (auto _ : state) {
    state.PauseTiming();
    put_packet(path);
    state.ResumeTiming();
    size_t records = 0;
    const WalkResult r = walk_packet(path, [&records](const PacketHeader&, std::string_view) {
      ++records;
      return WalkStep::kContinue;
    });
    if (r != WalkResult::kFinished || records != kRecords) {
      state.SkipWithError("walk failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet_bytes().size()));
}

// The walk's floor: the same file read through the same open, in body-buffer pieces.
void BM_PacketRead(benchmark::State& state) {
  const std::string path = work_dir() + "S2.NET";
  put_packet(path);
  std::vector<uint8_t> buffer(kPacketBodyCapacity);
  for (auto _ : state) {
    const int fd = open_file(path, O_RDONLY | kOpenBinary);
    while (fd_read_full(fd, buffer.data(), buffer.size()) > 0) {
    }
    fd_close(fd);
  }
  plat::remove_file(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet_bytes().size()));
}

BENCHMARK(BM_UuEncode);
BENCHMARK(BM_UuEncodeCopy);
BENCHMARK(BM_UuDecode);
BENCHMARK(BM_UuDecodeCopy);
BENCHMARK(BM_PacketWalk);
BENCHMARK(BM_PacketRead);

// The console report, and the real time of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figures go to logs and terminals alike.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* what, const std::string& work, const std::string& floor) const {
    const auto w = seconds_.find(work), f = seconds_.find(floor);
    if (w == seconds_.end() || f == seconds_.end() || f->second <= 0) return;
    std::printf("%-12s %6.2fx the time of the plain copy (%s / %s)\n", what, w->second / f->second,
                work.c_str(), floor.c_str());
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.ratio("uu encode", "BM_UuEncode", "BM_UuEncodeCopy");
  reporter.ratio("uu decode", "BM_UuDecode", "BM_UuDecodeCopy");
  reporter.ratio("packet walk", "BM_PacketWalk", "BM_PacketRead");
  plat::remove_file(work_dir() + "NEWS.LOG");
  (void)plat::remove_dir(work_dir());
  benchmark::Shutdown();
  return 0;
}
