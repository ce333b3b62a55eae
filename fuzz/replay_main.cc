// Runs fuzz targets over saved inputs without libFuzzer: every file named on the command line,
// and every file inside a folder named there, is handed to `LLVMFuzzerTestOneInput` once.
//
// The test script builds this with the sanitized engine and replays the seed corpus made from
// the test suites, so a harness that no longer compiles, or an input the target rejects,
// fails the tests even where no fuzzing compiler is installed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root(argv[i]);
    if (std::filesystem::is_directory(root)) {
      // Sorted, so that a failing run names the same input first every time.
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        ok = replay_file(file) && ok;
        ++replayed;
      }
    } else {
      ok = replay_file(root) && ok;
      ++replayed;
    }
  }
  std::printf("replay: %zu inputs\n", replayed);
  return ok ? 0 : 1;
}
