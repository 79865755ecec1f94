/*
 * Loads a font resource's data chunk and hands it to the font module. ReadChunk allocates a
 * 16-byte aligned block of the header's data size and reads into it. Finalise runs once per loader
 * and only with a block present: it scales b and c by a and registers the header with
 * frFont::AddFont. FreeData is reached from ReleaseChunk of chunk 0, from Reserved, or from a
 * failed AddFont; it takes the font out of the module and frees the block.
 */
#include "render/font/frFontType.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"
#include "render/font/frFont.h"
#include "render/font/frFontData.h"

// Named apart: the library's sources may be compiled as one.
namespace frfont_type {
namespace {

void Skip(fAsyncFile* file, uint64_t bytes) {
    if (bytes) file->Seek(bytes, 1);
}

void Refuse(const char* message) {
    ReportMessage(kReportError, nullptr, message, "frFont", 0, __FILE__, __LINE__, "frFontDataLoader::ReadChunk");
}

}  // namespace
}  // namespace frfont_type

// The size and alignment check applies only when data, source and the source's overlay are all
// given. In every other case a loader is made, which is null if allocation fails.
fResLoader* frFontType::CreateLoaderFor(const fResLoaderSource* source, void* data) {
    // The header is read and written in place: one in a block too short for
    // it, or off its alignment, gets no loader (its chunk is skipped).
    if (data && source && source->overlay &&
        (reinterpret_cast<uintptr_t>(data) % alignof(frFontHeader) != 0 ||
         source->overlay->BlockBytesFrom(data) < sizeof(frFontHeader))) {
        frfont_type::Refuse("A font's header is cut short or off its alignment");
        return nullptr;
    }
    return new (std::nothrow) frFontDataLoader(static_cast<frFontHeader*>(data));
}

bool frFontType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out) return false;
    const frFontHeader* header = static_cast<const frFontHeader*>(data);
    out->other = 0;
    out->main = (header ? MemBlockSize(header->data.Get()) : 0u) + 32u;
    return true;
}

bool frFontDataLoader::ReadChunk(fAsyncFile* file, uint32_t size, uint32_t chunkWord) {
    if (!file) return false;
    // Clears the slot once per loader, at its first chunk 0. A later chunk 0 then finds a block
    // and is refused as already loaded.
    if (chunkWord == 0 && m_header && !m_read) {
        m_read = true;
        m_header->data = Ptr32<frFontData>::Null();
    }
    bool ok = chunkWord == 0 && m_header && !m_header->data;
    if (ok && m_header->dataSize > size) {
        frfont_type::Refuse("A font's data size is larger than its chunk");
        ok = false;
    }
    void* block = nullptr;
    if (ok) {
        block = MemAllocAligned(16, m_header->dataSize ? m_header->dataSize : 1u, 0);
        if (!block || !m_header->data.TrySet(static_cast<frFontData*>(block))) {
            frfont_type::Refuse(block ? "A font's data block lies outside the resource arena"
                                      : "Out of memory for a font");
            MemFree(block);
            ok = false;
        }
    }
    // A refused chunk is skipped whole, so the file is left at the chunk's end.
    if (!ok) {
        frfont_type::Skip(file, size);
        return false;
    }
    const bool read = file->Read(block, m_header->dataSize);
    // The check above keeps size - dataSize from going negative. The rest is skipped even when the
    // read fails, and the block then stays until FreeData.
    frfont_type::Skip(file, size - m_header->dataSize);
    return read;
}

void frFontDataLoader::FreeData() {
    if (!m_header) return;
    frFontData* data = m_header->data.Get();
    if (!data) return;
    if (frFont::HasFont(data)) frFont::RemoveFont(data);
    MemFree(data);
    m_header->data = Ptr32<frFontData>::Null();
}

void frFontDataLoader::Reserved() { FreeData(); }

void frFontDataLoader::Finalise(uint32_t chunkWord) {
    if (chunkWord != 0 || m_finalised || !m_header || !m_header->data) return;
    m_finalised = true;
    // Done once, guarded by m_finalised: a = 2, b = 3 and c = 1 leave b = 6 and c = 2.
    m_header->b *= m_header->a;
    m_header->c *= m_header->a;
    if (!frFont::AddFont(m_header)) FreeData();
}

void frFontDataLoader::FinaliseRequest(uint32_t chunkWord, fResEntryRecord*, uint32_t) { Finalise(chunkWord); }
void frFontDataLoader::FinaliseWithoutEntries(uint32_t chunkWord) { Finalise(chunkWord); }

void frFontDataLoader::ReleaseChunk(uint32_t chunkWord) {
    if (chunkWord == 0) FreeData();
}
