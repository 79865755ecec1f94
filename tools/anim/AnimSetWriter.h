// Animation-set writer: clips of every channel kind built from a
// description into the set entry and its three blocks (clip records, name
// table, payload), laid out as the set loader expects, with a report of
// where every array and name went. AddSetToOverlay places a set in an
// overlay with the clips' run of entries.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "anim/AnimTrackCodec.h"
#include "overlay/OverlayWriter.h"

namespace anw {

struct ChannelDesc {
    std::string name;
    uint8_t slot = 0xff;
};
struct FloatChannelDesc {
    std::string group, channel;
    uint8_t groupSlot = 0, channelSlot = 0;
};
struct EventDesc {
    std::string first, second;
    uint16_t shortItems = 0, longItems = 0;
};

struct ClipDesc {
    std::string name;
    float duration = 1.0f;
    uint32_t frames = 1;
    bool additive = false;
    std::vector<ChannelDesc> translations, rotations, scales, visibilities;
    std::vector<FloatChannelDesc> floats;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> tracks;  // named float tracks
    uint16_t boneSlots = 0, flagSlots = 0, floatSlots = 0;
    uint8_t motionTranslation = 0xff, motionRotation = 0xff;
    // Compressed clips carry the encoder's output; its counts must be the clip's.
    bool compressed = false;
    EncodedClip encoded;
    bool hasEvents = false;
    std::vector<EventDesc> events;
    // Key values of an uncompressed clip, frame-major: 3 floats per
    // translation channel, 4 lanes per rotation channel (x, y, z, w, stored
    // as round(v * 16384)). Left empty, the arrays hold a byte pattern.
    std::vector<float> translationKeys;
    std::vector<int16_t> rotationKeys;
};

struct SetDesc {
    std::vector<ClipDesc> clips;
    std::vector<std::string> extraNames;           // names no clip uses
    std::map<std::string, uint32_t> hashOverride;  // stored hash instead of the table's own
    uint32_t nameCountOverride = 0xFFFFFFFFu;      // entry's name count when a clip-less set is written
    // Fill the record bytes the loader leaves as read, and the runtime
    // words it clears, with patterns (for the loader's tests); zeros without.
    bool patterns = true;
};

// A 32-bit slot the loader sets: in clip `clip`'s record (field = record
// offset) or in the payload (field = payload offset); target is a payload
// offset or kNoTarget for null.
struct SetSlot {
    bool inRecord;
    uint32_t clip;
    uint32_t field;
    uint32_t target;
};
constexpr uint32_t kNoTarget = 0xFFFFFFFFu;

// A u16 in the payload that receives a name's id.
struct SetName {
    uint32_t field;
    std::string text;
};

struct BuiltClip {
    uint32_t start = 0, size16 = 0;  // payload offset and size in 16-byte units
    uint32_t header = kNoTarget;     // compressed header
    uint32_t blocks = kNoTarget;     // block array
    std::vector<uint32_t> streams;   // each block's stream
};

struct BuiltSet {
    std::vector<uint8_t> entry;  // 12 bytes
    std::vector<uint8_t> block0, block1, block2;
    std::vector<std::string> names;  // the set's name table in order
    std::vector<SetSlot> slots;
    std::vector<SetName> nameFields;
    std::vector<BuiltClip> clips;
};

// Stored hash of a name as the shared table computes it.
uint32_t NameHash(const std::string& text);
BuiltSet BuildSet(const SetDesc& desc);

// Declares the clip and set types once, adds the set's entry block under
// name + ":manis", one ":mani" symbol per clip in a run of entries, and the
// set's stream with blocks 0, 1 and 2.
void AddSetToOverlay(const BuiltSet& built, const SetDesc& desc, const std::string& name, ovw::OverlayDesc& overlay,
                     ovw::PartDesc& part, ovw::GroupDesc& group);

}  // namespace anw
