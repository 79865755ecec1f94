// What a long game session does over and over, checked for memory that is
// never given back or left in pieces: overlays wanted, loaded, linked,
// released and unloaded, asynchronous reads, compressed streams decoded by
// fresh decoders, and small blocks allocated and freed on a second thread.
// After the first cycle the default heap's bytes in use, block count and
// largest free block must stay where they are.
//
// CI runs a short soak. The long one (10,000 cycles, figures every 1,000)
// is a disabled test:
//   build/core_mem_soak_test --gtest_also_run_disabled_tests --gtest_filter='*Long*'
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/io/fCompressedStream.h"
#include "core/kernel/fModuleRef.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fThreadCache.h"
#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/sync/fEvent.h"
#include "overlay/OverlayWriter.h"
#include "support/TempDir.h"

namespace {

// Pools left empty by the small-block thread go first, as the heap lets
// them go on its own now and then.
// This thread's cached blocks go back first: they count as in use.
fHeap::Stats DefaultHeapStatsNow() {
    MemGiveBackThreadCache();
    fLockedHeap* heap = GetMemoryManager()->GetDefaultHeap();
    heap->Lock();
    heap->Heap().ReleaseEmptyPools();
    const fHeap::Stats st = heap->Heap().GetStats();
    heap->Unlock();
    return st;
}

// The I/O thread may let go of a closed file's state after the close
// returns: the figures once no file state is left, however long the loaded
// machine takes to get there (the I/O thread keeps no block cache, so what
// it frees is back in the heap at once).
fHeap::Stats DefaultHeapStats() {
    const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fAsyncFile::CountLiveStates() != 0 && std::chrono::steady_clock::now() < give)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(fAsyncFile::CountLiveStates(), 0u) << "a file state outlived its cycle";
    return DefaultHeapStatsNow();
}

class MemSoak : public ::testing::Test {
protected:
    static constexpr uint32_t kBlocks = 64;
    static constexpr uint32_t kBlockBytes = 4096;
    static constexpr size_t kReadBytes = 256 * 1024;
    static constexpr size_t kStreamBytes = 256 * 1024;

    void SetUp() override {
        ASSERT_TRUE(fFileSystem::Init());
        ModuleStartup(GetResModuleRef(), fRes::Init);
        ASSERT_FALSE(dir.name.empty());
        // An overlay of 64 blocks, each with a local fixup to the next.
        const ovw::OverlayDesc d = ovw::ChainedBlocks(kBlocks, kBlockBytes);
        ovw::Built built;
        std::string err;
        ASSERT_TRUE(ovw::BuildOverlay(d, built, err) && ovw::WriteOverlay(built, dir.Abs() + "/soak", err)) << err;
        overlay = dir.Kit("soak");
        // A file to read and a zlib stream to decode.
        std::mt19937 rng(7);
        std::vector<uint8_t> bytes(kReadBytes);
        for (uint8_t& b : bytes) b = (uint8_t)(rng() % 16);
        testsupport::WriteFileBytes(dir.Posix("read.bin"), bytes.data(), bytes.size());
        readPath = dir.Kit("read.bin");
        source.assign(bytes.begin(), bytes.begin() + kStreamBytes);
        uLongf size = compressBound(source.size());
        packed.resize(size);
        ASSERT_EQ(compress2(packed.data(), &size, source.data(), source.size(), 6), Z_OK);
        packed.resize(size);
    }
    void TearDown() override {
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
        fFileSystem::Release();
    }

    // One cycle; false (with the step) when something failed.
    bool Cycle(std::string& failed) {
        fResOverlayScope* scope = fRes::FindOrCreateOverlay(overlay.c_str(), nullptr);
        fResOverlayData* o = scope ? scope->GetOverlay() : nullptr;
        const bool linked = o && scope->AddWant(-1.0f) && o->GetState() == fResOverlayData::kStateLinked;
        if (linked) scope->ReleaseWant();
        if (scope) scope->Release();
        if (!linked) return failed = "overlay load", false;

        std::vector<uint8_t> buffer(kReadBytes);
        {
            fAsyncFile f(fString(readPath.c_str()), 0x81, nullptr);
            for (size_t at = 0; at < kReadBytes; at += 65536) f.Read(buffer.data() + at, 65536);
            f.Wait();
            if (!f.IsOk()) return failed = "asynchronous read", false;
        }
        {
            fEvent event(true);
            fCompressedStream z;
            z.Restart(&event);
            std::vector<uint8_t> out(kStreamBytes);
            z.Decode(packed.data(), packed.size(), out.data(), out.size());
            if (out != source) return failed = "compressed stream", false;
        }
        return true;
    }

    // cycles cycles with a second thread allocating small blocks meanwhile;
    // the stats after the first cycle and after every reportEvery cycles.
    std::vector<fHeap::Stats> Run(uint32_t cycles, uint32_t reportEvery) {
        std::atomic<bool> stop{false};
        std::thread smallBlocks([&stop] {
            std::mt19937 rng(3);
            void* live[64] = {};
            while (!stop.load(std::memory_order_relaxed)) {
                void*& p = live[rng() % 64];
                MemFree(p);
                p = MemAlloc(16 + rng() % 240);
            }
            for (void* p : live) MemFree(p);
        });
        std::vector<fHeap::Stats> figures;
        figures.reserve(cycles / reportEvery + 2);  // before the first figures: no growth counted
        std::string failed;
        for (uint32_t c = 1; c <= cycles; ++c) {
            if (!Cycle(failed)) {
                ADD_FAILURE() << failed << " failed in cycle " << c;
                break;
            }
            if (c == 1 || c % reportEvery == 0) {
                // The figures with the second thread at rest.
                stop = true;
                smallBlocks.join();
                figures.push_back(DefaultHeapStats());
                const fHeap::Stats& st = figures.back();
                std::printf("cycle %5u: %zu bytes in use, %u blocks, largest free block %zu bytes\n", c,
                            st.bytesInUse, st.blockCount, st.largestFree);
                stop = false;
                smallBlocks = std::thread([&stop] {
                    std::mt19937 rng(3);
                    void* live[64] = {};
                    while (!stop.load(std::memory_order_relaxed)) {
                        void*& p = live[rng() % 64];
                        MemFree(p);
                        p = MemAlloc(16 + rng() % 240);
                    }
                    for (void* p : live) MemFree(p);
                });
            }
        }
        stop = true;
        smallBlocks.join();
        return figures;
    }

    // Nothing kept, nothing lost in pieces: the small-block pools may sit
    // elsewhere from one report to the next, a few pools' worth. The I/O
    // thread's block cache (blocks a cache holds count as in use, and only
    // the thread itself gives them back) fills during the first cycles, so
    // the reference is the report after the first cycle's.
    static void ExpectFlat(const std::vector<fHeap::Stats>& figures) {
        constexpr size_t kPoolPlay = 16 * fHeap::kPoolBytes;
        ASSERT_GE(figures.size(), 3u);
        const fHeap::Stats& ref = figures[1];
        for (size_t i = 2; i < figures.size(); ++i) {
            EXPECT_EQ(figures[i].bytesInUse, ref.bytesInUse) << "report " << i;
            EXPECT_EQ(figures[i].blockCount, ref.blockCount) << "report " << i;
            EXPECT_GE(figures[i].largestFree + kPoolPlay, ref.largestFree) << "report " << i;
        }
    }

    testsupport::TempDir dir;
    std::string overlay, readPath;
    std::vector<uint8_t> source, packed;
};

TEST_F(MemSoak, ShortRunStaysFlat) { ExpectFlat(Run(300, 100)); }

TEST_F(MemSoak, DISABLED_LongRunStaysFlat) { ExpectFlat(Run(10000, 1000)); }

}  // namespace
