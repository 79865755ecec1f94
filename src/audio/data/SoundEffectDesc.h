// Sound-effect descriptions ("SoundEffectDesc", extension "sfx"): a 20-byte
// record in an overlay's data naming a table of variants (a sound with a
// volume and a pitch range each), a priority, a distance range and whether
// the effect is positional. Starting an effect picks a variant at random
// and fills a play request from it (FillRequest).
#pragma once
#include <cstddef>
#include <cstdint>

#include "audio/AudioTypes.h"
#include "audio/data/SoundData.h"
#include "core/math/Vector4.h"
#include "core/mem/Ptr32.h"
#include "core/res/fResTypeInfo.h"

class fString;

// One variant of a description (20 bytes).
struct SoundEffectVariant {
    Ptr32<SoundDataRecord> sound;  // null: no sound
    float                  volumeMin;
    float                  volumeMax;
    float                  pitchMin;   // ratio, 1.0 = as recorded
    float                  pitchMax;
};
static_assert(sizeof(SoundEffectVariant) == 20, "variants are 20 bytes");

struct SoundPlayRequest;

struct SoundEffectDesc {
    static constexpr uint32_t kPositional = 1u << 0;
    static constexpr uint32_t kNoRepeat = 1u << 1;
    static constexpr uint32_t kLastShift = 3;
    static constexpr uint32_t kCountShift = 17;
    static constexpr uint32_t kFieldMask = 0x3FFF;  // both 14-bit fields
    static constexpr uint32_t kLastMask = kFieldMask << kLastShift;

    float                     priority;
    float                     minDistance;
    float                     maxDistance;
    uint32_t                  flags;     // see the constants above
    Ptr32<SoundEffectVariant> variants;  // count of them, consecutive

    bool IsPositional() const { return (flags & kPositional) != 0; }
    bool AvoidsRepeats() const { return (flags & kNoRepeat) != 0; }
    uint32_t GetLastVariant() const { return (flags >> kLastShift) & kFieldMask; }
    uint32_t GetVariantCount() const { return (flags >> kCountShift) & kFieldMask; }

    // Counted through the resource module count like BVAudio; Initialise
    // makes the type object once, Shutdown deletes it.
    static void Initialise();
    static void Shutdown();
    static fResTypeInfo* GetResType();

    // The loaded description "name:sfx" in the game resource scope: the
    // entry's data word with its two state bits cleared (null when nothing
    // is bound).
    static SoundEffectDesc* FindSoundEffectDesc(const fString& name);

    // Builds a play request from a description (null: a request without
    // sound). Picks a variant, draws its volume and pitch, and under the
    // no-repeat bit records the pick in the description's last-variant
    // bits. A description, variant table or sound record that does not lie
    // inside one block of a loaded overlay gives no sound, nor does a
    // variant naming a record that no sound loader prepared (data of
    // another kind, or a sound without its sample stream).
    static void FillRequest(SoundPlayRequest* request, SoundEffectDesc* desc);
};
static_assert(sizeof(SoundEffectDesc) == 20, "descriptions are 20 bytes");
static_assert(offsetof(SoundEffectDesc, flags) == 0x0C && offsetof(SoundEffectDesc, variants) == 0x10,
              "description layout");

// What starting an effect hands the sound-instance layer; a null sound
// means that there is nothing to play.
struct SoundPlayRequest {
    SoundDataRecord*       sound = nullptr;
    uint8_t                positional = 0;
    float                  priority = 0.0f;
    float                  volumeMultiplier = 0.0f;
    float                  pitchMultiplier = 0.0f;
    float                  randomVolume = 0.0f;
    float                  randomPitch = 0.0f;
    float                  minDistance = 0.0f;
    float                  maxDistance = 0.0f;
    uint32_t               value1 = 0;  // the caller's, not interpreted
    float                  value2 = 0.0f;
    Vector4                position;
    const SoundEffectDesc* desc = nullptr;
};

class SoundEffectDescType : public fResTypeInfo {
public:
    SoundEffectDescType();
    // A loader that does nothing: descriptions have no data chunk.
    fResLoader* CreateLoader(void* data) override;
    // other 0, main 20. True.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

// Bytes from address to the end of the block of a loaded overlay that holds
// it (any registered overlay); 0 when none does. Takes the resource lock.
uint32_t SoundLoadedBlockBytesFrom(const void* address);
