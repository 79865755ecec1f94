// The module-wide set of skinned vertex formats: one record per (format
// word, base stream format), shared by every mesh of every loaded model.
// Records stay until Clear, at module shutdown.
#pragma once
#include <cstdint>
#include "core/cont/fArray.h"
#include "core/cont/fTreeMap.h"

struct frSkinVertexFormat;
class f3dVertexStreamFormat;
class f3dVertexStreamFormatRegistry;

class frSkinVertexFormatCache {
public:
    explicit frSkinVertexFormatCache(f3dVertexStreamFormatRegistry* registry) : m_registry(registry) {}
    ~frSkinVertexFormatCache() { Clear(); }
    frSkinVertexFormatCache(const frSkinVertexFormatCache&) = delete;
    frSkinVertexFormatCache& operator=(const frSkinVertexFormatCache&) = delete;

    // The record for the pair, made on the first request; null (reported)
    // when it cannot be made.
    frSkinVertexFormat* FindOrCreate(f3dVertexStreamFormat* base, uint32_t formatWord);
    // The record with this sequence number, or null.
    frSkinVertexFormat* At(uint32_t sequence) const;
    uint32_t Count() const { return m_records.Count(); }
    // Destroys every record, releasing its formats.
    void Clear();

private:
    struct Key {
        uint32_t word;
        uintptr_t base;
        bool operator<(const Key& o) const { return word != o.word ? word < o.word : base < o.base; }
    };
    f3dVertexStreamFormatRegistry* m_registry;
    fTreeMap<Key, frSkinVertexFormat*> m_map;
    fArray<frSkinVertexFormat*> m_records;  // in creation order
};
