/*
 * Packs an input's chunks back to back into one scratch file, then drives a resource type's loader
 * over them in order and a second loader to release them, all inside one shared locked heap. The
 * heap is made once per process and never freed, so every call must leave it holding no blocks.
 * Chunk offsets noted while packing let each read seek straight to its chunk.
 */
#include "FuzzStreamLoader.h"

#include <cstring>
#include <vector>

#include "FuzzHarness.h"
#include "core/file/fFile.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "core/res/fResEntry.h"
#include "core/res/fResLoader.h"
#include "core/res/fResTypeInfo.h"
#include "core/str/fString.h"

namespace fuzz {

namespace {

// Large enough for every block an 8 KiB input can declare and its
// loaders' own working blocks.
constexpr size_t kHeapBytes = 64u << 20;

fLockedHeap& ResourceHeap() {
    // Allocated once and never deleted, so it outlives every call; the arena range reserved for it
    // matches the heap's size.
    static fLockedHeap* heap = new fLockedHeap(kHeapBytes, fArena::ReserveRange(kHeapBytes), kMemSpaceVirtual);
    return *heap;
}

// The opened path uses backslashes, so every slash is swapped, e.g. "/tmp/x/stream" becomes
// "\tmp\x\stream".
std::string KitPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

void LoadStream(fResTypeInfo* type, const KindInput& input, uint32_t entrySize, uint32_t recordWord,
                uint32_t records) {
    if (!type) Fail("no resource type to load with");
    if (!StartFileSystem()) Fail("the file system did not start");
    fLockedHeap& heap = ResourceHeap();

    std::vector<uint8_t> stream;
    std::vector<uint32_t> at;
    for (const auto& [word, bytes] : input.chunks) {
        // at[i] is chunk i's offset in the file: chunks of 10 and 4 bytes give offsets 0 and 10.
        at.push_back(uint32_t(stream.size()));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const std::string path = ScratchDir() + "/stream";
    if (!WriteFile(path, stream.data(), stream.size())) Fail("cannot write the stream file");

    // The entry and the record arrays come from the resource heap, so they count toward the
    // emptiness check at the end unless they are freed first.
    PushHeap(&heap);
    auto* entry = static_cast<uint8_t*>(MemAllocAligned(16, entrySize, 0));
    fResLink* links = records ? static_cast<fResLink*>(MemAllocAligned(16, records * sizeof(fResLink), 0)) : nullptr;
    fResEntryRecord* entryRecords =
        records ? static_cast<fResEntryRecord*>(MemAllocAligned(16, records * sizeof(fResEntryRecord), 0)) : nullptr;
    PopHeap();
    if (!entry || (records && (!links || !entryRecords))) Fail("no memory for the entry");
    for (uint32_t i = 0; i < records; ++i) {
        links[i] = fResLink{};
        entryRecords[i] = {Ptr32<const char>::Null(), Ptr32<fResLink>::Make(&links[i])};
    }
    std::memset(entry, 0, entrySize);
    if (!input.block.empty())
        std::memcpy(entry, input.block.data(), input.block.size() < entrySize ? input.block.size() : entrySize);

    {
        fAsyncFile file(fString(KitPath(path).c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
        if (!file.IsOk()) Fail("cannot open the stream file");
        if (fResLoader* loader = type->CreateLoaderFor(nullptr, entry)) {
            for (size_t i = 0; i < input.chunks.size(); ++i) {
                const auto& [word, bytes] = input.chunks[i];
                const uint32_t size = uint32_t(bytes.size());
                loader->TakeChunkInHeap(size, word, &heap);
                if (!file.SetPosition(at[i])) Fail("cannot seek in the stream file");
                loader->ReadChunk(&file, size, word);
                file.Wait();
                // Only the chunk whose word equals recordWord gets the entry records, and only
                // when records is nonzero.
                if (records && word == recordWord) loader->FinaliseRequest(word, entryRecords, records);
                else loader->FinaliseWithoutEntries(word);
            }
            delete loader;
        }
        if (fResLoader* unloader = type->CreateLoaderFor(nullptr, entry)) {
            for (size_t i = input.chunks.size(); i-- > 0;) unloader->ReleaseChunk(input.chunks[i].first);
            delete unloader;
        }
    }
    MemFree(entryRecords);
    MemFree(links);
    MemFree(entry);

    // Empty pools are dropped before counting, so only blocks still live, not pools kept around,
    // make the check fail.
    heap.Lock();
    heap.Heap().ReleaseEmptyPools();
    const uint32_t left = heap.Heap().GetStats().blockCount;
    heap.Unlock();
    if (left != 0) Fail("resource memory left after the unload");
}

}  // namespace fuzz
