// Runs the fuzz target once on every file given on the command line (files
// or directories, not recursive) -- the corpus replay for compilers without
// libFuzzer. Without arguments it replays ../testdata and corpus/ relative to
// this directory's parent, the layout of the source tree.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots;
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  if (roots.empty()) roots = {"testdata", "fuzz/corpus"};
  int count = 0;
  for (const auto& root : roots) {
    std::error_code error;
    if (std::filesystem::is_directory(root, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.is_regular_file()) count += Replay(entry.path());
      }
    } else if (std::filesystem::is_regular_file(root, error)) {
      count += Replay(root);
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", root.c_str());
      return 1;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return count > 0 ? 0 : 1;
}
