// The UU decoder on arbitrary message text. Beyond not crashing it must keep its promises: no
// output is left behind unless the decode succeeded, a received name never has a directory
// part, and what it decoded encodes and decodes again to the same bytes.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/check.h"
#include "fuzz/work_dir.h"
#include "platform/file.h"
#include "uucodec/codec.h"

namespace {

const std::string& work_dir() { return fuzz_support::work_dir("uudecode-fuzz"); }

int entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

UuResult decode_text(const std::string& text, UuDecoded* out) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  FUZZ_CHECK(in != nullptr);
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
    FUZZ_CHECK(decoded.temp_path.empty());
    FUZZ_CHECK(entries(work_dir()) == 0);
    return 0;
  }
  FUZZ_CHECK(entries(work_dir()) == 1);
  FUZZ_CHECK(!decoded.received_name.empty());
  FUZZ_CHECK(decoded.received_name.find_first_of("/\\:") == std::string::npos);
  FUZZ_CHECK(decoded.received_name != "." && decoded.received_name != "..");

  std::string bytes;
  FUZZ_CHECK(plat::read_file(decoded.temp_path, &bytes));
  unlink(decoded.temp_path.c_str());

  // Encode what came out and decode it again.
  const std::string source = work_dir() + "source";
  const std::string mail = work_dir() + "mail";
  FILE* f = fopen(source.c_str(), "wb");
  FUZZ_CHECK(f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);
  FILE* in = fopen(source.c_str(), "rb");
  FILE* out = fopen(mail.c_str(), "wb");
  FUZZ_CHECK(in && out);
  FUZZ_CHECK(uu_encode_file(in, out, "again.bin") == static_cast<long>(bytes.size()));
  fclose(in);
  std::string encoded;
  FUZZ_CHECK(plat::read_file(mail, &encoded));
  unlink(source.c_str());
  unlink(mail.c_str());
  UuDecoded again;
  FUZZ_CHECK(decode_text(encoded, &again) == UuResult::kSuccess);
  std::string round;
  FUZZ_CHECK(plat::read_file(again.temp_path, &round));
  unlink(again.temp_path.c_str());
  FUZZ_CHECK(round == bytes);
  return 0;
}
