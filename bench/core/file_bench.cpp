// fFile sequential 4 KiB reads and writes against stdio's fread/fwrite, on a
// 16 MiB file in a scratch folder under the system's temporary folder.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/support/ScratchFolder.h"

namespace {

constexpr size_t kPiece = 4096;
// 16 MiB / 4 KiB = 4096 pieces per pass.
constexpr size_t kFileBytes = 16 << 20;

// The scratch folder and file, created once for the whole program.
struct Scratch {
    benchsupport::ScratchFolder folder{"bench_file"};
    // The path stays empty when the folder could not be made, so every later open fails.
    std::string file = folder.IsOk() ? folder.Path() + "/data.bin" : std::string();
};

Scratch& GetScratch() {
    // A function static: the folder is made on first use and removed only at exit.
    static Scratch s;
    return s;
}

// Writes the benchmark file with stdio so both readers see the same data.
bool PrepareFile() {
    const std::string& path = GetScratch().file;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<char> piece(kPiece, 'x');
    for (size_t done = 0; done < kFileBytes; done += kPiece) fwrite(piece.data(), 1, kPiece, f);
    return fclose(f) == 0;
}

void BM_fFileWrite4K(benchmark::State& state) {
    // Init and Release bracket each fFile benchmark.
    fFileSystem::Init();
    std::vector<char> piece(kPiece, 'w');
    const std::string path = GetScratch().file;
    for (auto _ : state) {
        // The file is opened and closed inside each iteration, as fopen is below, so open and
        // close costs count on both sides.
        fFile f(path.c_str(), 6);
        for (size_t done = 0; done < kFileBytes; done += kPiece) f.Write(piece.data(), kPiece);
        // Close's result is the only check on the writes.
        if (!f.Close()) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kFileBytes));
    fFileSystem::Release();
}
BENCHMARK(BM_fFileWrite4K)->Unit(benchmark::kMillisecond);

void BM_fwrite4K(benchmark::State& state) {
    std::vector<char> piece(kPiece, 'w');
    const std::string path = GetScratch().file;
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        for (size_t done = 0; done < kFileBytes; done += kPiece) fwrite(piece.data(), 1, kPiece, f);
        if (fclose(f) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kFileBytes));
}
BENCHMARK(BM_fwrite4K)->Unit(benchmark::kMillisecond);

void BM_fFileRead4K(benchmark::State& state) {
    fFileSystem::Init();
    // The file is rewritten before timing, because the write benchmarks leave different contents
    // in it.
    if (!PrepareFile()) state.SkipWithError("no scratch file");
    std::vector<char> piece(kPiece);
    const std::string path = GetScratch().file;
    for (auto _ : state) {
        fFile f(path.c_str(), 1);
        size_t total = 0;
        int64_t r;
        while ((r = f.Read(piece.data(), kPiece)) > 0) total += (size_t)r;
        benchmark::DoNotOptimize(total);
        // A full pass must read 16777216 bytes.
        if (total != kFileBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kFileBytes));
    fFileSystem::Release();
}
BENCHMARK(BM_fFileRead4K)->Unit(benchmark::kMillisecond);

void BM_fread4K(benchmark::State& state) {
    if (!PrepareFile()) state.SkipWithError("no scratch file");
    std::vector<char> piece(kPiece);
    const std::string path = GetScratch().file;
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "rb");
        size_t total = 0, r;
        while ((r = fread(piece.data(), 1, kPiece, f)) > 0) total += r;
        fclose(f);
        benchmark::DoNotOptimize(total);
        if (total != kFileBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kFileBytes));
}
BENCHMARK(BM_fread4K)->Unit(benchmark::kMillisecond);

}  // namespace
