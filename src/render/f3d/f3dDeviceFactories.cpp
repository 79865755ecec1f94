// The device's object factories.
#include <cstring>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace {
// Every message sent through this helper is reported as kReportError under the "f3dDevice"
// category with the caller's function name; the file and line recorded are this helper's own, not
// the caller's.
void Report(const char* text, const char* function) {
    ReportMessage(kReportError, nullptr, text, "f3dDevice", 0, __FILE__, __LINE__, function);
}
}  // namespace

// A zero count returns null before any pool element is taken. A created buffer is linked into
// m_vertexBuffers; when the pool cannot grow, null is returned and nothing is listed.
f3dVertexBuffer* f3dDevice::CreateVertexBuffer(f3dVertexStreamFormat* format, uint32_t count, uint16_t usage) {
    if (count == 0) return nullptr;
    f3dVertexBuffer* buffer = f3dObjectPool<f3dVertexBuffer>::New(this, format, count, usage);
    if (buffer) m_vertexBuffers.Add(buffer);
    return buffer;
}

// Same path as CreateVertexBuffer: zero count gives null, and only a successfully made buffer
// joins m_indexBuffers. The format value is passed on unchecked here.
f3dIndexBuffer* f3dDevice::CreateIndexBuffer(uint32_t format, uint32_t count, uint16_t usage) {
    if (count == 0) return nullptr;
    f3dIndexBuffer* buffer = f3dObjectPool<f3dIndexBuffer>::New(this, format, count, usage);
    if (buffer) m_indexBuffers.Add(buffer);
    return buffer;
}

f3dTexture* f3dDevice::CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                                     uint16_t flags) {
    // Each side must be 1 to 0xFFFF and the format must lie below f3dFormat_Count; any failure
    // returns null before the pool is touched.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || format >= f3dFormat_Count) return nullptr;
    // The longest possible mip chain comes from the larger side. A levels value of 0 asks for that
    // whole chain, and a request longer than it is refused.
    const uint32_t full = f3dTexture::FullChain(width > height ? width : height);
    if (levels == 0) levels = full;
    if (levels > full) return nullptr;
    // A 2D texture is created with a depth of 1.
    f3dTexture* texture = f3dObjectPool<f3dTexture>::New(this, kf3dTexture2D, format, width, height, 1, levels, flags);
    if (texture) m_textures.Add(texture);
    return texture;
}

f3dTexture* f3dDevice::CreateCubeTexture(uint32_t format, uint32_t size, uint32_t levels, uint16_t flags) {
    if (size == 0 || size > 0xFFFF || format >= f3dFormat_Count) return nullptr;
    const uint32_t full = f3dTexture::FullChain(size);
    if (levels == 0) levels = full;
    if (levels > full) return nullptr;
    // A cube texture passes its one size as width, height and depth alike, and its level limit
    // comes from that size.
    f3dTexture* texture = f3dObjectPool<f3dTexture>::New(this, kf3dTextureCube, format, size, size, size, levels, flags);
    if (texture) m_textures.Add(texture);
    return texture;
}

f3dSurface* f3dDevice::CreateSurface(uint32_t format, uint32_t multisample, uint32_t width, uint32_t height,
                                     uint16_t kind) {
    // Sides follow the same 1..0xFFFF rule as textures, and multisample values above 15 are
    // refused.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || multisample > 15 ||
        format >= f3dFormat_Count)
        return nullptr;
    // The surface is made with a null second argument and joins m_surfaces only when the pool gave
    // an element.
    f3dSurface* surface = f3dObjectPool<f3dSurface>::New(this, nullptr, format, width, height, multisample, kind);
    if (surface) m_surfaces.Add(surface);
    return surface;
}

f3dQuery* f3dDevice::CreateQuery(uint32_t kind) {
    // Any kind numbered above kf3dQueryOcclusion is refused.
    if (kind > kf3dQueryOcclusion) return nullptr;
    f3dQuery* query = f3dObjectPool<f3dQuery>::New(this, kind);
    if (!query) return nullptr;
    m_queries.Add(query);
    // The query is listed before CreateNative is called, and that call's result is not checked, so
    // a listed query is returned either way.
    query->CreateNative();
    return query;
}

// ---------------------------------------------------------------------------
// Shaders

namespace {

// The checked header of a chunk whose shader can be made: the bytecode
// lies inside the chunk.
bool ReadUsableChunk(const void* chunk, f3dShaderChunkHeader* header, const char* function) {
    // A chunk that the header reader rejects is reported and refused before its fields are looked
    // at.
    if (!f3dReadShaderChunkHeader(chunk, header)) {
        Report("Not a shader chunk", function);
        return false;
    }
    // The code must start at or after the header and strictly before the chunk's end, so the code
    // length size - codeOffset handed to SetCode is at least 1.
    if (header->size < kf3dShaderChunkHeaderSize || header->codeOffset < kf3dShaderChunkHeaderSize ||
        header->codeOffset >= header->size) {
        Report("Damaged shader chunk", function);
        return false;
    }
    return true;
}

}  // namespace

f3dVertexShader* f3dDevice::CreateVertexShader(const void* chunk) {
    f3dShaderChunkHeader header;
    if (!ReadUsableChunk(chunk, &header, "f3dDevice::CreateVertexShader")) return nullptr;
    // A cached shader for the same chunk bytes, size and hash is returned as found, before any
    // pool element is used.
    if (f3dShader* hit = m_vertexShaders.Find(chunk, header.size, header.hash))
        return static_cast<f3dVertexShader*>(hit);
    f3dVertexShader* shader = f3dObjectPool<f3dVertexShader>::New(this);
    if (!shader) return nullptr;
    // The shader joins m_shaders before its code is set, so each failure path below ends it with
    // Release like any other listed object.
    m_shaders.Add(shader);
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    // Only the bytes after codeOffset are handed over, with the swapped flag from the header.
    if (!shader->SetCode(bytes + header.codeOffset, header.size - header.codeOffset, header.swapped)) {
        Report("Shader chunk without a good vertex shader", "f3dDevice::CreateVertexShader");
        shader->Release();
        return nullptr;
    }
    // A vertex shader keeps 4 sampler bits; FlushVertex later shifts them above the pixel slots.
    shader->m_samplerMask &= 0xF;
    // Inputs are read from the code that SetCode stored, capped at kf3dMaxShaderInputs.
    shader->m_inputCount =
        f3dReadVertexShaderInputs(shader->m_code, shader->m_codeSize, shader->m_inputs, kf3dMaxShaderInputs);
    // Shader version 0x300 and above pairs with m_white30, lower versions with m_white11. The
    // shader takes its own reference because FlushPixel uses this shader when no pixel shader is
    // bound.
    shader->m_whitePixelShader = shader->m_version >= 0x300 ? m_white30 : m_white11;
    if (shader->m_whitePixelShader) shader->m_whitePixelShader->AddRef();
    // When the cache insert fails, the new shader is released and null returned rather than
    // handing back an uncached object.
    if (!m_vertexShaders.Insert(shader, chunk, header.size, header.hash)) {
        shader->Release();
        return nullptr;
    }
    return shader;
}

f3dPixelShader* f3dDevice::CreatePixelShader(const void* chunk) {
    f3dShaderChunkHeader header;
    if (!ReadUsableChunk(chunk, &header, "f3dDevice::CreatePixelShader")) return nullptr;
    if (f3dShader* hit = m_pixelShaders.Find(chunk, header.size, header.hash))
        return static_cast<f3dPixelShader*>(hit);
    f3dPixelShader* shader = f3dObjectPool<f3dPixelShader>::New(this);
    if (!shader) return nullptr;
    m_shaders.Add(shader);
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    if (!shader->SetCode(bytes + header.codeOffset, header.size - header.codeOffset, header.swapped)) {
        Report("Shader chunk without a good pixel shader", "f3dDevice::CreatePixelShader");
        shader->Release();
        return nullptr;
    }
    // A pixel shader keeps 16 sampler bits, which matches the 0xFFFF part FlushPixel passes to
    // ReplaceUsedSamplers.
    shader->m_samplerMask &= 0xFFFF;
    // The header's value is copied onto the pixel shader; vertex shaders do not take it.
    shader->m_value = header.value;
    if (!m_pixelShaders.Insert(shader, chunk, header.size, header.hash)) {
        shader->Release();
        return nullptr;
    }
    return shader;
}

// Two passes: the first walks the buffer only to count chunks and check their sizes, and the
// second creates a shader for each chunk.
f3dShaderList* f3dDevice::CreateShaderList(const void* chunks, uint32_t bytes) {
    const auto* data = static_cast<const uint8_t*>(chunks);
    uint32_t count = 0;
    for (uint32_t offset = 0; offset < bytes; ++count) {
        // When fewer bytes remain than a header needs, the size is taken as 0 so the check below
        // reports damage.
        const uint32_t size = bytes - offset < kf3dShaderChunkHeaderSize ? 0 : f3dShaderChunkSize(data + offset);
        // Each size must be at least a header and no larger than what is left, so every step moves
        // forward and the walk ends exactly at bytes. For example, with bytes 100 and chunk sizes
        // 60 and 40 the count is 2; if the second chunk claimed 50, then 50 > 40 and the list is
        // refused.
        if (size < kf3dShaderChunkHeaderSize || size > bytes - offset) {
            Report("Damaged shader chunk list", "f3dDevice::CreateShaderList");
            return nullptr;
        }
        offset += size;
    }
    void* memory = MemAlloc(sizeof(f3dShaderList));
    // The table has count + 1 entries with entry 0 kept null, so the n-th chunk (counting from 1)
    // sits at index n. An empty buffer gives a list holding only the null entry.
    auto* table = static_cast<f3dShader**>(MemAlloc((count + 1) * sizeof(f3dShader*)));
    if (!memory || !table) {
        MemFree(memory);
        MemFree(table);
        return nullptr;
    }
    // The list is built in raw MemAlloc memory with placement new, which is why Release below runs
    // the destructor itself and then frees the memory.
    auto* list = new (memory) f3dShaderList;
    list->m_shaders = table;
    list->m_count = count + 1;
    table[0] = nullptr;
    uint32_t offset = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        f3dShaderChunkHeader header;
        // The header is read again without a check because the first pass already validated the
        // chunk sizes.
        f3dReadShaderChunkHeader(data + offset, &header);
        // Any kind other than kf3dShaderVertex makes a pixel shader. A failed creation leaves a
        // null entry, and the list is still returned.
        table[i] = header.kind == kf3dShaderVertex ? static_cast<f3dShader*>(CreateVertexShader(data + offset))
                                                   : static_cast<f3dShader*>(CreatePixelShader(data + offset));
        offset += header.size;
    }
    return list;
}

void f3dShaderList::Release() {
    // Only the release that brings the count to zero destroys the list.
    if (--m_refs != 0) return;
    this->~f3dShaderList();
    MemFree(this);
}

f3dShaderList::~f3dShaderList() {
    // Every non-null entry gives up one reference, and then the table itself is freed.
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_shaders[i]) m_shaders[i]->Release();
    MemFree(m_shaders);
}
