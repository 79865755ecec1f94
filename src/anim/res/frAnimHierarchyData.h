// frAnimHierarchyDataLoader: loads a blend hierarchy ("hier").
//
// Block 1 (kept, owned by the entry): nA A records of 12 bytes, nB B records
// of 20 bytes, for every B record with a non-zero count k an array of k u32
// values (in B order), nC C records of 8 bytes, then the rest. Block 0
// (temporary): NUL-terminated names, one per A record, then one per B record
// whose named flag is non-zero.
//
// Tables that do not fit block 1, or names that do not end inside block 0,
// refuse the data with an error report before any name is interned: block 1
// is freed and the entry keeps its counts with null table slots.
#pragma once
#include "anim/res/frAnimBlendData.h"
#include "anim/res/frAnimBlockPairLoader.h"

class frAnimHierarchyDataLoader : public frAnimBlockPairLoader {
public:
    explicit frAnimHierarchyDataLoader(frAnimHierarchyEntry* entry) : m_entry(entry) {}

    // The bytes the entry holds: the entry and its block 1.
    static uint32_t MemoryUse(const frAnimHierarchyEntry* entry);

protected:
    // 0 marks the entry loading; 1 lays block 1 out, interns the names and
    // frees block 0.
    void Finalise(uint32_t blockId) override;
    // 1 releases the A names and frees block 1.
    void OnEvent(uint32_t code) override;
    [[noreturn]] void UnknownBlock() override;

private:
    bool Check() const;
    void LayOut();

    frAnimHierarchyEntry* m_entry;
};
