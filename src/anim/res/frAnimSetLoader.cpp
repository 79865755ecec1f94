/*
 * Loads an animation set from a headers block, a name block and a payload block. The headers sit
 * after a zeroed name-id area inside one allocation held by the entry's headers word. Finalising
 * the headers resets each clip's runtime words and can publish one entry record per clip.
 * Finalising the names checks the name block and interns each name into the id area. Finalising
 * the payload walks every clip twice with ClipWalk: first only checking, then setting pointers and
 * remapping name indices to ids. Any failure goes through Refuse, and later steps skip their work
 * once the set is refused.
 */
#include "anim/res/frAnimSetLoader.h"

#include <cstring>

#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimDeferredFree.h"
#include "anim/track/frAnimTrackBlock.h"
#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"

namespace {

// The largest clip payload whose count of 16-byte units still fits the clip's u16 size field.
constexpr uint64_t kMaxPayload16 = 0xFFFF;

// A zero-size block still gets a buffer, so a taken block is never null.
uint8_t* AllocBlock(uint32_t size) { return static_cast<uint8_t*>(MemAllocInArena(size ? size : 16)); }

// Walks one clip's arrays through the payload. The first walk over a set
// only checks (apply false); the second sets the slots and remaps names.
class ClipWalk {
public:
    // ids maps the set's name indices to interned ids, and nameCount bounds every index found in
    // the payload.
    ClipWalk(uint8_t* base, uint64_t size, const uint16_t* ids, uint32_t nameCount, bool apply)
        : m_base(base), m_size(size), m_ids(ids), m_nameCount(nameCount), m_apply(apply) {}

    // Lays out the clip starting at `at`; answers the offset where it ends
    // (16-aligned), or false with the reason.
    bool Walk(Animation* c, uint64_t* at, const char** why);

private:
    // Aligns first, then bounds-checks by subtraction so a huge byte count cannot overflow. align
    // must be a power of two (1, 4 or 16 here). At offset 13 with align 4 the walk moves to 16,
    // and 10 bytes in a 24-byte payload fail because 10 > 8.
    bool Take(uint64_t bytes, uint64_t align, uint64_t* off) {
        m_at = (m_at + align - 1) & ~(align - 1);
        if (m_at > m_size || bytes > m_size - m_at) return false;
        *off = m_at;
        m_at += bytes;
        return true;
    }
    template <class T>
    T* At(uint64_t off) const {
        return reinterpret_cast<T*>(m_base + off);
    }
    template <class T>
    void Set(Ptr32<T>& slot, uint64_t off, bool present) {
        // The check pass writes nothing, so a set refused in pass 0 leaves the payload's words as
        // read.
        if (m_apply) slot = present ? Ptr32<T>::Make(At<T>(off)) : Ptr32<T>::Null();
    }
    bool Names(uint64_t off, uint64_t count) {
        uint16_t* p = At<uint16_t>(off);
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t v;
            // Copied with memcpy because name arrays are taken at alignment 1 and may be
            // unaligned.
            std::memcpy(&v, p + i, 2);
            // Checked in both passes; in the apply pass each index is overwritten by its id, so a
            // second apply pass would read ids as indices.
            if (v >= m_nameCount) return false;
            if (m_apply) {
                v = m_ids[v];
                std::memcpy(p + i, &v, 2);
            }
        }
        return true;
    }

    uint8_t* m_base;
    uint64_t m_size;
    const uint16_t* m_ids;
    uint32_t m_nameCount;
    bool m_apply;
    uint64_t m_at = 0;
};

bool ClipWalk::Walk(Animation* c, uint64_t* at, const char** why) {
    // Each clip starts where the previous one ended; start is kept so this clip's own payload size
    // can be measured.
    m_at = *at;
    const uint64_t start = m_at;
    const uint64_t n = c->frameCount;
    const uint64_t cA = c->translationCount, cB = c->rotationCount, cC = c->scaleCount, cD = c->visibilityCount,
                   cE = c->floatCount, cF = c->pairCount, cG = c->trackCount;
    const bool compressed = c->IsCompressed();
    *why = "a clip without frames has channels or tracks";
    // Pair channels (cF) are allowed without frames; every other channel or track needs frames.
    if (n == 0 && (cA | cB | cC | cD | cE | cG)) return false;

    // The seven name arrays, contiguous, then their remapping.
    *why = "a clip's arrays do not fit the payload";
    // Float and pair channels carry two names each, so 3 floats need 6 u16 names.
    const uint64_t nameCounts[7] = {cA, cB, cC, cD, 2 * cE, 2 * cF, cG};
    Ptr32<uint16_t>* nameSlots[7] = {&c->translationNames, &c->rotationNames, &c->scaleNames, &c->visibilityNames,
                                     &c->floatNames,       &c->pairNames,     &c->trackNames};
    uint64_t namesAt = 0, off = 0;
    for (uint32_t k = 0; k < 7; ++k) {
        if (!Take(nameCounts[k] * 2, 1, &off)) return false;
        // Remembers where the seven contiguous arrays begin, so the remap at the end can run over
        // them as one array.
        if (k == 0) namesAt = off;
        Set(*nameSlots[k], off, nameCounts[k] != 0);
    }
    // Slot arrays.
    const uint64_t slotCounts[5] = {cA, cB, cC, cD, 2 * cE};
    Ptr32<uint8_t>* slotSlots[5] = {&c->translationSlots, &c->rotationSlots, &c->scaleSlots, &c->visibilitySlots,
                                    &c->floatSlotPairs};
    for (uint32_t k = 0; k < 5; ++k) {
        if (!Take(slotCounts[k], 1, &off)) return false;
        const uint8_t* s = At<uint8_t>(off);
        for (uint64_t i = 0; i < slotCounts[k]; ++i) {
            // Translation, rotation and scale slots must be kNoSlot or below boneSlots; visibility
            // slots must be below flagSlots; in the float pairs only the odd entries are bounded,
            // by floatSlots.
            const bool ok = k < 3   ? (s[i] == Animation::kNoSlot || s[i] < c->boneSlots)
                            : k == 3 ? s[i] < c->flagSlots
                                     : (i % 2 == 0 || s[i] < c->floatSlots);
            if (!ok) {
                *why = "a channel's slot is past the clip's slot count";
                return false;
            }
        }
        Set(*slotSlots[k], off, slotCounts[k] != 0);
    }
    // Slot-to-channel tables.
    for (uint32_t k = 0; k < kAnimBoneKindCount; ++k) {
        const uint8_t lo = c->slotRange[k][0], hi = c->slotRange[k][1];
        // A table whose low end is kNoSlot is absent and takes no bytes.
        if (lo == Animation::kNoSlot) {
            Set(c->slotToChannel[k], 0, false);
            continue;
        }
        *why = "a slot-to-channel table's lowest slot is above its highest";
        if (lo > hi) return false;
        *why = "a clip's arrays do not fit the payload";
        // One entry per slot from lo to hi inclusive: slots 3 to 7 take 5 bytes.
        if (!Take(uint64_t(hi - lo) + 1, 1, &off)) return false;
        const uint8_t* t = At<uint8_t>(off);
        for (uint32_t i = 0; i <= uint32_t(hi - lo); ++i)
            if (t[i] != Animation::kNoSlot && t[i] >= c->ChannelCount(k)) {
                *why = "a slot-to-channel table names a channel the clip does not have";
                return false;
            }
        Set(c->slotToChannel[k], off, true);
    }
    *why = "a clip's arrays do not fit the payload";
    if (!compressed) {
        // Key arrays are sized frames times channels, and an empty array takes alignment 1 so it
        // adds no padding. 10 frames and 3 translation channels take 360 bytes at a 4-aligned
        // offset.
        if (!Take(12 * n * cA, (n * cA > 0) ? 4 : 1, &off)) return false;
        Set(c->translationKeys, off, n * cA > 0);
        if (!Take(8 * n * cB, (n * cB > 0) ? 4 : 1, &off)) return false;
        Set(c->rotationKeys, off, n * cB > 0);
        if (!Take(4 * n * cE, (n * cE > 0) ? 4 : 1, &off)) return false;
        Set(c->floatKeys, off, n * cE > 0);
        if (!Take(8 * n * cC, (n * cC > 0) ? 4 : 1, &off)) return false;
        Set(c->scaleOrientationKeys, off, n * cC > 0);
        // When present this array is 4-aligned anyway, since the orientation array before it is
        // 4-aligned and a multiple of 8 bytes long.
        if (!Take(12 * n * cC, 1, &off)) return false;
        Set(c->scaleVectorKeys, off, n * cC > 0);
        // Samplers tell a compressed clip by this slot: never from the file.
        Set(c->compressed, 0, false);
    }
    // Visibility keys and track values are taken in both layouts.
    if (!Take(n * cD, 1, &off)) return false;
    Set(c->visibilityKeys, off, cD != 0);
    if (!Take(4 * n * cG, cG ? 4 : 1, &off)) return false;
    Set(c->trackValues, off, cG != 0);
    if (compressed) {
        if (!Take(sizeof(frAnimCompressedTracks), 16, &off)) return false;
        auto* h = At<frAnimCompressedTracks>(off);
        Set(c->compressed, off, true);
        *why = "a compressed clip's counts differ from the clip's";
        // The header's counts must match the clip's, and blockCount must be the frames rounded up
        // to whole blocks: 2*kAnimBlockFrames+1 frames need 3 blocks.
        if (h->frameCount != n || h->translationCount != cA || h->rotationCount != cB || h->scaleCount != cC ||
            h->floatCount != cE || h->blockCount != (n + kAnimBlockFrames - 1) / kAnimBlockFrames)
            return false;
        *why = "a compressed clip's tables do not fit the payload";
        if (cA) {
            if (!Take(cA, 1, &off)) return false;
            const uint8_t* idx = At<uint8_t>(off);
            uint32_t most = 0;
            // The range tables are sized by the largest index used: indices 0, 2, 1 need 3 entries
            // in each.
            for (uint64_t i = 0; i < cA; ++i) most = idx[i] > most ? idx[i] : most;
            Set(h->rangeIndex, off, true);
            if (!Take((most + 1) * 12ull, 4, &off)) return false;
            Set(h->rangeOffsets, off, true);
            if (!Take((most + 1) * 12ull, 4, &off)) return false;
            Set(h->rangeScales, off, true);
        } else {
            Set(h->rangeIndex, 0, false);
            Set(h->rangeOffsets, 0, false);
            Set(h->rangeScales, 0, false);
        }
        // Header h already lies inside the payload, so its blockCount is read before sizing the
        // blocks it describes.
        if (!Take(uint64_t(h->blockCount) * sizeof(frAnimTrackBlock), 16, &off)) return false;
        auto* blocks = At<frAnimTrackBlock>(off);
        Set(h->blocks, off, h->blockCount != 0);
        for (uint32_t b = 0; b < h->blockCount; ++b) {
            frAnimTrackBlock& k = blocks[b];
            // Each block's stream follows in block order, at a 16-aligned offset.
            if (!Take(k.streamSize, 16, &off)) return false;
            if (m_apply) {
                // Runtime words start clear whatever the file holds.
                k.references = 0;
                k.state = 0;
                k.rotationFrames = k.translationFrames = k.scaleFrames = k.scaleOrientationFrames = k.floatFrames =
                    Ptr32<int16_t>::Null();
                k.next = Ptr32<frAnimTrackBlock>::Null();
                k.reserved = 0;
                // Each block points back to its clip's compressed header and at its own stream.
                k.tracks = Ptr32<frAnimCompressedTracks>::Make(h);
                k.stream = Ptr32<uint32_t>::Make(At<uint32_t>(off));
            }
        }
    }
    if (c->flags & kAnimClipHasEvents) {
        *why = "a clip's event table does not fit the payload";
        if (!Take(sizeof(frAnimEventTable), 4, &off)) return false;
        auto* table = At<frAnimEventTable>(off);
        Set(c->events, off, true);
        // The table's count is read only after the table itself is known to fit.
        if (!Take(uint64_t(table->count) * sizeof(frAnimEventEntry), 4, &off)) return false;
        auto* entries = At<frAnimEventEntry>(off);
        Set(table->entries, off, table->count != 0);
        for (uint32_t i = 0; i < table->count; ++i) {
            frAnimEventEntry& e = entries[i];
            *why = "an event names a name the set does not have";
            // The entry's names lie inside the entries area taken above; their offset from the
            // payload start is handed to Names, which checks and remaps both indices.
            if (!Names(uint64_t(reinterpret_cast<uint8_t*>(e.names) - m_base), 2)) return false;
            *why = "a clip's event table does not fit the payload";
            if (!Take(uint64_t(e.shortItemCount) * 8, 4, &off)) return false;
            Set(e.shortItems, off, e.shortItemCount != 0);
            if (!Take(uint64_t(e.longItemCount) * 24, 4, &off)) return false;
            Set(e.longItems, off, e.longItemCount != 0);
        }
    } else {
        Set(c->events, 0, false);
    }
    *why = "a clip's name index is past the set's name count";
    // Remaps all seven name arrays at once from namesAt: 2 translations, 1 float and 1 pair make
    // 2+2+2 = 6 names.
    if (!Names(namesAt, cA + cB + cC + cD + 2 * cE + 2 * cF + cG)) return false;
    // Rounds the clip's end up to 16, so the next clip starts aligned and this clip's size is a
    // whole number of units.
    m_at = (m_at + 15) & ~uint64_t(15);
    *why = "a clip's payload is larger than its size field holds";
    // A clip spanning 1,048,560 bytes is 65535 units and fits; 16 more bytes do not.
    if ((m_at - start) / 16 > kMaxPayload16) return false;
    if (m_apply) c->payloadSize16 = uint16_t((m_at - start) / 16);
    *at = m_at;
    return true;
}

}  // namespace

// The name block is held by the loader itself; the headers and payload are held through the
// entry's words and freed by ReleaseBlock and the release events.
frAnimSetLoader::~frAnimSetLoader() {
    MemFree(m_nameBlock);
    m_nameBlock = nullptr;
}

bool frAnimSetLoader::TakeChunk(uint32_t size, uint32_t block) {
    const uint32_t n = m_entry->ClipCount();
    // A set without clips answers true and allocates nothing; ReadChunk then skips its bytes.
    if (n == 0) return true;  // reads nothing
    if (block >= kBlockCount) return false;
    if (!m_started) {
        // The entry's address words come from the file: only this load's
        // blocks may stand there.
        m_started = true;
        m_entry->headers = Ptr32<uint8_t>::Null();
        m_entry->payload = Ptr32<uint8_t>::Null();
    }
    ReleaseBlock(block);  // a block taken twice keeps only the later one
    m_lastTaken = block;
    // Clearing both flags makes a retaken block fail finalisation until it has been read again.
    m_failed[block] = false;
    m_read[block] = false;
    uint8_t* p = nullptr;
    if (block == kBlockHeaders) {
        // A block too short for the clip records is not taken: the set is
        // refused at its finalisation, and the unload, which walks the
        // records, finds no header area.
        m_headersShort = size < uint64_t(n - 1) * Animation::kStride + Animation::kSize;
        if (m_headersShort) {
            m_failed[block] = true;
            return false;
        }
        // The name-id area sits in front of the headers in the same allocation; the total is
        // computed in 64 bits, and past the limit p stays null and is reported as out of memory.
        const uint64_t total = uint64_t(m_entry->NameBytes()) + size;
        if (total <= 0xFFFFFFF0u) p = AllocBlock(uint32_t(total));
        if (p) {
            // Only the id area is zeroed; the header bytes come from the read.
            std::memset(p, 0, m_entry->NameBytes());
            m_entry->headers = Ptr32<uint8_t>::Make(p);
        }
    } else {
        p = AllocBlock(size);
        if (p && block == kBlockNames) m_nameBlock = p;
        if (p && block == kBlockPayload) m_entry->payload = Ptr32<uint8_t>::Make(p);
    }
    if (!p) {
        m_failed[block] = true;
        frAnimError(TempFormat("Out of memory for a %u-byte animation set block %u", size, block), __FILE__, __LINE__,
                    "frAnimSetLoader::TakeChunk");
        return false;
    }
    m_size[block] = size;
    return true;
}

bool frAnimSetLoader::ReadChunk(fAsyncFile* file, uint32_t size, uint32_t block) {
    uint8_t* to = nullptr;
    // Reads go only into a block that was taken, did not fail, and has the size TakeChunk
    // recorded.
    if (m_entry->ClipCount() != 0 && block < kBlockCount && !m_failed[block] && m_size[block] == size) {
        // Headers are read in after the name-id area, matching the layout TakeChunk made.
        if (block == kBlockHeaders && m_entry->headers) to = m_entry->headers.Get() + m_entry->NameBytes();
        if (block == kBlockNames) to = m_nameBlock;
        if (block == kBlockPayload) to = m_entry->payload.Get();
    }
    if (!to) {
        // Nothing to read into: the next stream's chunk starts past these bytes.
        if (size) file->Seek(size, 1);
        return false;
    }
    // m_read gates finalisation: a block whose read failed is refused there.
    m_read[block] = size == 0 || file->Read(to, size);
    return m_read[block];
}

void frAnimSetLoader::Reserved() {
    // Frees the block taken last, whether or not its allocation succeeded.
    if (m_lastTaken < kBlockCount) ReleaseBlock(m_lastTaken);
}

void frAnimSetLoader::ReleaseBlock(uint32_t block) {
    // The headers and payload are found through the entry's words, the name block through the
    // loader's own pointer.
    if (block == kBlockHeaders && m_entry->headers) {
        MemFree(m_entry->headers.Get());
        m_entry->headers = Ptr32<uint8_t>::Null();
    } else if (block == kBlockNames) {
        MemFree(m_nameBlock);
        m_nameBlock = nullptr;
    } else if (block == kBlockPayload && m_entry->payload) {
        MemFree(m_entry->payload.Get());
        m_entry->payload = Ptr32<uint8_t>::Null();
    }
    // Resetting the size keeps a stale size from matching a later read.
    if (block < kBlockCount) m_size[block] = 0;
}

// Same path with no publication table, so the headers step publishes nothing.
void frAnimSetLoader::FinaliseWithoutEntries(uint32_t block) { FinaliseRequest(block, nullptr, 0); }

void frAnimSetLoader::FinaliseRequest(uint32_t block, fResEntryRecord* entries, uint32_t count) {
    const uint32_t n = m_entry->ClipCount();
    // Nothing was taken for a set without clips, so there is nothing to finalise.
    if (n == 0) return;
    switch (block) {
        case kBlockHeaders:
            // Refuse returns void, so return Refuse(...) reports and ends the case in one step.
            if (m_headersShort) return Refuse("its header block does not hold its clip records");
            if (!m_entry->headers || !m_read[kBlockHeaders]) return Refuse("its clip records were not read");
            for (uint32_t i = 0; i < n; ++i) {
                // Bit 4 and the runtime words belong to this load.
                Animation* c = m_entry->Clip(i);
                c->flags &= ~kAnimClipLaidOut;
                c->matchSkeleton = Ptr32<frSkeletonData>::Null();
                c->matchGeneration = 0;
                c->boneSetWord = 0;
            }
            if (!entries) return;  // nothing to publish
            // Publication needs exactly one record per clip: 4 clips with 3 records are refused.
            if (count != n) return Refuse("its publication table does not have one entry per clip");
            Publish(entries, count);
            return;
        case kBlockNames:
            // After a refusal the names are not interned, but the name block is freed in every
            // case.
            if (!m_refused) InternNames();
            ReleaseBlock(kBlockNames);
            return;
        case kBlockPayload:
            // LayOut refuses unless the names were interned, so a missing name step blocks the
            // layout.
            if (!m_refused) LayOut();
            return;
        default:
            return;
    }
}

void frAnimSetLoader::Publish(fResEntryRecord* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        Animation* c = m_entry->Clip(i);
        // The first four bytes of each entry record are copied into its clip, and the record is
        // marked as belonging to that clip.
        std::memcpy(&c->entryWord, &entries[i], 4);
        fRes::MarkBlockEntry(&entries[i], c);
    }
    // Kept so that Refuse can withdraw these links later.
    m_published = entries;
    m_publishedCount = count;
}

void frAnimSetLoader::InternNames() {
    const uint32_t names = m_entry->NameCount();
    const uint32_t size = m_size[kBlockNames];
    if (!m_nameBlock || !m_read[kBlockNames] || !m_entry->headers) return Refuse("its name block was not read");
    // Every hash and text must lie inside the block before any is interned.
    if (uint64_t(names) * 4 > size) return Refuse("its name block does not hold its hashes");
    uint32_t at = names * 4;
    for (uint32_t i = 0; i < names; ++i) {
        // memchr is bounded by the bytes left, so a text with no terminator inside the block
        // refuses the set, and at never passes size.
        const void* end = std::memchr(m_nameBlock + at, 0, size - at);
        if (!end) return Refuse("its name block does not hold its texts");
        at = uint32_t(static_cast<const uint8_t*>(end) - m_nameBlock) + 1;
    }
    fNameTable* table = fName::GetTable();
    uint16_t* ids = m_entry->Names();
    const char* text = reinterpret_cast<const char*>(m_nameBlock + names * 4);
    for (uint32_t i = 0; i < names; ++i) {
        uint32_t hash;
        std::memcpy(&hash, m_nameBlock + i * 4, 4);
        // Each call takes the table's own lock.
        ids[i] = table ? table->Intern(text, hash, false) : 0;
        text += std::strlen(text) + 1;
    }
    // LayOut checks this flag, so the names must be finalised before the payload.
    m_namesDone = true;
}

void frAnimSetLoader::LayOut() {
    const uint32_t n = m_entry->ClipCount();
    if (!m_namesDone) return Refuse("its names were not interned");
    if (!m_entry->payload || !m_read[kBlockPayload]) return Refuse("its payload was not read");
    uint8_t* base = m_entry->payload.Get();
    // Pass 0 checks every clip without writing; pass 1 writes only after every clip has passed
    // pass 0.
    for (int pass = 0; pass < 2; ++pass) {
        ClipWalk walk(base, m_size[kBlockPayload], m_entry->Names(), m_entry->NameCount(), pass == 1);
        uint64_t at = 0;
        // Each pass uses a fresh walk that restarts at offset 0 and visits the clips in index
        // order.
        for (uint32_t i = 0; i < n; ++i) {
            const char* why = "";
            if (!walk.Walk(m_entry->Clip(i), &at, &why)) return Refuse(why);
        }
    }
    // Clips are marked laid out only after both passes succeed for every clip.
    for (uint32_t i = 0; i < n; ++i) m_entry->Clip(i)->flags |= kAnimClipLaidOut;
}

void frAnimSetLoader::Refuse(const char* why) {
    // Only the first refusal is reported and withdraws the published links.
    if (m_refused) return;
    m_refused = true;
    frAnimError(TempFormat("Animation set refused: %s", why), __FILE__, __LINE__, "frAnimSetLoader::Refuse");
    // Clears each published link's value and present bit, then forgets the table.
    for (uint32_t i = 0; i < m_publishedCount; ++i)
        if (fResLink* link = m_published[i].link.Get()) {
            link->value = 0;
            link->part &= ~fResLink::kPresentBit;
        }
    m_published = nullptr;
    m_publishedCount = 0;
}

void frAnimSetLoader::ReleaseChunk(uint32_t code) {
    if (m_entry->ClipCount() == 0) return;
    // The payload goes before the headers, since ReleasePayload walks the clip records inside the
    // headers allocation.
    if (code == kEventPayload) ReleasePayload();
    if (code == kEventHeaders) ReleaseHeaders();
    // The name block's id doubles as its event code.
    if (code == kBlockNames) ReleaseBlock(kBlockNames);
}

void frAnimSetLoader::ReleasePayload() {
    const uint32_t n = m_entry->ClipCount();
    frAnimDeferredFree* scheduler = frAnimDeferredFree::Get();
    // Without headers no clip can be visited, so only the payload is freed.
    for (uint32_t i = 0; m_entry->headers && i < n; ++i) {
        Animation* c = m_entry->Clip(i);
        if (!c->IsLaidOut()) continue;
        c->flags &= ~kAnimClipLaidOut;
        // A compressed clip hands its track blocks to the deferred-free scheduler before the
        // payload holding them is freed.
        if (c->IsCompressed() && c->compressed && scheduler) scheduler->DropClipBlocks(c->compressed.Get());
    }
    ReleaseBlock(kBlockPayload);
}

void frAnimSetLoader::ReleaseHeaders() {
    const uint32_t n = m_entry->ClipCount();
    if (m_entry->headers) {
        // Each clip is released from bone sets, then each interned id gives up its name reference,
        // before the id area is freed together with the headers.
        for (uint32_t i = 0; i < n; ++i) frAnimBoneSet::ReleaseClip(m_entry->Clip(i));
        uint16_t* ids = m_entry->Names();
        for (uint32_t i = 0; i < m_entry->NameCount(); ++i) fName(ids[i]).Release();
    }
    ReleaseBlock(kBlockHeaders);
    // Only an unload that skipped event 2 finds the payload still here.
    ReleaseBlock(kBlockPayload);
}
