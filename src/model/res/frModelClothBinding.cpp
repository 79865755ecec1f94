/*
 * Keeps one binding per declaration pointer. FindOrCreate looks the pointer up in the map, and on
 * a miss appends a record whose sequence is the record count before it, so a sequence is also its
 * array index and At reads it directly. Clear releases each held declaration and frees every
 * record.
 */
#include "model/res/frModelClothBinding.h"

#include <new>

#include "render/f3d/f3dVertexStreamFormat.h"

frModelClothBinding* frModelClothBindingTable::FindOrCreate(f3dVertexStreamFormat* declaration) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(declaration);
    auto it = m_map.Find(key);
    if (it != m_map.End()) return it->value;
    auto* b = new (std::nothrow) frModelClothBinding{declaration, m_records.Count()};
    if (!b) return nullptr;
    if (!m_records.PushBack(b)) {
        delete b;
        return nullptr;
    }
    if (m_map.Insert(key, b).first == m_map.End()) {
        m_records.PopBack();
        delete b;
        return nullptr;
    }
    // The reference is added only after both containers took the record, so a failed push or
    // insert leaves no reference to undo.
    if (declaration) declaration->AddRef();
    return b;
}

frModelClothBinding* frModelClothBindingTable::At(uint32_t sequence) const {
    return sequence < m_records.Count() ? m_records[sequence] : nullptr;
}

void frModelClothBindingTable::Clear() {
    m_map.Clear();
    for (frModelClothBinding* b : m_records) {
        if (b->declaration) b->declaration->Release();
        delete b;
    }
    m_records.Clear();
}
