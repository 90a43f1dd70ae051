// Replays every file of a corpus folder through a fuzz target's entry point, so the inputs the
// fuzzer found keep being run in ordinary builds (with the sanitizers in the ASan build).
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  // A corpus folder that is not there (a target renamed, a name mistyped) would otherwise
  // replay nothing and pass.
  DIR* d = opendir(argv[1]);
  if (d == nullptr) {
    std::fprintf(stderr, "%s: cannot read the corpus folder %s\n", argv[0], argv[1]);
    return 1;
  }
  std::vector<std::string> files;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') files.push_back(std::string(argv[1]) + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string data = s.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
