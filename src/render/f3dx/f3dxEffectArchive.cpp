/*
 * Loads an archive that holds many effect files sharing one block of shader chunks. The bytes come
 * from a file (ReadFile) or from the caller's memory (SetBytes) and are kept whole in one owned
 * allocation. Check validates every header offset, the shader chunk run and each 12-byte entry
 * against that size before anything else reads them. LoadEntries then makes one device shader list
 * from the shared chunks, loads each entry's effect against it and hands every name and effect to
 * the sink in table order. Load does both steps on a temporary archive, so the buffer is freed
 * when it returns.
 */
#include "render/f3dx/f3dxEffectArchive.h"

#include <cstdio>
#include <cstring>

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/mem/fMemory.h"
#include "core/mem/fUnaligned.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace {

constexpr uint32_t kHeaderSize = 40;

bool ArchiveFail(const char* why) {
    ReportMessage(kReportError, nullptr, TempFormat("Effect archive refused: %s", why), "f3dxEffectArchive", 0,
                  __FILE__, __LINE__, "f3dxEffectArchive");
    return false;
}

}  // namespace

f3dxEffectArchive::~f3dxEffectArchive() { MemFree(m_bytes); }

bool f3dxEffectArchive::ReadFile(const char* path) {
    MemFree(m_bytes);
    m_bytes = nullptr;
    m_size = 0;
    if (!path) return ArchiveFail("no path");
    fFile file(path, kFileFlagRead, nullptr, 65536);
    if (!file.IsOpen() || !file.IsOk()) {
        char why[512];
        std::snprintf(why, sizeof(why), "cannot open %s", path ? path : "(null)");
        return ArchiveFail(why);
    }
    const uint64_t size = file.GetSize();
    // Keeps the size within 31 bits, so it fits the 32-bit m_size and matches the signed result
    // compared against Read.
    if (size > 0x7FFFFFFFu) return ArchiveFail("larger than 2 GiB");
    // An empty file still gets a one-byte buffer, so a null result means only allocation failure;
    // Check then refuses it as shorter than the header.
    m_bytes = static_cast<uint8_t*>(MemAlloc(size ? size : 1));
    if (!m_bytes) return ArchiveFail("out of memory");
    m_size = static_cast<uint32_t>(size);
    if (file.Read(m_bytes, size) != static_cast<int64_t>(size)) return ArchiveFail("not read whole");
    return Check();
}

bool f3dxEffectArchive::SetBytes(const void* bytes, uint32_t size) {
    MemFree(m_bytes);
    m_bytes = static_cast<uint8_t*>(MemAlloc(size ? size : 1));
    // On allocation failure the size drops to 0, so the size never describes a null buffer.
    m_size = m_bytes ? size : 0;
    if (!m_bytes) return ArchiveFail("out of memory");
    if (size) std::memcpy(m_bytes, bytes, size);
    return Check();
}

bool f3dxEffectArchive::Check() {
    m_entryCount = 0;
    if (m_size < kHeaderSize) return ArchiveFail("shorter than its header");
    const uint32_t shaders = LoadU32(m_bytes + 12), entries = LoadU32(m_bytes + 20), names = LoadU32(m_bytes + 28),
                   data = LoadU32(m_bytes + 36);
    const uint32_t count = LoadU32(m_bytes + 16);
    // Each table offset counts from the file start and may sit at most at the very end.
    if (shaders > m_size || entries > m_size || names > m_size || data > m_size) return ArchiveFail("table outside the file");
    // Divides instead of multiplying, so a huge count cannot wrap: with m_size 100 and entries at
    // 40, at most 5 entries fit.
    if (count > (m_size - entries) / 12) return ArchiveFail("entry table outside the file");
    // Shader count is a little-endian u16 at byte 6, inside the 40-byte header already checked.
    m_shaderCount = static_cast<uint16_t>(m_bytes[6] | m_bytes[7] << 8);
    // The shared chunks, back to back.
    uint32_t at = shaders;
    for (uint32_t i = 0; i < m_shaderCount; ++i) {
        // Reads a chunk's size only when its header fits; a size of 0 or one below the header size
        // is refused, which also stops a chunk from not advancing.
        const uint32_t size = m_size - at < kf3dShaderChunkHeaderSize ? 0 : f3dxShaderChunk::Size(m_bytes + at);
        if (size < kf3dShaderChunkHeaderSize || size > m_size - at) return ArchiveFail("damaged shared shader chunk");
        at += size;
    }
    m_shaders = m_bytes + shaders;
    m_shaderBytes = at - shaders;
    m_entries = m_bytes + entries;
    m_names = m_bytes + names;
    m_data = m_bytes + data;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = m_entries + 12 * i;
        // Summed in 64 bits, so a table offset plus an entry offset cannot wrap round.
        const uint64_t name = static_cast<uint64_t>(names) + LoadU32(e);
        // The terminating zero found here lets LoadEntries use the name as a C string without
        // further checks.
        if (name >= m_size || !std::memchr(m_bytes + name, 0, m_size - name)) return ArchiveFail("entry name outside the file");
        const uint64_t offset = static_cast<uint64_t>(data) + LoadU32(e + 4);
        const uint32_t size = LoadU32(e + 8);
        // Entries of size 0 skip the range check, because LoadEntries never reads their data.
        if (size && (offset > m_size || size > m_size - offset)) return ArchiveFail("entry outside the file");
    }
    // The count is set only after every entry passes, so a refused archive has no entries to load.
    m_entryCount = count;
    return true;
}

bool f3dxEffectArchive::LoadEntries(f3dxEffectPool* pool, f3dxEffectArchiveSink* sink) {
    if (!pool || !sink || !m_bytes) return false;
    f3dShaderList* list = pool->GetDevice()->CreateShaderList(m_shaders, m_shaderBytes);
    if (!list) return ArchiveFail("shared shaders not made");
    for (uint32_t i = 0; i < m_entryCount; ++i) {
        const uint8_t* e = m_entries + 12 * i;
        const char* name = reinterpret_cast<const char*>(m_names + LoadU32(e));
        const uint8_t* file = m_data + LoadU32(e + 4);
        const uint32_t size = LoadU32(e + 8);
        f3dxEffect* effect = nullptr;
        if (size) {
            uint16_t listGlobals = 0;
            // Effect files of at least 64 bytes carry a u16 at byte 62; only the value 1 sets the
            // listGlobals flag passed to the loader.
            if (size >= 64) std::memcpy(&listGlobals, file + 62, 2);
            effect = f3dxEffectFile::Load(pool, file, size, listGlobals == 1, list);
        }
        sink->Add(name, effect);
    }
    // Drops this method's reference to the shared list once every entry has been loaded against
    // it.
    list->Release();
    return true;
}

bool f3dxEffectArchive::Load(f3dxEffectPool* pool, const char* path, f3dxEffectArchiveSink* sink) {
    f3dxEffectArchive archive;
    if (!archive.ReadFile(path)) return false;
    return archive.LoadEntries(pool, sink);
}
