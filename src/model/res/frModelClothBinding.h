// The module's table of cloth bindings: one record per vertex declaration
// that cloth meshes draw with, holding a reference on it and the number of
// records the table held before it. Records stay until Clear, at module
// shutdown.
#pragma once
#include <cstdint>
#include "core/cont/fArray.h"
#include "core/cont/fTreeMap.h"

class f3dVertexStreamFormat;

struct frModelClothBinding {
    f3dVertexStreamFormat* declaration = nullptr;
    uint32_t sequence = 0;
};

class frModelClothBindingTable {
public:
    frModelClothBindingTable() = default;
    ~frModelClothBindingTable() { Clear(); }
    frModelClothBindingTable(const frModelClothBindingTable&) = delete;
    frModelClothBindingTable& operator=(const frModelClothBindingTable&) = delete;

    // The declaration's record, made (with one added reference) on the first
    // request; null when memory runs out.
    frModelClothBinding* FindOrCreate(f3dVertexStreamFormat* declaration);
    frModelClothBinding* At(uint32_t sequence) const;
    uint32_t Count() const { return m_records.Count(); }
    // Frees every record, releasing its declaration.
    void Clear();

private:
    fTreeMap<uintptr_t, frModelClothBinding*> m_map;
    fArray<frModelClothBinding*> m_records;  // in creation order
};
