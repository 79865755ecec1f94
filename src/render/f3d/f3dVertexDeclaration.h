// Vertex declarations: what a vertex shader reads from which stream. A
// declaration is built from the shader's inputs and the stream formats
// bound in the device's stream slots, and cached per shader by the list of
// the formats' identities.
//
// Building: elements are matched to inputs by combined name ("texcoord1").
// Streams are numbered per stream class (0, 1, then 2), one stream per
// bound slot in slot order; after the per-vertex classes, every input that
// no element supplies reads the device's default stream (slot 16: offset 0,
// a packed colour) on one extra stream; per-instance streams follow.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/name/fName.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/VertexElement.h"
#include "render/f3d/f3dVertexStreamFormat.h"

constexpr uint32_t kf3dVertexStreamSlots = 16;
// The slot of the device's default stream buffer in a declaration's stream map.
constexpr uint8_t kf3dDefaultStreamSlot = 16;

// One input a vertex shader declares: its combined name ("color0"), usage
// and usage index.
struct f3dVertexShaderInput {
    fName   name;
    uint8_t usage;       // platform::gpu::DeclUsage
    uint8_t usageIndex;
};

// Reads a vertex shader's inputs from its bytecode into out (at most max),
// each name interned with one reference (f3dReleaseVertexShaderInputs drops
// them); returns how many were written, 0 for a bad stream.
uint32_t f3dReadVertexShaderInputs(const void* code, size_t bytes, f3dVertexShaderInput* out, uint32_t max);
void f3dReleaseVertexShaderInputs(f3dVertexShaderInput* inputs, uint32_t count);

class f3dVertexDeclaration {
public:
    ~f3dVertexDeclaration();

    // The device's declaration; null when built without a device.
    platform::gpu::VertexDeclaration* GetNative() const { return m_native; }
    // The elements, ended by platform::gpu::kVertexElementEnd.
    const platform::gpu::VertexElement* GetElements() const { return m_elements.Data(); }
    uint32_t GetElementCount() const { return m_elements.Count() - 1; }  // without the end
    uint32_t GetStreamCount() const { return m_streamCount; }
    uint32_t GetPerVertexStreamCount() const { return m_perVertexStreamCount; }
    // The device slot stream i reads: 0-15, or kf3dDefaultStreamSlot.
    uint8_t GetStreamSlot(uint32_t stream) const { return m_streamSlots[stream]; }

    // The key: the identities of the stream formats it was built for.
    uint32_t GetKeyLength() const { return m_keyLength; }
    const uint32_t* GetKey() const { return m_key; }

private:
    friend f3dVertexDeclaration* f3dBuildVertexDeclaration(const f3dVertexShaderInput*, uint32_t,
                                                           f3dVertexStreamFormat* const*, platform::gpu::Device*);
    fArray<platform::gpu::VertexElement> m_elements;
    platform::gpu::VertexDeclaration* m_native = nullptr;
    uint32_t m_key[kf3dVertexStreamSlots] = {};
    uint8_t m_keyLength = 0;
    uint8_t m_streamCount = 0;
    uint8_t m_perVertexStreamCount = 0;
    uint8_t m_streamSlots[kf3dVertexStreamSlots + 1] = {};
};

// A new declaration for the inputs over the formats of the stream slots in
// order (a list ended by a null entry; at most 16 are read), with the
// device's declaration made on the device when one is given. Null when an
// element the shader reads has a format that is not a valid element format
// (the device refuses a declaration with an unused-type element), when the
// device refuses it, or when memory runs out. The caller deletes it.
f3dVertexDeclaration* f3dBuildVertexDeclaration(const f3dVertexShaderInput* inputs, uint32_t inputCount,
                                                f3dVertexStreamFormat* const* formats,
                                                platform::gpu::Device* device = nullptr);

// The declarations of one vertex shader, sorted by key: the format
// identities compared word by word, a key that is a prefix of another
// first.
class f3dVertexDeclarationCache {
public:
    f3dVertexDeclarationCache() = default;
    ~f3dVertexDeclarationCache();
    f3dVertexDeclarationCache(const f3dVertexDeclarationCache&) = delete;
    f3dVertexDeclarationCache& operator=(const f3dVertexDeclarationCache&) = delete;

    // The cached declaration of the formats (a list ended by a null entry),
    // built (on the device, when given) and inserted on a miss; null when it
    // cannot be built.
    f3dVertexDeclaration* Find(const f3dVertexShaderInput* inputs, uint32_t inputCount,
                               f3dVertexStreamFormat* const* formats, platform::gpu::Device* device = nullptr);

    uint32_t GetCount() const { return m_declarations.Count(); }
    const f3dVertexDeclaration* GetDeclaration(uint32_t i) const { return m_declarations[i]; }

private:
    fArray<f3dVertexDeclaration*> m_declarations;
};
