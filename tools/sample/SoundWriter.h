// Sounds and sound-effect descriptions: tones (a sine of a chosen
// frequency, rate, channel count, frame count and loop flag) as "BVAudio" records with their sample chunks, and
// "SoundEffectDesc" blocks whose variants point at those tones.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "overlay/OverlayWriter.h"

namespace smp {

struct Tone {
    std::string name;
    uint32_t rate = 22050;
    uint8_t channels = 1;
    uint32_t frames = 2205;
    bool loop = false;
    float frequency = 441.0f;
    int16_t amplitude = 8192;
    uint16_t extraFlags = 0;  // more flag bits (0x800: skip the pre-play updates)
    int32_t chunkDelta = 0;   // bytes added to (or cut from) the sample chunk
};

struct Variant {
    // A tone of the same overlay, else a sound named in a reference record
    // (found in the scope the overlay is registered in); empty: no sound.
    std::string sound;
    float volumeMin = 1.0f, volumeMax = 1.0f;
    float pitchMin = 1.0f, pitchMax = 1.0f;
};

struct Effect {
    std::string name;
    float priority = 1.0f;
    float minDistance = 1.0f, maxDistance = 100.0f;
    bool positional = false;
    bool noRepeat = false;
    uint32_t last = 0;
    std::vector<Variant> variants;
    int32_t countOverride = -1;  // a stored count other than the table's
};

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}
inline void PutF32(std::vector<uint8_t>& b, size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutU32(b, at, u);
}

// The interleaved 16-bit samples of a tone, little-endian, with the chunk
// lengthened or cut by chunkDelta.
inline std::vector<uint8_t> ToneSamples(const Tone& t) {
    const uint64_t count = uint64_t(t.frames) * t.channels;
    std::vector<uint8_t> b(size_t(count) * 2);
    for (uint64_t f = 0; f < t.frames; ++f)
        for (uint32_t c = 0; c < t.channels; ++c) {
            const double phase = 2.0 * 3.14159265358979323846 * t.frequency * double(f) / double(t.rate ? t.rate : 1);
            const int16_t s = int16_t(std::lround(std::sin(phase + c) * t.amplitude));
            PutU16(b, size_t(f * t.channels + c) * 2, uint16_t(s));
        }
    if (t.chunkDelta < 0) b.resize(b.size() - std::min(b.size(), size_t(-int64_t(t.chunkDelta))));
    else b.insert(b.end(), size_t(t.chunkDelta), uint8_t(0x5A));
    return b;
}

// Given mono samples as a sample chunk, little-endian.
inline std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) PutU16(b, 2 * i, uint16_t(samples[i]));
    return b;
}

// The 40-byte record of a tone (slot 0x24 left 0).
inline std::vector<uint8_t> ToneRecord(const Tone& t) {
    std::vector<uint8_t> r(40, 0);
    r[1] = t.channels;
    PutU16(r, 2, uint16_t((t.loop ? 1 : 0) | t.extraFlags));
    PutU32(r, 8, t.rate);
    PutU32(r, 12, t.frames);
    PutU32(r, 16, uint32_t(uint64_t(t.frames) * t.channels * 2));
    return r;
}

// The description block: the 20-byte record, then its variants.
inline std::vector<uint8_t> EffectBlock(const Effect& e) {
    std::vector<uint8_t> b(20 + 20 * e.variants.size(), 0);
    PutF32(b, 0, e.priority);
    PutF32(b, 4, e.minDistance);
    PutF32(b, 8, e.maxDistance);
    const uint32_t count = e.countOverride >= 0 ? uint32_t(e.countOverride) : uint32_t(e.variants.size());
    PutU32(b, 12, (e.positional ? 1u : 0u) | (e.noRepeat ? 2u : 0u) | ((e.last & 0x3FFF) << 3) | ((count & 0x3FFF) << 17));
    for (size_t k = 0; k < e.variants.size(); ++k) {
        const Variant& v = e.variants[k];
        PutF32(b, 20 + 20 * k + 4, v.volumeMin);
        PutF32(b, 20 + 20 * k + 8, v.volumeMax);
        PutF32(b, 20 + 20 * k + 12, v.pitchMin);
        PutF32(b, 20 + 20 * k + 16, v.pitchMax);
    }
    return b;
}

// One main part: tone i in block "aud<i>" with its samples as stream chunk
// i, effect j in block "sfx<j>" (its variant table right after the record,
// each variant's sound slot a fixup to its tone's block, or a reference
// to a sound of another overlay).
inline ovw::OverlayDesc SoundOverlay(const std::vector<Tone>& tones, const std::vector<Effect>& effects) {
    ovw::OverlayDesc d;
    d.types = {{"BV2M", "BVAudio", "aud", 2}, {"BV2M", "SoundEffectDesc", "sfx", 1}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc g{false, 16, {}};
    for (size_t i = 0; i < tones.size(); ++i) {
        const std::string block = "aud" + std::to_string(i);
        d.symbols.push_back({tones[i].name, "aud"});
        g.blocks.push_back({block, ToneRecord(tones[i]), "", 0});
        p.links.push_back({tones[i].name + ":aud", block, 0});
        p.streams.push_back({tones[i].name + ":aud", 0, {{uint32_t(i), ToneSamples(tones[i])}}});
    }
    for (size_t j = 0; j < effects.size(); ++j) {
        const Effect& e = effects[j];
        const std::string block = "sfx" + std::to_string(j);
        d.symbols.push_back({e.name, "sfx"});
        g.blocks.push_back({block, EffectBlock(e), "", 0});
        p.links.push_back({e.name + ":sfx", block, 0});
        if (!e.variants.empty()) p.pointers.push_back({block, 16, block, 20, 0});
        for (size_t k = 0; k < e.variants.size(); ++k) {
            const std::string& s = e.variants[k].sound;
            if (s.empty()) continue;
            bool local = false;
            for (size_t i = 0; i < tones.size() && !local; ++i)
                if (tones[i].name == s) {
                    p.pointers.push_back({block, uint32_t(20 + 20 * k), "aud" + std::to_string(i), 0, 0});
                    local = true;
                }
            if (!local) d.references.push_back({s + ":aud", block, uint32_t(20 + 20 * k)});
        }
    }
    p.groups = {g};
    d.parts = {p};
    return d;
}

}  // namespace smp
