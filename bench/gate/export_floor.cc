// export_floor DIR SIZES_FILE: creates one file in DIR for each size listed in SIZES_FILE (one
// decimal a line), each written whole with stdio, named 0, 1, 2, ...; prints the seconds it
// took. The least any export of the same output could cost.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: export_floor DIR SIZES_FILE\n");
    return 1;
  }
  std::vector<long> sizes;
  if (FILE* f = std::fopen(argv[2], "r")) {
    long n;
    while (std::fscanf(f, "%ld", &n) == 1) sizes.push_back(n);
    std::fclose(f);
  }
  const std::string dir = std::string(argv[1]) + "/";
  std::string content;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < sizes.size(); ++i) {
    content.assign(static_cast<size_t>(sizes[i]), 'x');
    FILE* out = std::fopen((dir + std::to_string(i)).c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.4f\n", took.count());
  return 0;
}
