// Writes the recorded TWS API vectors as seed inputs for the wire fuzzer: one file per frame,
// a server-version byte first (the fuzzer's input layout), then the frame's bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "../vector_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const auto& v : varnel::ibkr::wire::testing::all_vectors()) {
    const int sv = v.server_version();
    const char version_byte = static_cast<char>(sv >= 194 ? 4 : sv >= 193 ? 3 : sv >= 176 ? 2 : sv >= 163 ? 1 : 0);
    std::ofstream out(std::string(argv[1]) + "/vector-" + std::to_string(written++), std::ios::binary);
    out << version_byte << v.bytes();
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
