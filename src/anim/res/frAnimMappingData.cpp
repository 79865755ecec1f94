/*
 * Turns a hierarchy mapping's two blocks into a loaded entry in two steps over block 1. Plan
 * computes every table offset against block 1's size: P, Q, R, R sub-records, R items, S, S
 * sub-records and T, in that order. It then checks that every string offset the records hold, plus
 * offset 0 for the mapping's own name, ends inside block 0. Apply takes block 1, points the
 * entry's table slots and each record's sub-record and item slots into it, and replaces each
 * string offset with an interned name. Finalise orders these steps, and OnEvent(1) undoes them.
 */
#include "anim/res/frAnimMappingData.h"

#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimBlendBytes.h"
#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"

using namespace frAnimBlend;

// Offsets of the tables inside block 1.
struct frAnimMappingDataLoader::Layout {
    // Byte offsets from the start of block 1; t also marks the end of the S sub-records, which is
    // how Plan recovers their count.
    uint64_t p, q, r, rSubs, rItems, s, sSubs, t;
};

namespace {

// Visits every record of a table of sub-records: f(record).
template <class F>
void EachRecord(uint8_t* base, uint64_t at, uint32_t count, uint32_t size, F f) {
    // The offset widens to 64 bits before the multiply, so count times size cannot wrap.
    for (uint32_t i = 0; i < count; ++i) f(base + at + (uint64_t)i * size);
}

// Sums each record's u16 sub-record count; the records must already be known to fit the block. R
// counts 2, 0, 3 give 5 sub-records.
uint64_t SubCount(const uint8_t* b1, uint64_t at, uint32_t count, uint32_t size) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < count; ++i) n += Get16(b1 + at + (uint64_t)i * size, kSubCount);
    return n;
}

}  // namespace

uint32_t frAnimMappingDataLoader::MemoryUse(const frAnimMappingEntry* entry) {
    // block is the start of block 1, so the usage is the entry plus that whole allocation.
    return (uint32_t)sizeof(frAnimMappingEntry) + MemBlockSize(entry->block.Get());
}

void frAnimMappingDataLoader::UnknownBlock() {
    frAnimFatal("frAnimMappingDataLoader::FinaliseRequest encountered unknown _blockID", "frAnimMappingData", 329,
                "frAnimMappingDataLoader::FinaliseRequest");
}

bool frAnimMappingDataLoader::Plan(Layout* l) const {
    const frAnimMappingEntry* e = m_entry;
    uint8_t* b1 = Block(1);
    BlockCursor c{0, Size(1)};
    l->p = c.Take(e->pCount, kPRecordSize);
    l->q = c.Take(e->qCount, kQRecordSize);
    l->r = c.Take(e->rCount, kRRecordSize);
    if (!c.ok) return false;
    // The R records are read only after c.ok confirmed that they fit.
    const uint64_t rSubCount = SubCount(b1, l->r, e->rCount, kRRecordSize);
    l->rSubs = c.Take(rSubCount, kRSubRecordSize);
    if (!c.ok) return false;
    uint64_t items = 0;
    // An item exists only for a sub-record whose item word is non-zero: words 0, 7, 1 make two
    // items.
    for (uint64_t i = 0; i < rSubCount; ++i) items += Get32(b1 + l->rSubs + i * kRSubRecordSize, kRItemSlot) != 0;
    l->rItems = c.Take(items, kRItemSize);
    l->s = c.Take(e->sCount, kSRecordSize);
    if (!c.ok) return false;
    // The S sub-record total is not stored; Plan later derives it from the gap between sSubs and
    // t.
    l->sSubs = c.Take(SubCount(b1, l->s, e->sCount, kSRecordSize), kSSubRecordSize);
    l->t = c.Take(e->tCount, kTRecordSize);
    if (!c.ok) return false;

    // Every string the records name, terminator included, inside block 0.
    const uint8_t* b0 = Block(0);
    const uint32_t size0 = Size(0);
    // Offset 0 holds the mapping's own name, which Apply interns as e->name.
    bool ok = StringFits(b0, size0, 0);
    // Once any string fails, ok stays false; the && keeps later checks from resetting it.
    auto fits = [&](const uint8_t* rec, const NameField& f) { ok = ok && StringFits(b0, size0, Get32(rec, f.offset)); };
    EachRecord(b1, l->q, e->qCount, kQRecordSize, [&](uint8_t* rec) {
        fits(rec, kQNames[0]);
        fits(rec, kQNames[1]);
        // The third Q name is checked only when the optional word is non-zero, the same test Apply
        // and OnEvent use.
        if (Get32(rec, kQOptional)) fits(rec, kQNames[2]);
    });
    EachRecord(b1, l->p, e->pCount, kPRecordSize, [&](uint8_t* rec) {
        for (const NameField& f : kPNames) fits(rec, f);
    });
    EachRecord(b1, l->r, e->rCount, kRRecordSize, [&](uint8_t* rec) { fits(rec, kRName); });
    EachRecord(b1, l->rSubs, (uint32_t)rSubCount, kRSubRecordSize, [&](uint8_t* rec) {
        for (const NameField& f : kRSubNames) fits(rec, f);
    });
    EachRecord(b1, l->s, e->sCount, kSRecordSize, [&](uint8_t* rec) { fits(rec, kSName); });
    // The S sub-record total is the gap divided by kSSubRecordSize: 60 bytes at 20 bytes each make
    // 3.
    EachRecord(b1, l->sSubs, (uint32_t)((l->t - l->sSubs) / kSSubRecordSize), kSSubRecordSize,
               [&](uint8_t* rec) { fits(rec, kSSubName); });
    EachRecord(b1, l->t, e->tCount, kTRecordSize, [&](uint8_t* rec) {
        fits(rec, kTNames[0]);
        if (Get16(rec, kTNamed)) fits(rec, kTNames[1]);
    });
    return ok;
}

void frAnimMappingDataLoader::Apply(const Layout& l) {
    frAnimMappingEntry* e = m_entry;
    // Block 1 moves to the entry before any name is interned, and Plan has already bounded every
    // access below.
    uint8_t* b1 = GiveAwayBlock(1);
    const uint8_t* b0 = Block(0);
    // A table with count 0 gets a null slot even though its offset is valid.
    auto table = [b1](uint32_t count, uint64_t at) { return Ptr32<uint8_t>::Make(count ? b1 + at : nullptr); };
    e->block = Ptr32<uint8_t>::Make(b1);
    e->pRecords = table(e->pCount, l.p);
    e->qRecords = table(e->qCount, l.q);
    e->rRecords = table(e->rCount, l.r);
    e->sRecords = table(e->sCount, l.s);
    e->tRecords = table(e->tCount, l.t);

    // Sub-record and item slots.
    uint8_t* sub = b1 + l.rSubs;
    uint8_t* item = b1 + l.rItems;
    // Sub-records are handed out in R order, one contiguous run per record, matching the order
    // Plan summed them. Items advance only for sub-records with a non-zero item word, the same
    // test Plan counted.
    EachRecord(b1, l.r, e->rCount, kRRecordSize, [&](uint8_t* rec) {
        const uint16_t n = Get16(rec, kSubCount);
        if (n == 0) return;
        PutSlot(rec, kSubSlot, sub);
        for (uint16_t i = 0; i < n; ++i, sub += kRSubRecordSize) {
            if (Get32(sub, kRItemSlot) == 0) continue;
            PutSlot(sub, kRItemSlot, item);
            item += kRItemSize;
        }
    });
    // S records receive their runs the same way, without items.
    sub = b1 + l.sSubs;
    EachRecord(b1, l.s, e->sCount, kSRecordSize, [&](uint8_t* rec) {
        const uint16_t n = Get16(rec, kSubCount);
        if (n == 0) return;
        PutSlot(rec, kSubSlot, sub);
        sub += (uint64_t)n * kSSubRecordSize;
    });

    // Names, in table order: the mapping, Q, P, R with their sub-records,
    // S with theirs, T.
    auto name = [b0](uint8_t* rec, const NameField& f) { Put16(rec, f.name, Intern(b0 + Get32(rec, f.offset))); };
    // The mapping's own name is the string at offset 0 of block 0.
    e->name = Intern(b0);
    EachRecord(b1, l.q, e->qCount, kQRecordSize, [&](uint8_t* rec) {
        name(rec, kQNames[0]);
        name(rec, kQNames[1]);
        if (Get32(rec, kQOptional)) name(rec, kQNames[2]);
    });
    EachRecord(b1, l.p, e->pCount, kPRecordSize, [&](uint8_t* rec) {
        for (const NameField& f : kPNames) name(rec, f);
    });
    EachRecord(b1, l.r, e->rCount, kRRecordSize, [&](uint8_t* rec) {
        name(rec, kRName);
        const uint16_t n = Get16(rec, kSubCount);
        // The sub-record address is read back from the slot the R pass above wrote.
        uint8_t* subs = n ? Ptr32<uint8_t>::FromOffset(Get32(rec, kSubSlot)).Get() : nullptr;
        for (uint16_t i = 0; i < n; ++i)
            for (const NameField& f : kRSubNames) name(subs + (uint64_t)i * kRSubRecordSize, f);
    });
    EachRecord(b1, l.s, e->sCount, kSRecordSize, [&](uint8_t* rec) {
        name(rec, kSName);
        const uint16_t n = Get16(rec, kSubCount);
        uint8_t* subs = n ? Ptr32<uint8_t>::FromOffset(Get32(rec, kSubSlot)).Get() : nullptr;
        for (uint16_t i = 0; i < n; ++i) name(subs + (uint64_t)i * kSSubRecordSize, kSSubName);
    });
    EachRecord(b1, l.t, e->tCount, kTRecordSize, [&](uint8_t* rec) {
        name(rec, kTNames[0]);
        if (Get16(rec, kTNamed)) name(rec, kTNames[1]);
    });
    // kLoaded is set only after every name has been interned.
    e->flags |= frAnimMappingEntry::kLoaded;
}

void frAnimMappingDataLoader::Finalise(uint32_t blockId) {
    frAnimMappingEntry* e = m_entry;
    // A repeated block stream first undoes the earlier layout, releasing its names and freeing its
    // block.
    if (m_laidOut) {
        OnEvent(1);
        m_laidOut = false;
    }
    // The slots are set by this load alone; until block 1 is laid out they
    // are null, which unloading skips.
    e->block = e->pRecords = e->qRecords = e->rRecords = e->sRecords = e->tRecords = Ptr32<uint8_t>::Null();
    if (blockId == 0) {
        e->flags |= frAnimMappingEntry::kLoading;
        return;
    }
    // An unallocated or refused block 1 leaves the entry's slots null.
    if (Block(1)) {
        Layout l;
        if (Plan(&l)) {
            Apply(l);
            m_laidOut = true;
        } else {
            frAnimError("Hierarchy mapping refused: its tables or strings do not fit their blocks", __FILE__,
                        __LINE__, "frAnimMappingDataLoader::FinaliseRequest");
            ReleaseBlock(1);
        }
    }
    // Block 0 is freed whether the data was applied, refused or absent, and kLoading is cleared
    // after it.
    ReleaseBlock(0);
    e->flags &= ~frAnimMappingEntry::kLoading;
}

void frAnimMappingDataLoader::OnEvent(uint32_t code) {
    frAnimMappingEntry* e = m_entry;
    if (code == 0) {
        // kLoading still set means Finalise(1) never ran, so block 0 may still be held and is
        // freed here.
        if (e->flags & frAnimMappingEntry::kLoading) {
            ReleaseBlock(0);
            e->flags &= ~frAnimMappingEntry::kLoading;
        }
        return;
    }
    // Other codes, and an entry without a laid-out block 1, are ignored, so a second event 1 does
    // nothing.
    if (code != 1 || e->block.IsNull()) return;
    // Releases the interned name in a field and zeroes the field.
    auto clear = [](uint8_t* rec, uint32_t at) {
        ReleaseName(Get16(rec, at));
        Put16(rec, at, 0);
    };
    ReleaseName(e->name);
    e->name = 0;
    // Uses the same order and the same optional test as Apply, so each Q name Apply interned is
    // released.
    EachRecord(e->qRecords.Get(), 0, e->qCount, kQRecordSize, [&](uint8_t* rec) {
        clear(rec, kQNames[0].name);
        clear(rec, kQNames[1].name);
        if (Get32(rec, kQOptional)) clear(rec, kQNames[2].name);
    });
    EachRecord(e->pRecords.Get(), 0, e->pCount, kPRecordSize, [&](uint8_t* rec) {
        for (const NameField& f : kPNames) clear(rec, f.name);
    });
    EachRecord(e->rRecords.Get(), 0, e->rCount, kRRecordSize, [&](uint8_t* rec) {
        clear(rec, kRName.name);
        const uint16_t n = Get16(rec, kSubCount);
        // Sub-record addresses come from the slots Apply wrote into the R records.
        uint8_t* subs = n ? Ptr32<uint8_t>::FromOffset(Get32(rec, kSubSlot)).Get() : nullptr;
        // The sub-record names are released and left as they are.
        for (uint16_t i = 0; i < n; ++i)
            for (const NameField& f : kRSubNames) ReleaseName(Get16(subs + (uint64_t)i * kRSubRecordSize, f.name));
    });
    EachRecord(e->sRecords.Get(), 0, e->sCount, kSRecordSize, [&](uint8_t* rec) {
        clear(rec, kSName.name);
        const uint16_t n = Get16(rec, kSubCount);
        uint8_t* subs = n ? Ptr32<uint8_t>::FromOffset(Get32(rec, kSubSlot)).Get() : nullptr;
        for (uint16_t i = 0; i < n; ++i) clear(subs + (uint64_t)i * kSSubRecordSize, kSSubName.name);
    });
    // The T names keep their references.
    MemFree(e->block.Get());
    e->block = e->pRecords = e->qRecords = e->rRecords = e->sRecords = e->tRecords = Ptr32<uint8_t>::Null();
}
