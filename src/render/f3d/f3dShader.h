// Vertex and pixel shaders made from shader chunks, shared through the
// device's per-stage cache, and shader lists. A shader chunk is a 40-byte
// header, the input semantic entries and the bytecode:
//   0  tag 0x68610008, 0x66336473 (read byte-reversed: the other byte order)
//   8  chunk size (distance to the next chunk)   12 hash (the cache key)
//   16 u16 value                                 18 u16 kind: 1 pixel, 2 vertex
//   20 semantic entry count   24 (0)   28 semantic entry size
//   32 self-relative offset of the bytecode      36 (0)
//   40 the semantic entries
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/f3d/f3dDeviceObject.h"
#include "render/f3d/f3dVertexDeclaration.h"

namespace platform::gpu {
class VertexShader;
class PixelShader;
}  // namespace platform::gpu

enum f3dShaderKind : uint16_t { kf3dShaderNone = 0, kf3dShaderPixel = 1, kf3dShaderVertex = 2 };

constexpr uint32_t kf3dShaderChunkHeaderSize = 40;

struct f3dShaderChunkHeader {
    uint32_t size = 0;  // 0 for a foreign tag
    uint32_t hash = 0;
    uint16_t value = 0;
    uint16_t kind = kf3dShaderNone;
    uint32_t semanticCount = 0;
    uint32_t semanticSize = 0;
    uint32_t codeOffset = 0;  // from the start of the chunk
    bool     swapped = false;
};

// The header of a chunk, its fields in this machine's byte order; false
// (size 0, kind none) for a null pointer or a foreign tag.
bool f3dReadShaderChunkHeader(const void* chunk, f3dShaderChunkHeader* out);
// The chunk's size; 0 for a null pointer or a foreign tag.
uint32_t f3dShaderChunkSize(const void* chunk);

class f3dShader : public f3dDeviceObject {
public:
    uint32_t GetSamplerMask() const { return m_samplerMask; }
    uint32_t GetVersion() const { return m_version; }
    uint32_t GetCodeSize() const { return m_codeSize; }
    uint16_t GetKind() const { return m_kind; }
    bool HasNative() const override { return m_nativeObject != nullptr; }
    void ReleaseNative() override;
    bool EnsureCreated();

protected:
    f3dShader(f3dDevice* device, uint16_t kind) : f3dDeviceObject(device), m_kind(kind) {}
    ~f3dShader() override;
    // Takes a copy of the bytecode (16-byte aligned, in this machine's byte order).
    bool SetCode(const uint8_t* code, uint32_t bytes, bool swapped);

    friend class f3dDevice;
    friend class f3dShaderCache;
    void*    m_nativeObject = nullptr;  // the gpu::VertexShader or gpu::PixelShader
    uint32_t* m_code = nullptr;         // freed once the Direct3D shader exists
    uint32_t m_codeSize = 0;
    uint32_t m_version = 0;
    uint32_t m_samplerMask = 0;
    uint16_t m_kind;
    void*    m_cacheEntry = nullptr;
};

class f3dPixelShader : public f3dShader {
public:
    platform::gpu::PixelShader* GetNative() const { return static_cast<platform::gpu::PixelShader*>(m_nativeObject); }
    uint16_t GetValue() const { return m_value; }

private:
    friend class f3dDevice;
    friend class f3dObjectPool<f3dPixelShader>;
    explicit f3dPixelShader(f3dDevice* device) : f3dShader(device, kf3dShaderPixel) {}
    void Destroy() override;
    uint16_t m_value = 0;
};

constexpr uint32_t kf3dMaxShaderInputs = 16;

class f3dVertexShader : public f3dShader {
public:
    platform::gpu::VertexShader* GetNative() const {
        return static_cast<platform::gpu::VertexShader*>(m_nativeObject);
    }
    uint32_t GetInputCount() const { return m_inputCount; }
    const f3dVertexShaderInput& GetInput(uint32_t i) const { return m_inputs[i]; }
    // The device's white pixel shader for this shader's version.
    f3dPixelShader* GetWhitePixelShader() const { return m_whitePixelShader; }
    // The declaration that feeds this shader from the stream formats (a
    // list ended by a null entry), built on the device on first request.
    f3dVertexDeclaration* GetDeclaration(f3dVertexStreamFormat* const* formats);
    const f3dVertexDeclarationCache& GetDeclarationCache() const { return m_declarations; }

private:
    friend class f3dDevice;
    friend class f3dObjectPool<f3dVertexShader>;
    explicit f3dVertexShader(f3dDevice* device) : f3dShader(device, kf3dShaderVertex) {}
    ~f3dVertexShader() override;
    void Destroy() override;

    f3dVertexShaderInput      m_inputs[kf3dMaxShaderInputs] = {};
    uint32_t                  m_inputCount = 0;
    f3dPixelShader*           m_whitePixelShader = nullptr;
    f3dVertexDeclarationCache m_declarations;
};

// A reference-counted list of shaders: entry 0 empty, then one per chunk.
class f3dShaderList {
public:
    void AddRef() { ++m_refs; }
    void Release();
    uint32_t GetCount() const { return m_count; }  // with the empty entry 0
    f3dShader* Get(uint32_t i) const { return i < m_count ? m_shaders[i] : nullptr; }

private:
    friend class f3dDevice;
    f3dShaderList() = default;
    ~f3dShaderList();
    uint32_t    m_refs = 1;
    uint32_t    m_count = 0;
    f3dShader** m_shaders = nullptr;
};

// One stage's shaders keyed by chunk hash; a hit compares the whole chunk.
class f3dShaderCache {
public:
    f3dShaderCache() = default;
    ~f3dShaderCache();
    f3dShaderCache(const f3dShaderCache&) = delete;
    f3dShaderCache& operator=(const f3dShaderCache&) = delete;

    // The shader made from an identical chunk, with one more reference;
    // null on a miss.
    f3dShader* Find(const void* chunk, uint32_t size, uint32_t hash);
    // Stores a copy of the chunk for the shader; false when memory runs out.
    bool Insert(f3dShader* shader, const void* chunk, uint32_t size, uint32_t hash);
    void Remove(f3dShader* shader);

    uint32_t GetEntryCount() const { return m_entries; }
    uint32_t GetBucketCount() const { return m_bucketCount; }
    uint32_t GetHits() const { return m_hits; }
    uint32_t GetMisses() const { return m_misses; }

private:
    struct Entry {
        Entry*     next;
        f3dShader* shader;
        uint8_t*   chunk;
        uint32_t   size;
        uint32_t   hash;
    };
    bool Grow();

    Entry**  m_buckets = nullptr;
    uint32_t m_bucketCount = 0;
    uint32_t m_entries = 0;
    uint32_t m_hits = 0;
    uint32_t m_misses = 0;
};
