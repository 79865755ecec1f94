/*
 * Builds vertex declarations by matching a shader's inputs by name to the elements of the bound
 * stream formats, and caches them in a sorted array. f3dBuildVertexDeclaration marks which inputs
 * some format supplies, then assigns streams class by class, placing the default stream before the
 * per-instance class, and finally asks the device for its object. Find looks up the key by binary
 * search and inserts a new declaration where the search stopped, keeping the array ordered by
 * CompareKeys.
 */
#include "render/f3d/f3dVertexDeclaration.h"

#include <cstdio>
#include <new>

#include "platform/gpu/shader/ShaderBytecode.h"

namespace gpu = platform::gpu;

namespace {

// The identities of the formats of a null-ended slot list.
uint32_t MakeKey(f3dVertexStreamFormat* const* formats, uint32_t* key) {
    // The key ends at the first null entry, a null list or 16 formats; its length is also the
    // number of slots the build reads.
    uint32_t n = 0;
    while (formats && n < kf3dVertexStreamSlots && formats[n]) {
        key[n] = formats[n]->GetId();
        ++n;
    }
    return n;
}

// <0, 0, >0 as a sorts before, with or after b; a prefix sorts first.
int CompareKeys(const uint32_t* a, uint32_t na, const uint32_t* b, uint32_t nb) {
    // Lexicographic: {3, 6} sorts after {3, 5, 9}, and {3, 5} before {3, 5, 1}.
    const uint32_t n = na < nb ? na : nb;
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

uint32_t f3dReadVertexShaderInputs(const void* code, size_t bytes, f3dVertexShaderInput* out, uint32_t max) {
    gpu::shader::ShaderInput read[32];
    uint32_t count = gpu::shader::GetVertexInputs(code, bytes, read, 32);
    if (count > 32) count = 32;
    if (count > max) count = max;
    for (uint32_t i = 0; i < count; ++i) {
        const char* usage = gpu::shader::UsageName(read[i].usage);
        char combined[32];
        // The usage's name with the index appended, or "unknown" plus the index for an unnamed
        // usage; snprintf cuts it to 31 characters.
        std::snprintf(combined, sizeof(combined), "%s%u", usage ? usage : "unknown", unsigned(read[i].usageIndex));
        out[i] = f3dVertexShaderInput{fName::Intern(combined), read[i].usage, read[i].usageIndex};
    }
    return count;
}

void f3dReleaseVertexShaderInputs(f3dVertexShaderInput* inputs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        inputs[i].name.Release();
        // Reset so the entry no longer names what was released.
        inputs[i].name = fName();
    }
}

f3dVertexDeclaration::~f3dVertexDeclaration() {
    if (m_native) m_native->Release();
}

f3dVertexDeclaration* f3dBuildVertexDeclaration(const f3dVertexShaderInput* inputs, uint32_t inputCount,
                                                f3dVertexStreamFormat* const* formats, gpu::Device* device) {
    if (!inputs) inputCount = 0;
    auto* decl = new (std::nothrow) f3dVertexDeclaration;
    if (!decl) return nullptr;
    decl->m_keyLength = static_cast<uint8_t>(MakeKey(formats, decl->m_key));
    const uint32_t slotCount = decl->m_keyLength;

    fArray<uint8_t> supplied;
    // A failed Resize or PushBack clears ok, which stops every later loop and emit and ends in
    // deletion.
    bool ok = supplied.Resize(inputCount);
    for (uint32_t i = 0; i < inputCount && ok; ++i) supplied[i] = 0;
    auto emit = [&](uint32_t stream, uint32_t offset, uint32_t type, const f3dVertexShaderInput& in) {
        ok = ok && decl->m_elements.PushBack(gpu::VertexElement{
                       static_cast<uint16_t>(stream), static_cast<uint16_t>(offset), static_cast<uint8_t>(type),
                       gpu::kDeclMethodDefault, in.usage, in.usageIndex});
    };

    // An input is supplied when an element of any bound stream, per-vertex
    // or per-instance, has its name; the others read the default stream.
    for (uint32_t slot = 0; slot < slotCount && ok; ++slot) {
        // formats[slot] is non-null below slotCount, as MakeKey stopped at the first null.
        const f3dVertexStreamFormat* f = formats[slot];
        for (uint32_t e = 0; e < f->GetElementCount(); ++e)
            for (uint32_t i = 0; i < inputCount; ++i)
                if (!f->GetElement(e).combinedName.IsEmpty() && inputs[i].name == f->GetElement(e).combinedName)
                    supplied[i] = 1;
    }

    uint32_t streams = 0;
    for (uint8_t streamClass = 0; streamClass < kf3dStreamClassCount && ok; ++streamClass) {
        // The per-vertex count is taken before the default stream is added. Example: per-vertex
        // formats in slots 0 and 2 and an instance format in slot 1 give streams 0 and 1, the
        // default stream as 2 when an input is unsupplied, and slot 1 as stream 3.
        if (streamClass == kf3dStreamClassInstance) {
            // The per-vertex streams are complete: inputs nothing supplies
            // read the default stream's packed colour.
            decl->m_perVertexStreamCount = static_cast<uint8_t>(streams);
            bool any = false;
            for (uint32_t i = 0; i < inputCount; ++i) {
                if (supplied[i]) continue;
                // Every unsupplied input reads offset 0 of the one default stream.
                emit(streams, 0, gpu::kDeclColor, inputs[i]);
                any = true;
            }
            if (any) decl->m_streamSlots[streams++] = kf3dDefaultStreamSlot;
        }
        for (uint32_t slot = 0; slot < slotCount; ++slot) {
            const f3dVertexStreamFormat* f = formats[slot];
            // A format with no elements takes no stream.
            if (f->GetStreamClass() != streamClass || f->GetElementCount() == 0) continue;
            const uint32_t stream = streams++;
            decl->m_streamSlots[stream] = static_cast<uint8_t>(slot);
            uint32_t offset = 0;
            for (uint32_t e = 0; e < f->GetElementCount(); ++e) {
                const f3dVertexElement& element = f->GetElement(e);
                // An element feeds only the first input of its name; elements no input reads still
                // advance the offset, so elements of 12 and 4 bytes put the third at 16.
                for (uint32_t i = 0; i < inputCount; ++i) {
                    if (inputs[i].name != element.combinedName || element.combinedName.IsEmpty()) continue;
                    emit(stream, offset, f3dFormatDeclType(element.format), inputs[i]);
                    break;
                }
                offset += f3dFormatBytesPerBlock(element.format);
            }
        }
    }
    decl->m_streamCount = static_cast<uint8_t>(streams);
    ok = ok && decl->m_elements.PushBack(gpu::kVertexElementEnd);

    // The device refuses an element of the unused type.
    for (uint32_t i = 0; ok && i + 1 < decl->m_elements.Count(); ++i)
        ok = decl->m_elements[i].type != gpu::kDeclUnused;
    // Without a device the declaration is returned with no native object.
    if (ok && device) ok = device->CreateVertexDeclaration(decl->m_elements.Data(), &decl->m_native) == gpu::kOk;
    if (!ok) {
        delete decl;
        return nullptr;
    }
    return decl;
}

// ---------------------------------------------------------------------------

f3dVertexDeclarationCache::~f3dVertexDeclarationCache() {
    for (f3dVertexDeclaration* d : m_declarations) delete d;
}

f3dVertexDeclaration* f3dVertexDeclarationCache::Find(const f3dVertexShaderInput* inputs, uint32_t inputCount,
                                                      f3dVertexStreamFormat* const* formats, gpu::Device* device) {
    uint32_t key[kf3dVertexStreamSlots];
    const uint32_t length = MakeKey(formats, key);

    // Binary search for the first declaration whose key is not below this one.
    uint32_t low = 0, high = m_declarations.Count();
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const f3dVertexDeclaration* d = m_declarations[mid];
        if (CompareKeys(d->GetKey(), d->GetKeyLength(), key, length) < 0) low = mid + 1;
        else high = mid;
    }
    // low is where the key belongs. Example: with keys {2}, {2, 7}, {4}, looking up {2, 5} stops
    // at 1, which holds {2, 7}, so that is a miss.
    if (low < m_declarations.Count()) {
        f3dVertexDeclaration* d = m_declarations[low];
        if (CompareKeys(d->GetKey(), d->GetKeyLength(), key, length) == 0) return d;
    }

    // The inputs matter only when building; the key is made from the formats alone.
    f3dVertexDeclaration* built = f3dBuildVertexDeclaration(inputs, inputCount, formats, device);
    if (!built) return nullptr;
    // Inserting at low keeps the array sorted; the built key equals this one, as both come from
    // MakeKey on the same list.
    if (!m_declarations.Insert(low, built)) {
        delete built;
        return nullptr;
    }
    return built;
}
