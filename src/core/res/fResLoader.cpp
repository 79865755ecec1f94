// Stream loaders: the kinds' loader interface and the overlay's hand-over
// of stream chunks to them, pass by pass.
#include "core/res/fResLoader.h"

#include <cstring>

#include "core/io/fAsyncFile.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResSharedBlockTable.h"
#include "core/time/fTime.h"

using namespace fResFormat;

// ---- the base loader -----------------------------------------------------

bool fResLoader::TakeChunkInHeap(uint32_t size, uint32_t chunkWord, fLockedHeap* heap) {
    // Push and pop bracket TakeChunk, so whatever the kind allocates there comes from the given
    // heap. The previous heap is restored whatever TakeChunk returns.
    PushHeap(heap);
    const bool r = TakeChunk(size, chunkWord);
    PopHeap();
    return r;
}
// The defaults report success for every chunk.
bool fResLoader::TakeChunk(uint32_t, uint32_t) { return true; }
bool fResLoader::ReadChunk(fAsyncFile*, uint32_t, uint32_t) { return true; }
fResLoaderCompletion* fResLoader::GetCompletion() { return nullptr; }
void fResLoader::Reserved() {}
// A kind that overrides only FinaliseWithoutEntries gets the same call for ready and not-ready
// chunks.
void fResLoader::FinaliseRequest(uint32_t chunkWord, fResEntryRecord*, uint32_t) { FinaliseWithoutEntries(chunkWord); }
void fResLoader::FinaliseWithoutEntries(uint32_t) {}
void fResLoader::ReleaseChunk(uint32_t) {}
// Pass 0 by default, so FinishChunks treats such a loader as ready only in pass 0.
uint32_t fResLoader::GetCurrentPass() { return 0; }

// ---- the overlay's side --------------------------------------------------

namespace {

// Hashes entry names for shared runs: h = h * 33 + byte, starting from 5381 and wrapping modulo
// 2^32. A null or empty string gives 5381. For "a" (byte 97): 5381 * 33 + 97 = 177670.
uint32_t Djb2(const char* s) {
    uint32_t h = 5381;
    for (; s && *s; ++s) h = h * 33 + (uint8_t)*s;
    return h;
}

// The first chunk record of each stream, from the streams before it.
const fResStreamChunk* ChunksOf(const fResPartState& ps, uint32_t stream) {
    // Chunk records are stored stream after stream. With chunk counts 2, 3 and 1, stream 2 starts
    // at record 5.
    uint32_t at = 0;
    for (uint32_t i = 0; i < stream; ++i) at += ps.streams[i].chunkCount;
    return ps.chunks + at;
}

}  // namespace

uint32_t fResOverlayData::StreamCount(uint32_t part) const {
    // Returns 0 when there is no part table or the index is out of range, so the callers' stream
    // loops run zero times.
    return m_parts && part < m_header.partCount ? m_parts[part].streamCount : 0;
}

// Returns one {loader, shared block} pair per stream of the part, to be freed with
// DestroyStreamLoaders(pairs, StreamCount(part)). A loader slot stays null when the symbol index
// is out of range, when no loader is wanted, or when the symbol has no kind.
fResStreamPair* fResOverlayData::MakeStreamLoaders(uint32_t part, bool firstLoad, const uint8_t* present) {
    fResPartState* ps = GetPartState(part);
    const uint32_t n = StreamCount(part);
    if (!ps || !ps->streams || n == 0) return nullptr;
    auto* pairs = static_cast<fResStreamPair*>(MemAlloc(n * (uint32_t)sizeof(fResStreamPair)));
    if (!pairs) return nullptr;
    fResSharedBlockTable* table = fResSharedBlockTable::Get();
    for (uint32_t i = 0; i < n; ++i) {
        fResStreamPair& pair = pairs[i];
        // Cleared first, so every skipped stream leaves the null loader that the pass functions
        // test for.
        pair = {nullptr, nullptr};
        const uint32_t s = ps->streams[i].symbol;
        if (s >= m_header.symbolCount) continue;
        const uint16_t flags = m_symbols[s].flags;
        fResTypeInfo* kind = KindOf(s);
        bool make;
        if (flags & kSymbolShared) {
            // Shared symbols are looked up in the global shared-block table by name hash. The key
            // puts the kind's type id in the high word and the overlay's shared seed in the low
            // word.
            if (kind && table)
                pair.shared = table->Find(m_symbols[s].nameHash,
                                          fRes::HashU64((uint64_t)kind->GetTypeId() << 32 | m_sharedSeed));
            // On a first load, only symbols flagged read get a loader. At unload time a loader is
            // made unless the shared block still has another holder, so the last user is the one
            // that releases the chunks.
            make = firstLoad ? (flags & kSymbolRead) != 0 : !(pair.shared && pair.shared->refCount > 1);
        } else {
            // An unshared symbol gets a loader unless the present array marks it. Without the
            // array, every such symbol gets one.
            make = !(present && present[s]);
        }
        if (!make || !kind) continue;
        const fResEntry& e = m_symbolStates[s];
        // The value of the link for this part wins, compared with the present bit masked off.
        // Otherwise the first link's value is used, or 0 when there are no links.
        uint32_t value = e.links ? e.links->value : 0;
        for (fResLink* l = e.links; l; l = l->next)
            if ((l->part & ~fResLink::kPresentBit) == part) {
                value = l->value;
                break;
            }
        // A name offset outside the data area gives an empty name instead of a read past it.
        const char* name = m_symbols[s].name < m_header.dataSize ? DataText(m_symbols[s].name) : "";
        const fResLoaderSource source{name ? name : "", part < m_header.partCount ? PoolText(m_parts[part].name) : nullptr,
                                      this};
        // A value of 0 passes a null target; any other value is a 32-bit offset turned into a
        // pointer.
        pair.loader = kind->CreateLoaderFor(&source, value ? Ptr32<void>::FromOffset(value).Get() : nullptr);
    }
    return pairs;
}

void fResOverlayData::DestroyStreamLoaders(fResStreamPair* pairs, uint32_t count) {
    if (!pairs) return;
    // Loaders are deleted in reverse order. Null slots are harmless to delete, but count must be
    // the stream count the pairs were made with.
    for (uint32_t i = count; i-- > 0;) delete pairs[i].loader;
    MemFree(pairs);
}

// After a failed load, each loader releases the chunks it took. Passes are walked from the
// context's pass down to 0, and streams from last to first within a pass. A negative pass means
// nothing was handed over.
void fResOverlayData::ReleaseTakenChunks() {
    fResLoadContext* c = m_context;
    auto* pairs = c ? static_cast<fResStreamPair*>(c->streamPairs) : nullptr;
    fResPartState* ps = c ? GetPartState(c->part) : nullptr;
    if (!pairs || !ps || !ps->streams || c->pass < 0) return;
    const uint32_t n = StreamCount(c->part);
    // Chunks 0 to pass were handed over (PrepareChunks) before the failure.
    for (uint32_t pass = uint32_t(c->pass) + 1; pass-- > 0;)
        for (uint32_t i = n; i-- > 0;)
            if (pairs[i].loader && pass < ps->streams[i].chunkCount)
                pairs[i].loader->ReleaseChunk(ChunksOf(*ps, i)[pass].word);
}

// Hands each stream's chunk for this pass to its loader. Returns whether any stream, with or
// without a loader, still has a chunk at this pass, which tells the caller when the passes are
// done. Unshared symbols take memory from the part's own heap when it has one; shared symbols use
// the current heap.
bool fResOverlayData::PrepareChunks(uint32_t part, uint32_t pass) {
    fResPartState* ps = GetPartState(part);
    const uint32_t n = StreamCount(part);
    auto* pairs = m_context ? static_cast<fResStreamPair*>(m_context->streamPairs) : nullptr;
    bool work = false;
    for (uint32_t i = 0; ps && ps->streams && i < n; ++i) {
        if (pass >= ps->streams[i].chunkCount) continue;
        work = true;
        fResLoader* loader = pairs ? pairs[i].loader : nullptr;
        if (!loader) continue;
        const fResStreamChunk& c = ChunksOf(*ps, i)[pass];
        const bool shared = ps->streams[i].symbol < m_header.symbolCount &&
                            (m_symbols[ps->streams[i].symbol].flags & kSymbolShared);
        fLockedHeap* own = shared ? nullptr : GetOwnPartHeap(part);
        loader->TakeChunkInHeap(c.size, c.word, own ? own : GetCurrentHeap());
    }
    return work;
}

// Region records are laid out as the symbol-block records, one further record, the pass records,
// then the stream records. Pass p is at symbolBlockRecords + 1 + p: with 4 symbol-block records,
// pass 2 is record 7. Null when the pass has no record.
const fResRegionRecord* fResOverlayData::PassRegion(const fResPartState& ps, uint32_t pass) const {
    const fResCompression* c = ps.compression;
    if (!c || pass >= c->head->passRecords) return nullptr;
    const uint64_t at = (uint64_t)c->head->symbolBlockRecords + 1 + pass;
    return at < c->regionCount ? &c->regions[at] : nullptr;
}

// Stream records follow the pass records, split evenly among the streams from firstStream on.
// Example: 4 symbol-block records, 3 pass records, 6 stream records over 2 streams (3 each) and
// firstStream 1. Stream 2, pass 1 is then 4 + 3 + 1 + (2 - 1) * 3 + 1 = 12.
const fResRegionRecord* fResOverlayData::StreamRegion(const fResPartState& ps, uint32_t stream, uint32_t pass) const {
    const fResCompression* c = ps.compression;
    if (!c || !c->head->streamCount || stream < c->head->firstStream) return nullptr;
    const uint32_t perStream = c->head->streamRegionRecords / c->head->streamCount;
    if (pass >= perStream) return nullptr;
    const uint64_t at = (uint64_t)c->head->symbolBlockRecords + c->head->passRecords + 1 +
                        (uint64_t)(stream - c->head->firstStream) * perStream + pass;
    return at < c->regionCount ? &c->regions[at] : nullptr;
}

// Reads one pass in stream order. Chunks without a loader are skipped by seeking past their summed
// sizes just before the next read. regionState is 1 while the pass region is open, 2 while a
// read-flagged stream uses its own region, and 0 once neither is open. After the first such
// stream, the pass region is not reopened for the rest of the pass.
void fResOverlayData::ReadChunks(fAsyncFile& file, uint32_t part, uint32_t pass) {
    fResPartState* ps = GetPartState(part);
    if (!ps || !ps->streams) return;
    auto* pairs = m_context ? static_cast<fResStreamPair*>(m_context->streamPairs) : nullptr;
    fResCompression* cd = ps->compression;
    const fResRegionRecord* passRegion = cd ? PassRegion(*ps, pass) : nullptr;
    if (cd) {
        cd->regionState = 1;
        if (passRegion) OpenRegion(*passRegion);
    }
    uint64_t skip = 0;
    for (uint32_t i = 0; i < StreamCount(part); ++i) {
        if (pass >= ps->streams[i].chunkCount) continue;
        const fResStreamChunk& c = ChunksOf(*ps, i)[pass];
        fResLoader* loader = pairs ? pairs[i].loader : nullptr;
        if (!loader) {
            skip += c.size;
            continue;
        }
        const uint32_t s = ps->streams[i].symbol;
        const bool own = cd && s < m_header.symbolCount && (m_symbols[s].flags & kSymbolRead);
        const fResRegionRecord* region = own ? StreamRegion(*ps, i, pass) : nullptr;
        if (own) {
            if (cd->regionState == 1 && passRegion) CloseRegion(*passRegion);
            cd->regionState = 2;
            if (region) OpenRegion(*region);
        } else if (skip) {
            SeekTo(file.GetPosition64() + skip);
        }
        loader->ReadChunk(&file, c.size, c.word);
        // The skip restarts after each read, so only the chunks between two reads are seeked over.
        skip = 0;
        if (own) {
            if (region) CloseRegion(*region);
            cd->regionState = 0;
        }
    }
    // Trailing skipped chunks are seeked over only without compression. With compression, a pass
    // region still open is closed instead.
    if (!cd) {
        if (skip) SeekTo(file.GetPosition64() + skip);
    } else if (cd->regionState == 1) {
        cd->regionState = 0;
        if (passRegion) CloseRegion(*passRegion);
    }
}

// Resumable: stream and chunk are a cursor kept across calls, and false means the call stopped
// early. chunk is the record index of the current stream's chunk for this pass. It starts at pass
// and grows by each stream's chunk count: with counts 2 and 3 and pass 1, stream 0 uses record 1
// and stream 1 uses record 3.
bool fResOverlayData::FinishChunks(uint32_t part, uint32_t pass, uint32_t& stream, uint32_t& chunk) {
    fResPartState* ps = GetPartState(part);
    const uint32_t n = StreamCount(part);
    if (!ps || !ps->streams) return true;
    auto* pairs = m_context ? static_cast<fResStreamPair*>(m_context->streamPairs) : nullptr;
    const int64_t start = ReadPerfCounter();
    const int64_t frequency = GetPerfFrequency();
    fResLock* lock = fRes::GetLock();
    const double budget = lock ? lock->GetTimeBudget() : fResLock::kDefaultTimeBudget;
    if (stream == 0 && chunk == 0) chunk = pass;
    const fResStructuredHead* head = reinterpret_cast<const fResStructuredHead*>(ps->structured);
    const uint32_t runCount = head && ps->runs ? head->runCount : 0;
    bool notReady = false;
    while (stream < n) {
        // The time budget is checked only after some stream was not ready, and only before the
        // next stream. Ready streams alone never stop the loop.
        if (notReady && frequency > 0 && (double)(ReadPerfCounter() - start) / (double)frequency >= budget) break;
        const fResStreamRecord& sr = ps->streams[stream];
        fResStreamPair* pair = pairs ? &pairs[stream] : nullptr;
        fResLoader* loader = pair ? pair->loader : nullptr;
        const uint32_t current = loader ? loader->GetCurrentPass() : 0;
        // run is 1-based. A run of 0 wraps to 0xFFFFFFFF, fails the runCount test, and leaves the
        // stream not ready.
        const uint32_t run = (uint32_t)sr.run - 1;
        const bool ready = current == pass && run < runCount;
        uint32_t first = 0, count = 0;
        if (ready) {
            first = ps->runs[run].firstEntry;
            // A run's entries end at the next run's first entry, or at the entry count for the
            // last run. A first entry past the count is clamped, and an invalid end gives no
            // entries.
            const uint32_t end = run + 1 < runCount ? ps->runs[run + 1].firstEntry : head->entryCount;
            if (first > head->entryCount) first = head->entryCount;
            count = end > first && end <= head->entryCount ? end - first : 0;
        }
        fResEntryRecord* entries = ready ? ps->entries + first : nullptr;
        if (loader && pass < sr.chunkCount) {
            const uint32_t word = ps->chunks[chunk].word;
            if (ready) {
                loader->FinaliseRequest(word, entries, count);
                // The shared block records this run so that an overlay with no loader for the
                // symbol can copy the values.
                if (pair->shared) RecordRun(pair->shared, entries, count);
            } else {
                loader->FinaliseWithoutEntries(word);
                notReady = true;
            }
        } else if (!loader && ready && pair && pair->shared) {
            // No loader, but a shared block: the values recorded by the block's loader are copied
            // into this overlay's entries.
            CopyRecordedRun(pair->shared, entries, count);
        }
        chunk += sr.chunkCount;
        ++stream;
    }
    return stream >= n;
}

// Replaces the block's run with one {name hash, link value} per entry, using 0 for an entry
// without a link. On a count of 0 or a failed allocation, the block keeps no run.
void fResOverlayData::RecordRun(fResSharedBlock* shared, const fResEntryRecord* entries, uint32_t count) {
    MemFree(shared->run);
    shared->run = nullptr;
    shared->runCount = 0;
    if (!count) return;
    shared->run = static_cast<fResSharedRunPair*>(MemAlloc(count * (uint32_t)sizeof(fResSharedRunPair)));
    if (!shared->run) return;
    for (uint32_t i = 0; i < count; ++i) {
        const fResLink* link = entries[i].link.Get();
        shared->run[i] = {Djb2(entries[i].name.Get()), link ? link->value : 0};
    }
    shared->runCount = count;
}

void fResOverlayData::CopyRecordedRun(const fResSharedBlock* shared, fResEntryRecord* entries, uint32_t count) {
    // Copies only when count and every name hash match index by index; any mismatch copies
    // nothing. Each linked entry then gets the value and the present bit.
    if (!shared->run || shared->runCount != count) return;
    for (uint32_t i = 0; i < count; ++i)
        if (shared->run[i].nameHash != Djb2(entries[i].name.Get())) return;
    for (uint32_t i = 0; i < count; ++i)
        if (fResLink* link = entries[i].link.Get()) {
            link->value = shared->run[i].value;
            link->part |= fResLink::kPresentBit;
        }
}

// Under the part lock: unlinks and frees the part's import fixup nodes. It then remakes the
// unload-time loaders and releases every chunk, last pass first and last stream first within each
// pass.
void fResOverlayData::ReleaseStreams(uint32_t part) {
    fResPartState* ps = GetPartState(part);
    if (!ps) return;
    LockParts();
    for (uint32_t i = 0; ps->fixupNodes && i < ps->importCount; ++i) {
        fResFixupNode& node = ps->fixupNodes[i];
        if (!node.backLink) continue;
        *node.backLink = node.next;
        if (node.next) node.next->backLink = node.backLink;
        node.backLink = nullptr;
        node.next = nullptr;
    }
    MemFree(ps->fixupNodes);
    ps->fixupNodes = nullptr;
    const uint32_t n = StreamCount(part);
    if (ps->streams && n) {
        fResStreamPair* pairs = MakeStreamLoaders(part, false, m_context ? m_context->present : nullptr);
        // The largest chunk count of any stream sets how many passes are walked back.
        uint32_t most = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (ps->streams[i].chunkCount > most) most = ps->streams[i].chunkCount;
        for (uint32_t c = most; pairs && c-- > 0;)
            for (uint32_t i = n; i-- > 0;)
                if (pairs[i].loader && c < ps->streams[i].chunkCount) pairs[i].loader->ReleaseChunk(ChunksOf(*ps, i)[c].word);
        DestroyStreamLoaders(pairs, n);
    }
    UnlockParts();
}
