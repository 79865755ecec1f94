#include "render/res/Texture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/res/fRes.h"
#include "core/res/fResFieldList.h"
#include "core/res/fResLoader.h"
#include "core/res/fResOverlayData.h"
#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"

namespace {

TextureType* g_type = nullptr;

bool IsBlockCompressed(uint32_t format) { return format >= f3dFormat_BC_DXT1 && format <= f3dFormat_BC_DXN; }

// Bytes of one face of level L in the data: rows of at least 4 bytes.
struct LevelGeometry {
    uint32_t rowBytes;
    uint32_t rows;
    uint64_t Bytes() const { return uint64_t(rowBytes) * rows; }
};

// A cube's faces are square: the device makes them from the width alone, so
// the height field does not size its data.
LevelGeometry Geometry(const TextureHeader& h, uint32_t level) {
    const f3dFormatInfo& info = f3dGetFormatInfo(h.format);
    const uint32_t height = h.GetKind() == kTextureKindCube ? h.width : h.height;
    const uint32_t w = level < 16 ? uint32_t(h.width) >> level : 0;
    const uint32_t hh = level < 16 ? height >> level : 0;
    uint32_t across = w >> info.blockShiftX;
    uint32_t down = hh >> info.blockShiftY;
    if (across < 1) across = 1;
    if (down < 1) down = 1;
    uint32_t row = across * info.bytesPerBlock;
    if (row < 4) row = 4;
    return {row, down};
}

// A header the loader can make a texture of: a known kind, a format of the
// table and at least one level.
bool IsLoadable(const TextureHeader& h) {
    const uint32_t kind = h.GetKind();
    return (kind == kTextureKind2D || kind == kTextureKindCube) && h.format < f3dFormat_Count &&
           h.GetLevelCount() > 0;
}

class TextureLoader : public fResLoader {
public:
    TextureLoader(TextureHeader* header, uint32_t levelSkip, f3dDevice* device)
        : m_header(header), m_levelSkip(levelSkip), m_device(device) {}
    ~TextureLoader() override { Finish(); }

    // Creates the device texture, its largest `skip` levels dropped.
    bool TakeChunk(uint32_t size, uint32_t) override {
        if (!m_header || !m_device || m_texture) return m_texture != nullptr;
        if (m_header->texture != 0) return false;  // already loaded by another stream pass
        if (!IsLoadable(*m_header)) return false;
        const TextureHeader& h = *m_header;
        const uint32_t count = h.GetLevelCount();
        uint32_t skip = m_levelSkip < count - 1 ? m_levelSkip : count - 1;
        const uint32_t smallest = IsBlockCompressed(h.format) ? 4u : 1u;
        const uint32_t edge = h.GetKind() == kTextureKindCube || h.width < h.height ? h.width : h.height;
        while (skip > 0 && (edge >> skip) < smallest) --skip;
        // The data must hold every level up to the largest one made, so a
        // header cannot have the device set aside more than its file brings.
        const uint32_t faces = h.GetKind() == kTextureKindCube ? 6 : 1;
        uint64_t needed = 0;
        for (uint32_t level = 0; level <= skip; ++level) needed += Geometry(h, level).Bytes() * faces;
        if (needed > size) {
            ReportMessage(kReportError, nullptr,
                          TempFormat("texture %ux%u: its data (%u bytes) is shorter than its largest level; not loaded",
                                     unsigned(h.width), unsigned(h.height), size),
                          "Texture", 0, __FILE__, __LINE__, "TakeChunk");
            return false;
        }
        uint32_t w = uint32_t(h.width) >> skip, hh = uint32_t(h.height) >> skip;
        if (w < 1) w = 1;
        if (hh < 1) hh = 1;
        f3dTexture* texture = h.GetKind() == kTextureKind2D
                                  ? m_device->CreateTexture(h.format, w, hh, count - skip, 0)
                                  : m_device->CreateCubeTexture(h.format, w, count - skip, 0);
        if (!texture) return false;
        f3dObjectTable& table = m_device->GetObjectTable();
        const uint32_t handle = table.GetHandle(texture, kf3dObjectTexture);
        if (handle == 0) {
            texture->Release();
            return false;
        }
        m_header->texture = handle;  // the slot keeps the creation reference
        m_texture = texture;
        m_skip = skip;
        return texture->EnsureCreated();
    }

    // Reads every face and level in file order into the locked surfaces,
    // consuming exactly the chunk's bytes.
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t) override {
        if (!file) return false;
        if (!m_texture) {
            Skip(file, size);
            return false;
        }
        const TextureHeader& h = *m_header;
        const uint32_t faces = h.GetKind() == kTextureKindCube ? 6 : 1;
        bool ok = true, ended = false;
        uint64_t used = 0;
        for (uint32_t level = 0; level < h.GetLevelCount() && !ended; ++level) {
            const LevelGeometry g = Geometry(h, level);
            for (uint32_t face = 0; face < faces; ++face) {
                if (used + g.Bytes() > size) {  // the chunk ends before the level does
                    ok = false;
                    ended = true;
                    break;
                }
                used += g.Bytes();
                if (level < m_skip) {
                    Skip(file, g.Bytes());
                    continue;
                }
                if (!ReadLevel(file, face, level - m_skip, g)) ok = false;
            }
        }
        if (used < size) Skip(file, size - used);
        return ok;
    }

    fResLoaderCompletion* GetCompletion() override { return nullptr; }
    void Reserved() override { ReleaseTexture(); }
    void FinaliseRequest(uint32_t, fResEntryRecord*, uint32_t) override { Finish(); }
    void FinaliseWithoutEntries(uint32_t) override { Finish(); }
    void ReleaseChunk(uint32_t) override { ReleaseTexture(); }
    uint32_t GetCurrentPass() override { return 0; }

private:
    static void Skip(fAsyncFile* file, uint64_t bytes) {
        if (bytes) file->Seek(bytes, 1);
    }

    // One face of one device level; false (the bytes stepped over) when the
    // surface cannot be taken or locked.
    bool ReadLevel(fAsyncFile* file, uint32_t face, uint32_t level, const LevelGeometry& g) {
        f3dSurface* surface = m_texture->GetSurface(face, level);
        if (!surface) {
            Skip(file, g.Bytes());
            return false;
        }
        m_taken.push_back(surface);  // unlocked and released at finish
        platform::gpu::LockedRect locked;
        if (!surface->Lock(&locked, false) || locked.pitch <= 0 || !locked.bits) {
            surface->Unlock();
            Skip(file, g.Bytes());
            return false;
        }
        uint8_t* bits = static_cast<uint8_t*>(locked.bits);
        const uint32_t pitch = static_cast<uint32_t>(locked.pitch);
        bool ok = true;
        if (pitch == g.rowBytes) {
            ok = file->Read(bits, static_cast<uint32_t>(g.Bytes()));
        } else if (pitch > g.rowBytes) {
            for (uint32_t r = 0; r < g.rows; ++r) ok = file->Read(bits + size_t(r) * pitch, g.rowBytes) && ok;
        } else {
            for (uint32_t r = 0; r < g.rows; ++r) {
                ok = file->Read(bits + size_t(r) * pitch, pitch) && ok;
                Skip(file, g.rowBytes - pitch);
            }
        }
        return ok;
    }

    // Unlocks every surface read into and drops the references taken.
    void Finish() {
        for (f3dSurface* surface : m_taken) {
            surface->Unlock();
            surface->Release();
        }
        m_taken.clear();
    }

    void ReleaseTexture() {
        Finish();
        m_texture = nullptr;
        if (!m_header || m_header->texture == 0) return;
        if (m_device) m_device->GetObjectTable().Clear(&m_header->texture);
        else m_header->texture = 0;
    }

    TextureHeader*           m_header;
    uint32_t                 m_levelSkip;
    f3dDevice*               m_device;
    f3dTexture*              m_texture = nullptr;  // made by this loader
    uint32_t                 m_skip = 0;           // levels dropped from the data
    std::vector<f3dSurface*> m_taken;
};

}  // namespace

TextureType::TextureType(f3dDevice* device) : fResTypeInfo("OMBR", "Texture", 2, "tex"), m_device(device) {}

fResLoader* TextureType::CreateLoaderFor(const fResLoaderSource* source, void* data) {
    if (m_hook) {
        const char* name = source && source->symbolName ? source->symbolName : "";
        const char* group = source && source->partName ? source->partName : "";
        if (!m_hookCalled || std::strcmp(name, m_lastName.CStr()) != 0 ||
            std::strcmp(group, m_lastGroup.CStr()) != 0) {
            m_hookCalled = true;
            m_lastName = name;
            m_lastGroup = group;
            m_hook(m_hookData, &m_levelSkip, name, group, m_device);
        }
    }
    // The loader reads and writes the header in place: one the file puts off
    // its 4-byte alignment is refused (no loader: its pixel data is skipped).
    if (reinterpret_cast<uintptr_t>(data) % alignof(TextureHeader) != 0) {
        ReportMessage(kReportError, nullptr,
                      TempFormat("texture %s: its header is not 4-byte aligned; not loaded",
                                 source && source->symbolName ? source->symbolName : "?"),
                      "Texture", 0, __FILE__, __LINE__, "CreateLoaderFor");
        return nullptr;
    }
    // Likewise a header in a block too short for it: the loader would read
    // and write past the block.
    if (data && source && source->overlay && source->overlay->BlockBytesFrom(data) < sizeof(TextureHeader)) {
        ReportMessage(kReportError, nullptr,
                      TempFormat("texture %s: its header is cut short; not loaded",
                                 source->symbolName ? source->symbolName : "?"),
                      "Texture", 0, __FILE__, __LINE__, "CreateLoaderFor");
        return nullptr;
    }
    return new (std::nothrow) TextureLoader(static_cast<TextureHeader*>(data), m_levelSkip, m_device);
}

void TextureType::DescribeFields(fResFieldList* fields) {
    static const char* const kNames[] = {"Width", "Height", "Format", "Levels"};
    if (!fields) return;
    for (uint32_t i = 0; i < 4; ++i)
        if (fields->EnsureIndex(i)) (*fields)[i] = kNames[i];
}

void TextureType::FormatFields(fResFieldList* fields, const void* data) {
    if (!fields || !data) return;
    TextureHeader h;
    std::memcpy(&h, data, sizeof h);
    char text[16];
    auto put = [&](uint32_t i, const char* value) {
        if (fields->EnsureIndex(i)) (*fields)[i] = value;
    };
    std::snprintf(text, sizeof text, "%i", int(h.width));
    put(0, text);
    std::snprintf(text, sizeof text, "%i", int(h.height));
    put(1, text);
    put(2, f3dFormatName(h.format));
    std::snprintf(text, sizeof text, "%i", int(h.GetLevelCount()));
    put(3, text);
}

bool TextureType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out) return false;
    out->main = kMainBytes;
    out->other = 0;
    const auto* h = static_cast<const TextureHeader*>(data);
    if (h && h->texture != 0 && m_device) {
        const auto* texture =
            static_cast<const f3dTexture*>(m_device->GetObjectTable().GetOfKind(h->texture, kf3dObjectTexture));
        if (texture) out->other = texture->GetMemorySize();
    }
    return true;
}

void Texture::RegisterType(f3dDevice* device) {
    if (g_type) return;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    g_type = new (std::nothrow) TextureType(device);
    if (!g_type) {
        ReportMessage(kReportError, nullptr, "Out of memory for a resource type", "Texture", 0, __FILE__, __LINE__,
                      "Texture::RegisterType");
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
        return;
    }
}

void Texture::UnregisterType() {
    if (!g_type) return;
    delete g_type;
    g_type = nullptr;
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

TextureType* Texture::GetResType() { return g_type; }
f3dDevice* Texture::GetDevice() { return g_type ? g_type->GetDevice() : nullptr; }
