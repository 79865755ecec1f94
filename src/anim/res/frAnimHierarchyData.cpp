/*
 * Turns block 1 of a blend hierarchy into the entry's A, B and C tables, and block 0 into interned
 * names. Finalise(0) clears the table slots and sets kLoading. Finalise(1) first runs Check, which
 * measures every table and name against the real block sizes without writing. Only then does it
 * run LayOut, which takes block 1, points the entry's slots into it and writes interned ids into
 * the name fields. OnEvent(1) undoes a layout. Block 0 is freed at the end of every Finalise(1).
 */
#include "anim/res/frAnimHierarchyData.h"

#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimBlendBytes.h"
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"

using namespace frAnimBlend;

uint32_t frAnimHierarchyDataLoader::MemoryUse(const frAnimHierarchyEntry* entry) {
    // aRecords is the start of block 1, so this is the entry plus the whole block allocation.
    return (uint32_t)sizeof(frAnimHierarchyEntry) + MemBlockSize(entry->aRecords.Get());
}

void frAnimHierarchyDataLoader::UnknownBlock() {
    frAnimFatal("frAnimHierarchyDataLoader::FinaliseRequest encountered unknown _blockID", "frAnimHierarchyData", 311,
                "frAnimHierarchyDataLoader::FinaliseRequest");
}

bool frAnimHierarchyDataLoader::Check() const {
    const uint8_t* b1 = Block(1);
    // Offsets are measured against block 1's real size, and c.ok is checked before any record the
    // cursor has covered is read.
    BlockCursor c{0, Size(1)};
    c.Take(m_entry->aCount, kARecordSize);
    const uint64_t bAt = c.Take(m_entry->bCount, kBRecordSize);
    if (!c.ok) return false;
    uint64_t named = 0;
    // The B records themselves were already shown to fit, so reading each one's count stays in the
    // block; each count adds k four-byte values, and the loop stops at the first overflow.
    for (uint32_t i = 0; i < m_entry->bCount && c.ok; ++i) {
        const uint8_t* rec = b1 + bAt + (uint64_t)i * kBRecordSize;
        c.Take(Get32(rec, kBCount), 4);
        // Counts the B records that bring a name: 3 A records plus B records flagged 1, 0, 1 need
        // 5 names in block 0.
        named += Get16(rec, kBNamed) != 0;
    }
    c.Take(m_entry->cCount, kCRecordSize);
    if (!c.ok) return false;
    // Every name, terminator included, inside block 0.
    const uint8_t* b0 = Block(0);
    const uint32_t size0 = Size(0);
    uint64_t at = 0;
    for (uint64_t n = (uint64_t)m_entry->aCount + named; n > 0; --n) {
        // The terminator is confirmed inside block 0 before strlen runs, so strlen stops within
        // the block.
        if (!StringFits(b0, size0, at)) return false;
        at += std::strlen(reinterpret_cast<const char*>(b0 + at)) + 1;
    }
    return true;
}

void frAnimHierarchyDataLoader::LayOut() {
    // From here block 1 belongs to the entry, and a later ReleaseBlock(1) no longer frees it.
    uint8_t* b1 = GiveAwayBlock(1);
    frAnimHierarchyEntry* e = m_entry;
    uint8_t* at = b1;
    e->aRecords = Ptr32<uint8_t>::Make(at);
    uint8_t* a = at;
    // The walk repeats Check's order exactly, so every pointer lands on an area Check measured.
    at += (uint64_t)e->aCount * kARecordSize;
    e->bRecords = Ptr32<uint8_t>::Make(at);
    uint8_t* b = at;
    at += (uint64_t)e->bCount * kBRecordSize;
    for (uint32_t i = 0; i < e->bCount; ++i) {
        uint8_t* rec = b + (uint64_t)i * kBRecordSize;
        const uint32_t k = Get32(rec, kBCount);
        // A B record with count 0 takes no space and its values slot is left as read.
        if (k == 0) continue;
        PutSlot(rec, kBValues, at);
        at += (uint64_t)k * 4;
    }
    e->cRecords = Ptr32<uint8_t>::Make(at);
    at += (uint64_t)e->cCount * kCRecordSize;
    e->rest = Ptr32<uint8_t>::Make(at);

    // Names are consumed in the order Check counted them: all A names, then one per named B
    // record.
    const uint8_t* name = Block(0);
    for (uint32_t i = 0; i < e->aCount; ++i) {
        Put16(a + (uint64_t)i * kARecordSize, kAName, Intern(name));
        name += std::strlen(reinterpret_cast<const char*>(name)) + 1;
    }
    for (uint32_t i = 0; i < e->bCount; ++i) {
        uint8_t* rec = b + (uint64_t)i * kBRecordSize;
        if (Get16(rec, kBNamed) == 0) continue;
        Put16(rec, kBName, Intern(name));
        name += std::strlen(reinterpret_cast<const char*>(name)) + 1;
    }
}

void frAnimHierarchyDataLoader::Finalise(uint32_t blockId) {
    frAnimHierarchyEntry* e = m_entry;
    // A repeated block stream first undoes the earlier layout, so its names are released and its
    // block freed before the slots are reset.
    if (m_laidOut) {
        OnEvent(1);
        m_laidOut = false;
    }
    if (blockId == 0) {
        // The slots are set by this load alone; until block 1 is laid out
        // they are null, which unloading skips.
        e->aRecords = e->bRecords = e->cRecords = e->rest = Ptr32<uint8_t>::Null();
        e->flags |= frAnimHierarchyEntry::kLoading;
        return;
    }
    // Reset here too, so a refused or unallocated block 1 leaves null slots rather than stale
    // ones.
    e->aRecords = e->bRecords = e->cRecords = e->rest = Ptr32<uint8_t>::Null();
    if (Block(1)) {
        if (Check()) {
            LayOut();
            m_laidOut = true;
        } else {
            frAnimError("Blend hierarchy refused: its tables or names do not fit their blocks", __FILE__, __LINE__,
                        "frAnimHierarchyDataLoader::FinaliseRequest");
            ReleaseBlock(1);
        }
    }
    // Block 0 only feeds interning, so it is freed whether block 1 was laid out, refused or
    // absent.
    ReleaseBlock(0);
    e->flags &= ~frAnimHierarchyEntry::kLoading;
}

void frAnimHierarchyDataLoader::OnEvent(uint32_t code) {
    frAnimHierarchyEntry* e = m_entry;
    // Only event 1 frees anything, and only while a layout exists; a second call finds null slots
    // and does nothing.
    if (code != 1 || e->aRecords.IsNull()) return;
    uint8_t* a = e->aRecords.Get();
    for (uint32_t i = 0; i < e->aCount; ++i) {
        uint8_t* rec = a + (uint64_t)i * kARecordSize;
        ReleaseName(Get16(rec, kAName));
        Put16(rec, kAName, 0);
    }
    // The B names keep their references.
    MemFree(a);
    e->aRecords = e->bRecords = e->cRecords = e->rest = Ptr32<uint8_t>::Null();
}
