// Loading and linking a writer-built overlay of 64 MiB in 4,096 blocks
// (each with a local fixup to the next block) against reading the same file
// with a pread loop of block-sized reads, in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/io/fIOWaiter.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/ScratchFolder.h"
#include "overlay/OverlayWriter.h"

namespace {

constexpr uint32_t kBlocks = 4096;
constexpr uint32_t kBlockBytes = 16384;

struct OverlayFile {
    benchsupport::ScratchFolder folder{"bench_overlay"};
    std::string base, kitBase, main;
    bool ok = false;
    OverlayFile() {
        if (!folder.IsOk()) return;
        base = folder.Path() + "/big";
        std::string abs = std::filesystem::absolute(base).string();
        for (char& c : abs)
            if (c == '/') c = '\\';
        kitBase = abs;
        main = base + ".ovl";
        const ovw::OverlayDesc d = ovw::ChainedBlocks(kBlocks, kBlockBytes);
        ovw::Built built;
        std::string err;
        ok = ovw::BuildOverlay(d, built, err) && ovw::WriteOverlay(built, base, err);
    }
};

OverlayFile& File() {
    static OverlayFile f;
    return f;
}

void BM_OverlayLoadAndLink(benchmark::State& state) {
    OverlayFile& f = File();
    if (!f.ok || !fFileSystem::Init()) {
        state.SkipWithError("no overlay file");
        return;
    }
    ModuleStartup(GetResModuleRef(), fRes::Init);
    for (auto _ : state) {
        fResOverlayScope* scope = fRes::FindOrCreateOverlay(f.kitBase.c_str(), nullptr);
        fResOverlayData* o = scope ? scope->GetOverlay() : nullptr;
        // The want loads and links the overlay before it returns.
        if (!o || !scope->AddWant(-1.0f) || o->GetState() != fResOverlayData::kStateLinked) {
            state.SkipWithError("load failed");
            if (scope) scope->Release();
            break;
        }
        benchmark::DoNotOptimize(o->GetBlockMemory(kBlocks - 1));
        scope->ReleaseWant();
        scope->Release();
    }
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    fFileSystem::Release();
    state.SetBytesProcessed((int64_t)state.iterations() * kBlocks * kBlockBytes);
}
BENCHMARK(BM_OverlayLoadAndLink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreadLoop(benchmark::State& state) {
    OverlayFile& f = File();
    if (!f.ok) {
        state.SkipWithError("no overlay file");
        return;
    }
    // One buffer, touched before the timing starts: the resource heap keeps
    // its pages committed from one load to the next, so both sides copy
    // into warm memory.
    const int probe = open(f.main.c_str(), O_RDONLY);
    const off_t fileSize = lseek(probe, 0, SEEK_END);
    close(probe);
    std::vector<uint8_t> buffer((size_t)fileSize, 1);
    for (auto _ : state) {
        const int fd = open(f.main.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        uint8_t* buf = buffer.data();
        for (off_t at = 0; at < size; at += kBlockBytes) {
            const size_t n = (size_t)(size - at < (off_t)kBlockBytes ? size - at : kBlockBytes);
            if (pread(fd, buf + at, n, at) != (ssize_t)n) state.SkipWithError("pread failed");
        }
        benchmark::DoNotOptimize(buf[size - 1]);
        close(fd);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kBlocks * kBlockBytes);
}
BENCHMARK(BM_PreadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
