// The asynchronous file and the compressed stream against what a program
// would otherwise call:
// - fAsyncFile reading a 256 MiB file in 1 MiB reads queued ahead, against
//   a pread loop of 1 MiB reads of the same file, in two pairs: through the
//   page cache (warm), and both past it (the file opened without buffering,
//   O_DIRECT for the loop; skipped where the file system takes no direct
//   reads);
// - fCompressedStream::Decode of a 64 MiB zlib stream in 1 MiB outputs,
//   against one uncompress of the same data into the same buffer.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>
#include <random>
#include <string>
#include <vector>

#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/io/fCompressedStream.h"
#include "core/support/ScratchFolder.h"
#include "core/sync/fEvent.h"

namespace {

// Under a shared machine's load the fastest repetition is the fairest
// figure for comparing two programs run in turn.
double Min(const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

constexpr size_t kMiB = 1 << 20;
constexpr size_t kFileBytes = 256 * kMiB;
constexpr size_t kStreamBytes = 64 * kMiB;

struct BigFile {
    benchsupport::ScratchFolder folder{"bench_io"};
    std::string file;
    BigFile() {
        if (!folder.IsOk()) return;
        file = folder.Path() + "/big.bin";
        std::vector<uint8_t> block(kMiB);
        std::mt19937 rng(1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t i = 0; i < kFileBytes / kMiB && fd >= 0; ++i) {
            for (auto& b : block) b = (uint8_t)rng();
            if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) break;
        }
        if (fd >= 0) close(fd);
        // Warm the page cache.
        fd = open(file.c_str(), O_RDONLY);
        for (size_t off = 0; fd >= 0 && off < kFileBytes; off += kMiB) {
            if (pread(fd, block.data(), kMiB, (off_t)off) <= 0) break;
        }
        if (fd >= 0) close(fd);
    }
};

BigFile& GetBigFile() {
    static BigFile f;
    return f;
}

// A page-aligned 1 MiB buffer: direct transfers into a destination need
// one (the asynchronous file reads whole aligned blocks straight into it).
struct AlignedBuffer {
    void* p = nullptr;
    AlignedBuffer() {
        if (posix_memalign(&p, 4096, kMiB) != 0) p = nullptr;
    }
    ~AlignedBuffer() { free(p); }
};

// The file's reads through the asynchronous file; flags are its open flags.
void AsyncFileRead(benchmark::State& state, uint32_t flags) {
    BigFile& big = GetBigFile();
    AlignedBuffer buf;
    if (!buf.p) {
        state.SkipWithError("no buffer");
        return;
    }
    fFileSystem::Init();
    {
        fAsyncFile f(fString(big.file.c_str()), flags, nullptr);
        f.Wait();
        for (auto _ : state) {
            f.Seek(0, 0);
            for (size_t i = 0; i < kFileBytes / kMiB; ++i) f.Read(buf.p, (uint32_t)kMiB);
            f.Wait();
            benchmark::DoNotOptimize(buf.p);
        }
        if (!f.IsOk()) state.SkipWithError("read failed");
    }
    fFileSystem::Release();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileBytes);
}

// The file's reads by a pread loop; openFlags are added to O_RDONLY.
void PreadLoop(benchmark::State& state, int openFlags) {
    BigFile& big = GetBigFile();
    const int fd = open(big.file.c_str(), O_RDONLY | openFlags);
    if (fd < 0) {
        state.SkipWithError(errno == EINVAL ? "the file system takes no direct reads" : "open failed");
        return;
    }
    AlignedBuffer buf;
    if (!buf.p) {
        close(fd);
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state) {
        for (size_t off = 0; off < kFileBytes; off += kMiB)
            if (pread(fd, buf.p, kMiB, (off_t)off) != (ssize_t)kMiB) state.SkipWithError("pread failed");
        benchmark::DoNotOptimize(buf.p);
    }
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileBytes);
}

// Through the page cache.
void BM_AsyncFileRead1MiB(benchmark::State& state) { AsyncFileRead(state, kFileFlagRead | kFileFlagFilter); }
BENCHMARK(BM_AsyncFileRead1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
void BM_PreadLoop1MiB(benchmark::State& state) { PreadLoop(state, 0); }
BENCHMARK(BM_PreadLoop1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);

// Past the page cache, from the device.
void BM_AsyncFileReadDirect1MiB(benchmark::State& state) {
    AsyncFileRead(state, kFileFlagRead | kFileFlagNoBuffering | kFileFlagFilter);
}
BENCHMARK(BM_AsyncFileReadDirect1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
void BM_PreadLoopDirect1MiB(benchmark::State& state) { PreadLoop(state, O_DIRECT); }
BENCHMARK(BM_PreadLoopDirect1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);

// 64 MiB of text-like data and its zlib stream.
struct Stream {
    std::vector<uint8_t> source, packed, out;
    Stream() {
        static const char* const kWords[] = {"stream ", "window ", "block ", "overlay ", "chunk ", "read ",
                                             "zlib ", "queue ", "thread ", "decoder ", "texture ", "model "};
        std::mt19937 rng(2);
        source.reserve(kStreamBytes);
        while (source.size() < kStreamBytes) {
            for (const char* c = kWords[rng() % 12]; *c && source.size() < kStreamBytes; ++c) source.push_back((uint8_t)*c);
            if (rng() % 5 == 0 && source.size() < kStreamBytes) source.push_back((uint8_t)rng());
        }
        uLongf size = compressBound(source.size());
        packed.resize(size);
        compress2(packed.data(), &size, source.data(), source.size(), 6);
        packed.resize(size);
        out.resize(kStreamBytes);
    }
};

Stream& GetStream() {
    static Stream s;
    return s;
}

void BM_CompressedStreamDecode1MiB(benchmark::State& state) {
    Stream& s = GetStream();
    fEvent event(true);
    fCompressedStream z;
    for (auto _ : state) {
        z.Restart(&event);
        bool first = true;
        for (size_t off = 0; off < kStreamBytes; off += kMiB) {
            z.Decode(first ? s.packed.data() : nullptr, first ? s.packed.size() : 0, s.out.data() + off, kMiB);
            first = false;
        }
        benchmark::DoNotOptimize(s.out.data());
    }
    if (s.out != s.source) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kStreamBytes);
}
BENCHMARK(BM_CompressedStreamDecode1MiB)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_ZlibUncompress(benchmark::State& state) {
    Stream& s = GetStream();
    for (auto _ : state) {
        uLongf size = s.out.size();
        if (uncompress(s.out.data(), &size, s.packed.data(), s.packed.size()) != Z_OK) state.SkipWithError("zlib");
        benchmark::DoNotOptimize(s.out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kStreamBytes);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

}  // namespace
