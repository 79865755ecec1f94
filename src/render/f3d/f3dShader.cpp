/*
 * Reads shader chunk headers in either byte order, turns their bytecode into vertex and pixel
 * shaders, and keeps one hash-chained cache per stage. SetCode copies and checks the code, and
 * EnsureCreated makes the native shader from that copy on demand. The cache stores its own copy of
 * each chunk, and the shader keeps a back-pointer to its entry, which Remove and the cache's
 * destructor clear.
 */
#include "render/f3d/f3dShader.h"

#include <cstring>

#include "core/mem/fMemory.h"
#include "core/mem/fUnaligned.h"
#include "core/res/fResOverlayFormat.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/shader/ShaderBytecode.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dHashChains.h"

using fResFormat::Swap16;
using fResFormat::Swap32;
using fResFormat::SwapU32s;

namespace gpu = platform::gpu;

namespace {

constexpr uint32_t kTag0 = 0x68610008u;
constexpr uint32_t kTag1 = 0x66336473u;

}  // namespace

bool f3dReadShaderChunkHeader(const void* chunk, f3dShaderChunkHeader* out) {
    *out = f3dShaderChunkHeader{};
    if (!chunk) return false;
    const auto* p = static_cast<const uint8_t*>(chunk);
    const uint32_t t0 = LoadU32(p);
    const uint32_t t1 = LoadU32(p + 4);
    bool swapped;
    if (t0 == kTag0 && t1 == kTag1) swapped = false;
    else if (t0 == Swap32(kTag1) && t1 == Swap32(kTag0)) swapped = true;  // the tag read as one swapped 64-bit word
    else return false;
    // Every field except the hash is swapped into this machine's order when the tag matched
    // reversed.
    auto w = [&](uint32_t offset) { return swapped ? Swap32(LoadU32(p + offset)) : LoadU32(p + offset); };
    auto h = [&](uint32_t offset) { return swapped ? Swap16(LoadU16(p + offset)) : LoadU16(p + offset); };
    out->swapped = swapped;
    out->size = w(8);
    // The hash is loaded without swapping, so it keeps the chunk's stored byte order.
    out->hash = LoadU32(p + 12);
    out->value = h(16);
    out->kind = h(18);
    out->semanticCount = w(20);
    out->semanticSize = w(28);
    // The bytecode offset counts from its own field.
    out->codeOffset = w(32) + 32u < w(32) ? 0 : w(32) + 32u;
    return true;
}

uint32_t f3dShaderChunkSize(const void* chunk) {
    f3dShaderChunkHeader header;
    return f3dReadShaderChunkHeader(chunk, &header) ? header.size : 0;
}

// ---------------------------------------------------------------------------

f3dShader::~f3dShader() { MemFree(m_code); }

bool f3dShader::SetCode(const uint8_t* code, uint32_t bytes, bool swapped) {
    // Only whole 32-bit words are copied: 10 bytes become 8, and anything under 4 bytes fails.
    bytes &= ~3u;
    if (bytes == 0) return false;
    m_code = static_cast<uint32_t*>(MemAllocAligned(16, bytes, 0));
    if (!m_code) return false;
    std::memcpy(m_code, code, bytes);
    if (swapped) SwapU32s(m_code, bytes / 4);
    m_codeSize = gpu::shader::GetShaderSize(m_code, bytes);
    const uint32_t version = gpu::shader::GetShaderVersion(m_code, bytes);
    const bool pixel = (version >> 16) == 0xFFFF;
    // A high version half of 0xFFFF is taken as pixel. A zero size, or a stage that disagrees with
    // the shader's kind, frees the copy, so a later EnsureCreated returns false for want of code.
    if (m_codeSize == 0 || pixel != (m_kind == kf3dShaderPixel)) {
        MemFree(m_code);
        m_code = nullptr;
        m_codeSize = 0;
        return false;
    }
    // Only the low 16 bits of the version word are kept, because the high half already chose the
    // stage above.
    m_version = version & 0xFFFF;
    m_samplerMask = gpu::shader::GetSamplerMask(m_code, m_codeSize);
    return true;
}

bool f3dShader::EnsureCreated() {
    if (m_nativeObject) return true;
    f3dDevice* device = GetDevice();
    if (!device || !m_code) return false;
    gpu::Result r;
    if (m_kind == kf3dShaderVertex) {
        gpu::VertexShader* native = nullptr;
        r = device->GetNative()->CreateVertexShader(m_code, m_codeSize, &native);
        m_nativeObject = r == gpu::kOk ? native : nullptr;
    } else {
        gpu::PixelShader* native = nullptr;
        r = device->GetNative()->CreatePixelShader(m_code, m_codeSize, &native);
        m_nativeObject = r == gpu::kOk ? native : nullptr;
    }
    // A failed create leaves m_nativeObject null and keeps the code, so a later call can try
    // again.
    if (!m_nativeObject) return false;
    // The vertex shader still reads its inputs from the copy; a pixel
    // shader needs it no more.
    if (m_kind == kf3dShaderPixel) {
        MemFree(m_code);
        m_code = nullptr;
    }
    return true;
}

void f3dShader::ReleaseNative() {
    if (!m_nativeObject) return;
    if (m_kind == kf3dShaderVertex) static_cast<gpu::VertexShader*>(m_nativeObject)->Release();
    else static_cast<gpu::PixelShader*>(m_nativeObject)->Release();
    m_nativeObject = nullptr;
}

void f3dPixelShader::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) {
        // The device hears of the shader through OnShaderDestroyed before OnObjectDestroyed, and
        // only then is the memory returned to the pool.
        device->OnShaderDestroyed(this);
        device->OnObjectDestroyed(this);
    }
    f3dObjectPool<f3dPixelShader>::Delete(this);
}

f3dVertexShader::~f3dVertexShader() {
    f3dReleaseVertexShaderInputs(m_inputs, m_inputCount);
    if (m_whitePixelShader) m_whitePixelShader->Release();
}

void f3dVertexShader::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) {
        device->OnShaderDestroyed(this);
        device->OnObjectDestroyed(this);
    }
    f3dObjectPool<f3dVertexShader>::Delete(this);
}

f3dVertexDeclaration* f3dVertexShader::GetDeclaration(f3dVertexStreamFormat* const* formats) {
    f3dDevice* device = GetDevice();
    return m_declarations.Find(m_inputs, m_inputCount, formats, device ? device->GetNative() : nullptr);
}

// ---------------------------------------------------------------------------

f3dShaderCache::~f3dShaderCache() {
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        for (Entry* e = m_buckets[i]; e;) {
            Entry* next = e->next;
            // Clearing each shader's back-pointer makes a later Remove on that shader return
            // without touching freed entries.
            e->shader->m_cacheEntry = nullptr;
            MemFree(e->chunk);
            MemFree(e);
            e = next;
        }
    }
    MemFree(m_buckets);
}

f3dShader* f3dShaderCache::Find(const void* chunk, uint32_t size, uint32_t hash) {
    if (m_bucketCount != 0) {
        for (Entry* e = m_buckets[hash % m_bucketCount]; e; e = e->next) {
            // A hit needs an equal hash, an equal size and identical bytes, so two chunks that
            // share a hash stay apart.
            if (e->hash != hash || e->size != size || std::memcmp(e->chunk, chunk, size) != 0) continue;
            ++m_hits;
            e->shader->AddRef();
            return e->shader;
        }
    }
    ++m_misses;
    return nullptr;
}

bool f3dShaderCache::Grow() {
    // The new bucket count is one and a half times the entries, with a minimum of 16: 20 entries
    // give 30, and 4 entries give 16.
    uint32_t count = m_entries + m_entries / 2;
    if (count < 16) count = 16;
    return RehashChains(m_buckets, m_bucketCount, count, &Entry::next, &Entry::hash);
}

bool f3dShaderCache::Insert(f3dShader* shader, const void* chunk, uint32_t size, uint32_t hash) {
    // Growth is tried once the entries reach the bucket count. A failed grow fails the insert only
    // when no buckets exist; otherwise the new entry just lengthens a chain.
    if (m_entries >= m_bucketCount && !Grow() && m_bucketCount == 0) return false;
    auto* entry = static_cast<Entry*>(MemAlloc(sizeof(Entry)));
    auto* copy = static_cast<uint8_t*>(MemAllocAligned(16, size, 0));
    if (!entry || !copy) {
        MemFree(entry);
        MemFree(copy);
        return false;
    }
    std::memcpy(copy, chunk, size);
    entry->shader = shader;
    entry->chunk = copy;
    entry->size = size;
    entry->hash = hash;
    entry->next = m_buckets[hash % m_bucketCount];
    m_buckets[hash % m_bucketCount] = entry;
    shader->m_cacheEntry = entry;
    ++m_entries;
    return true;
}

void f3dShaderCache::Remove(f3dShader* shader) {
    auto* entry = static_cast<Entry*>(shader->m_cacheEntry);
    if (!entry || m_bucketCount == 0) return;
    // Walking the links themselves unlinks a head entry and a middle entry alike. An entry that is
    // not in its chain is left in place, and the count stays unchanged.
    for (Entry** link = &m_buckets[entry->hash % m_bucketCount]; *link; link = &(*link)->next) {
        if (*link != entry) continue;
        *link = entry->next;
        MemFree(entry->chunk);
        MemFree(entry);
        shader->m_cacheEntry = nullptr;
        --m_entries;
        return;
    }
}
