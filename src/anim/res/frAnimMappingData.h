// frAnimMappingDataLoader: loads a hierarchy mapping ("amxml").
//
// Block 1 (kept, owned by the entry once loaded), each table only when its
// count is non-zero: P records (16 bytes); Q (52); R (12), then the
// sub-records of every R record in turn (60 bytes; count the R record's u16
// at 6, slot at 8), then one 16-byte item per sub-record whose u32 at 0x38
// is non-zero (that word becomes the item's slot); S (12), then their
// sub-records (20 bytes; count u16 at 6, slot at 8); T (40) to the end.
// Block 0 (temporary) is a string pool: records hold byte offsets into it
// and get the interned names (frAnimBlend::k*Names).
//
// Tables that do not fit block 1, or strings that do not end inside
// block 0, refuse the data with an error report before any name is
// interned: block 1 is freed and the entry keeps its counts with null table
// slots. The name fields of freshly read records are file data, never
// references: they are overwritten without a release.
#pragma once
#include "anim/res/frAnimBlendData.h"
#include "anim/res/frAnimBlockPairLoader.h"

class frAnimMappingDataLoader : public frAnimBlockPairLoader {
public:
    explicit frAnimMappingDataLoader(frAnimMappingEntry* entry) : m_entry(entry) {}

    static uint32_t MemoryUse(const frAnimMappingEntry* entry);

protected:
    // 0 marks the entry loading; 1 lays block 1 out, interns the names,
    // frees block 0, hands block 1 to the entry and marks it loaded.
    void Finalise(uint32_t blockId) override;
    // 0 ends an interrupted load; 1 releases the names and block 1.
    void OnEvent(uint32_t code) override;
    [[noreturn]] void UnknownBlock() override;

private:
    struct Layout;
    bool Plan(Layout* out) const;
    void Apply(const Layout& l);

    frAnimMappingEntry* m_entry;
};
