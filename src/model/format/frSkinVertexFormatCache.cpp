/*
 * Keeps one frSkinVertexFormat per pair of format word and base format pointer. FindOrCreate looks
 * the pair up in the tree map; if it is absent, it creates the record, appends it to the
 * creation-ordered array and indexes it in the map, so At can return records by position. Clear
 * empties the map, then destroys each record.
 */
#include "model/format/frSkinVertexFormatCache.h"
#include "model/format/frSkinVertexFormat.h"

frSkinVertexFormat* frSkinVertexFormatCache::FindOrCreate(f3dVertexStreamFormat* base, uint32_t word) {
    const Key key{word, reinterpret_cast<uintptr_t>(base)};
    auto it = m_map.Find(key);
    if (it != m_map.End()) return it->value;
    frSkinVertexFormat* f = frSkinVertexFormat::Create(*m_registry, base, word);
    if (!f) return nullptr;
    // The sequence is the record's index in m_records, which is what At looks up.
    f->sequence = m_records.Count();
    if (!m_records.PushBack(f)) {
        frSkinVertexFormat::Destroy(f);
        return nullptr;
    }
    // When the insert fails, the entry just pushed is popped, so the array keeps no record the map
    // lacks.
    if (m_map.Insert(key, f).first == m_map.End()) {
        m_records.PopBack();
        frSkinVertexFormat::Destroy(f);
        return nullptr;
    }
    return f;
}

frSkinVertexFormat* frSkinVertexFormatCache::At(uint32_t sequence) const {
    return sequence < m_records.Count() ? m_records[sequence] : nullptr;
}

void frSkinVertexFormatCache::Clear() {
    m_map.Clear();
    for (frSkinVertexFormat* f : m_records) frSkinVertexFormat::Destroy(f);
    m_records.Clear();
}
