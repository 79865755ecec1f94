// fuzz_replay: runs one harness over input files, as libFuzzer would run
// them, in any build (no fuzzer runtime needed).
//   fuzz_replay HARNESS PATH...
// A path is a file or a folder whose files are taken in name order; a
// missing path is skipped. A fault ends the process as it would end the
// fuzzer; otherwise it prints how many inputs ran and exits with 0.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzHarness.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Collect(const fs::path& path, std::vector<fs::path>* files) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        files->push_back(path);
        return;
    }
    if (!fs::is_directory(path, ec)) return;
    std::vector<fs::path> found;
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec))
        if (e.is_regular_file(ec)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_replay HARNESS PATH...\nharnesses:");
        for (size_t i = 0; i < kFuzzHarnessCount; ++i) std::fprintf(stderr, " %s", kFuzzHarnesses[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    FuzzHarnessFunction run = nullptr;
    for (size_t i = 0; i < kFuzzHarnessCount; ++i)
        if (std::strcmp(kFuzzHarnesses[i].name, argv[1]) == 0) run = kFuzzHarnesses[i].function;
    if (!run) {
        std::fprintf(stderr, "fuzz_replay: no harness named %s\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) Collect(argv[i], &files);
    for (const fs::path& file : files) {
        // Named first, so a fault's report follows the input that caused it.
        std::fprintf(stderr, "%s: %s\n", argv[1], file.c_str());
        const std::vector<uint8_t> bytes = ReadAll(file);
        // An empty vector's data() may be null; the fuzzer never passes null.
        static const uint8_t kEmpty = 0;
        run(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
    return 0;
}
