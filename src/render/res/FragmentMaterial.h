// The "FragmentMaterial" resource kind: which effect draws a surface and
// with which values and textures. The resource data is a 40-byte material
// object whose counts and texture references the overlay fills; its data
// block (four section starts, the values, the texture and value entries of
// 12 bytes, then the string block led by the effect name and the second
// name) arrives in the kind's stream. For every pass group the material
// builds, on first use, its own effect: the named effect with the
// material-settable parameters written, interned so that equal materials
// share one effect.
#pragma once
#include <cstdint>

#include "core/mem/Ptr32.h"
#include "core/name/fName.h"
#include "core/res/fResTypeInfo.h"

class f3dTexture;
class f3dxEffect;
class fFragmentGlobalConstants;
struct TextureHeader;

// One texture or value entry as it lies in the data block. After loading
// the low 16 bits of `name` hold the interned name.
struct FragmentMaterialEntry {
    uint32_t name;
    uint32_t type;
    uint32_t value;
};
static_assert(sizeof(FragmentMaterialEntry) == 12, "entries are laid out by files");

// Entry types.
enum : uint32_t {
    kMaterialValueFloat = 0,
    kMaterialValueFloat2 = 1,
    kMaterialValueFloat3 = 2,
    kMaterialValueFloat4 = 3,
    kMaterialValueMatrix = 4,
    kMaterialValueInt = 5,
    kMaterialValueWord = 6,
    kMaterialTextureReference = 8,  // texture entries: any other type is a colour
};

struct FragmentMaterial {
    uint32_t textureEntryCount;  // filled by the overlay
    uint32_t valueEntryCount;    // filled by the overlay
    Ptr32<FragmentMaterialEntry> textureEntries;
    Ptr32<FragmentMaterialEntry> valueEntries;
    Ptr32<Ptr32<TextureHeader>> textureRefs;  // filled by the overlay
    Ptr32<uint8_t> values;
    Ptr32<f3dxEffect*> effects;  // two slots per pass group, made on first use
    uint16_t effectName;
    uint16_t secondName;
    Ptr32<uint8_t> data;
    uint32_t dataSize;

    // The material's own effect for a pass group; builds every group's
    // effects first when they do not exist yet. Null when there is none.
    f3dxEffect* GetEffect(uint32_t group);
    // The value of the type-5 value entry of that name; false for the
    // empty name or no such entry.
    bool GetInt(fName name, int32_t* result) const;

    // The cached 1 x 1 texture of a colour (B, G, R, A from the low byte),
    // made on first request; null without a registered pipeline.
    static f3dTexture* GetColourTexture(uint32_t colour);

    // Registration with the pipeline's scene constants (one reference on
    // the resource and name modules each) and its removal.
    static void RegisterType(fFragmentGlobalConstants* constants);
    static void UnregisterType();
    static fResTypeInfo* GetResType();
    static int32_t GetPassGroupCount();
    // The pipeline's special materials: 0 "NULL", 1 "BADEFFECT", 2
    // "UNLOADED". Slot 1 stands in for an effect entry that holds no effect.
    static void SetSpecialMaterial(uint32_t slot, FragmentMaterial* material);
    static constexpr uint32_t kSpecialMaterialCount = 3;
    static constexpr uint32_t kSpecialBadEffect = 1;
    // The colour of a texture reference that names no texture.
    static constexpr uint32_t kMissingTextureColour = 0xFF141414u;

    // Loader steps, also used by the loader of the kind.
    bool TakeData(uint32_t size);
    bool FinishData(uint32_t textureRefCount);
    void Unload();

private:
    void BuildEffects();
    void BuildGroup(uint32_t group);
    bool CheckData(uint32_t textureRefCount) const;
};
static_assert(sizeof(FragmentMaterial) == 40, "the material object is laid out by the overlay");
