// f3dVertexStreamFormat: the layout of the vertices of one stream (stride,
// stream class and elements named by semantic). Formats are shared: the
// registry hands out the existing object, with one more reference, for a
// description equal to one it holds, so a format's identity stands for its
// layout in the vertex-declaration cache.
//
// Semantics are interned names (the process-wide fName table must exist
// while formats do); the semantic "colour" is stored as "color".
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/name/fName.h"
#include "render/f3d/f3dFormat.h"

class f3dObjectTable;
class f3dVertexStreamFormatRegistry;

// What a caller describes an element with.
struct f3dVertexElementDesc {
    uint32_t    format;         // f3dFormat
    const char* semantic;       // "position", "texcoord", "colour"...
    uint8_t     semanticIndex;
};

struct f3dVertexElement {
    uint32_t format;          // f3dFormat
    fName    semantic;
    uint8_t  semanticIndex;
    fName    combinedName;    // the semantic followed by the decimal index: "texcoord1"
};

// Stream classes: 0 and 1 hold per-vertex data, 2 per-instance data.
constexpr uint8_t kf3dStreamClassCount = 3;
constexpr uint8_t kf3dStreamClassInstance = 2;

class f3dVertexStreamFormat {
public:
    f3dVertexStreamFormat(const f3dVertexStreamFormat&) = delete;
    f3dVertexStreamFormat& operator=(const f3dVertexStreamFormat&) = delete;

    void AddRef() { ++m_refs; }
    // Drops one reference; the last one removes the format from its
    // registry and frees it.
    void Release();
    uint16_t GetRefCount() const { return m_refs; }

    uint16_t GetStride() const { return m_stride; }
    uint8_t GetElementCount() const { return m_elementCount; }
    uint8_t GetStreamClass() const { return m_streamClass; }
    const f3dVertexElement& GetElement(uint32_t i) const { return m_elements[i]; }
    // Never reused while the process runs: two formats alive at different
    // times never share an id, even at the same address.
    uint32_t GetId() const { return m_id; }

private:
    friend class f3dVertexStreamFormatRegistry;
    f3dVertexStreamFormat() = default;
    ~f3dVertexStreamFormat();
    void ReleaseNames();

    f3dVertexStreamFormatRegistry* m_registry = nullptr;
    uint32_t m_id = 0;
    uint16_t m_refs = 1;
    uint16_t m_stride = 0;
    uint8_t m_elementCount = 0;
    uint8_t m_streamClass = 0;
    f3dVertexElement* m_elements = nullptr;
};

// The device's list of stream formats.
class f3dVertexStreamFormatRegistry {
public:
    f3dVertexStreamFormatRegistry();   // takes a reference on the name table
    // Formats still referenced outlive the registry, detached from it and
    // with their names dropped.
    ~f3dVertexStreamFormatRegistry();
    f3dVertexStreamFormatRegistry(const f3dVertexStreamFormatRegistry&) = delete;
    f3dVertexStreamFormatRegistry& operator=(const f3dVertexStreamFormatRegistry&) = delete;

    // The format of the elements (stride -1: the sum of the element sizes);
    // an equal existing one with one more reference, else a new one. Null,
    // with a report, for a bad description (no elements or more than 255,
    // a stream class above 2, an empty semantic, a stride below -1 or above
    // 65535, elements whose sizes sum above 65535) or when memory runs out.
    f3dVertexStreamFormat* Create(const f3dVertexElementDesc* elements, uint32_t count, uint8_t streamClass,
                                  int32_t stride);

    uint32_t GetCount() const { return m_formats.Count(); }
    // The object table whose handles of a format go stale when it is freed.
    void SetObjectTable(f3dObjectTable* table) { m_table = table; }

private:
    friend class f3dVertexStreamFormat;
    void Remove(f3dVertexStreamFormat* format);

    fArray<f3dVertexStreamFormat*> m_formats;
    f3dObjectTable*                m_table = nullptr;
};
