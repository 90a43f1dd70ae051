// The UU decoder on arbitrary message text. Beyond not crashing it must keep its promises: no
// output is left behind unless the decode succeeded, a received name never has a directory
// part, and what it decoded encodes and decodes again to the same bytes.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "uucodec/codec.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    static char pattern[] = "/tmp/uudecode-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    // Every input leaves the directory empty again, so it can go when the run ends.
    atexit([] { rmdir(pattern); });
    return std::string(made) + "/";
  }();
  return dir;
}

int entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

void check(bool ok) {
  if (!ok) abort();
}

UuResult decode_text(const std::string& text, UuDecoded* out) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  check(in != nullptr);
  find_begin("begin", in);
  const UuResult r = uu_decode_file(in, work_dir(), out);
  fclose(in);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen wants a buffer
  const std::string text(reinterpret_cast<const char*>(data), size);
  UuDecoded decoded;
  const UuResult r = decode_text(text, &decoded);
  if (r != UuResult::kSuccess) {
    check(decoded.temp_path.empty());
    check(entries(work_dir()) == 0);
    return 0;
  }
  check(entries(work_dir()) == 1);
  check(!decoded.received_name.empty());
  check(decoded.received_name.find_first_of("/\\:") == std::string::npos);
  check(decoded.received_name != "." && decoded.received_name != "..");

  std::string bytes;
  check(plat::read_file(decoded.temp_path, &bytes));
  unlink(decoded.temp_path.c_str());

  // Encode what came out and decode it again.
  const std::string source = work_dir() + "source";
  const std::string mail = work_dir() + "mail";
  FILE* f = fopen(source.c_str(), "wb");
  check(f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);
  FILE* in = fopen(source.c_str(), "rb");
  FILE* out = fopen(mail.c_str(), "wb");
  check(in && out);
  check(uu_encode_file(in, out, "again.bin") == static_cast<long>(bytes.size()));
  fclose(in);
  std::string encoded;
  check(plat::read_file(mail, &encoded));
  unlink(source.c_str());
  unlink(mail.c_str());
  UuDecoded again;
  check(decode_text(encoded, &again) == UuResult::kSuccess);
  std::string round;
  check(plat::read_file(again.temp_path, &round));
  unlink(again.temp_path.c_str());
  check(round == bytes);
  return 0;
}
