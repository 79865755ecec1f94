// The "Texture" resource kind. A texture resource's data block starts with
// a 12-byte header (format, level count and kind, level-0 size, and the
// handle of the device texture made at load time); its pixels arrive in the
// kind's stream, every level from the largest down, six faces a level for a
// cube. The loader creates the device texture, optionally dropping the
// largest levels, and reads each face and level straight into the locked
// surfaces.
#pragma once
#include <cstdint>

#include "core/res/fResTypeInfo.h"
#include "core/str/fString.h"

class f3dDevice;

// The texture header as it lies at the start of the resource data.
struct TextureHeader {
    uint8_t  format;      // f3dFormat code
    uint8_t  levelsKind;  // bits 0-3 level count, bits 4-5 kind (1 2D, 2 cube)
    uint16_t unused;
    uint16_t width;
    uint16_t height;
    uint32_t texture;  // device-object handle of the loaded texture, 0 for none

    uint32_t GetLevelCount() const { return levelsKind & 0xFu; }
    uint32_t GetKind() const { return (levelsKind >> 4) & 0x3u; }
};
static_assert(sizeof(TextureHeader) == 12, "the header is laid out by files");

constexpr uint32_t kTextureKind2D = 1;
constexpr uint32_t kTextureKindCube = 2;

// Called once for every new (name, group) pair the kind makes a loader for;
// it may change *levelSkip for that texture.
using TextureLoadHook = void (*)(void* data, uint32_t* levelSkip, const char* name, const char* group,
                                 f3dDevice* device);

class TextureType : public fResTypeInfo {
public:
    explicit TextureType(f3dDevice* device);
    ~TextureType() override = default;

    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // Field names "Width", "Height", "Format", "Levels".
    void DescribeFields(fResFieldList* fields) override;
    void FormatFields(fResFieldList* fields, const void* data) override;
    // What a texture entry holds: `main` a fixed 64 bytes, `other` the size
    // of the device texture loaded for the header in data (0 before it is
    // loaded, or once it is gone).
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;

    void SetLoadHook(TextureLoadHook hook, void* data) {
        m_hook = hook;
        m_hookData = data;
    }
    void SetLevelSkip(uint32_t skip) { m_levelSkip = skip; }
    uint32_t GetLevelSkip() const { return m_levelSkip; }
    f3dDevice* GetDevice() const { return m_device; }

    static constexpr uint32_t kMainBytes = 64;

private:
    f3dDevice*      m_device;
    TextureLoadHook m_hook = nullptr;
    void*           m_hookData = nullptr;
    fString         m_lastName;
    fString         m_lastGroup;
    bool            m_hookCalled = false;
    uint32_t        m_levelSkip = 0;
};

// Registration of the kind: RegisterType counts the resource module in and
// makes the type object for the device (once); UnregisterType destroys it
// and counts the module out.
struct Texture {
    static void RegisterType(f3dDevice* device);
    static void UnregisterType();
    static TextureType* GetResType();
    static f3dDevice* GetDevice();
};
