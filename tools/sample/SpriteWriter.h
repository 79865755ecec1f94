// "Sprite" blocks: the sheet's header, then its frames (rectangles of a
// texture with a pivot, hotpoints and collision shapes), its named
// animations (one step table per facing direction) and its hotpoint names,
// with the references between them as local pointers and each frame's
// texture as an import.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sample/BlockBytes.h"

namespace smp {

// One 36-byte frame record; its hotpoints and shapes go into arrays of their own that the record
// points at, at +16 and +32.
struct FrameDesc {
    std::string texture;  // the frame's texture symbol ("name:tex"); empty: none
    uint16_t x0 = 0, x1 = 16, y0 = 0, y1 = 16;
    int16_t pivotX = 8, pivotY = 8;
    float width = 1.0f, height = 1.0f;
    std::vector<std::pair<int16_t, int16_t>> hotpoints;  // one per hotpoint name
    std::vector<std::array<float, 5>> shapes;             // kind, x0, y0, x1, y1
};
// One facing direction: a 20-byte record (duration, loop start, loop end, step count, step-table
// reference at +16) whose steps are 8-byte pairs of frame index and duration.
struct DirectionDesc {
    float duration = 0.0f;
    std::vector<std::pair<int32_t, float>> steps;  // frame, duration
    float loopStart = 0.0f, loopEnd = 0.0f;
};
struct AnimationDesc {
    std::string name;
    std::vector<DirectionDesc> directions;
    int32_t directionCount = -1;  // -1: the number of directions described
};
struct SpriteDesc {
    std::vector<FrameDesc> frames;
    std::vector<AnimationDesc> animations;
    std::vector<std::string> hotpointNames;
    // Sets only the top bit of the header word.
    bool shapesTurn = false;
    int32_t hotpointCount = -1;  // -1: the number of names
};

// The sheet as one block: header first, then its arrays.
inline BlockBytes SpriteBlock(const SpriteDesc& s) {
    BlockBytes b;
    // The 16-byte header comes first: packed counts at +0, then references to the frame table
    // (+4), the animation table (+8) and the hotpoint-name table (+12).
    const uint32_t header = b.Add(16);
    const uint32_t hotpoints = s.hotpointCount >= 0 ? (uint32_t)s.hotpointCount : (uint32_t)s.hotpointNames.size();
    // Frames take bits 0-12, animations bits 13-22 and hotpoints bits 23-30, with no masking, so
    // the counts must stay below 8192, 1024 and 256 to keep the fields apart; e.g. 3 frames, 2
    // animations and 4 hotpoints give 3 | 0x4000 | 0x2000000 = 0x02004003.
    b.Put<uint32_t>(header, (uint32_t)s.frames.size() | (uint32_t)s.animations.size() << 13 | hotpoints << 23 |
                                (s.shapesTurn ? 0x80000000u : 0u));
    if (!s.frames.empty()) {
        // The whole frame table is reserved before any per-frame array, so the records stay
        // contiguous and the hotpoint and shape arrays follow them in frame order.
        const uint32_t frames = b.Add(36 * (uint32_t)s.frames.size());
        b.Ref(header + 4, frames);
        for (size_t i = 0; i < s.frames.size(); ++i) {
            const FrameDesc& f = s.frames[i];
            const uint32_t at = frames + 36 * (uint32_t)i;
            b.Put<uint16_t>(at + 4, f.x0);
            b.Put<uint16_t>(at + 6, f.x1);
            b.Put<uint16_t>(at + 8, f.y0);
            b.Put<uint16_t>(at + 10, f.y1);
            b.Put<int16_t>(at + 12, f.pivotX);
            b.Put<int16_t>(at + 14, f.pivotY);
            b.Put<float>(at + 20, f.width);
            b.Put<float>(at + 24, f.height);
            b.Put<uint32_t>(at + 28, (uint32_t)f.shapes.size());
            // The texture slot at +0 is an import of the named symbol rather than a local
            // reference; an empty name leaves the slot unset.
            if (!f.texture.empty()) b.Import(at, f.texture);
            // The frame stores no count of its own hotpoints; by the field's rule its list has one
            // entry per hotpoint name.
            if (!f.hotpoints.empty()) {
                const uint32_t h = b.Add(4 * (uint32_t)f.hotpoints.size());
                for (size_t k = 0; k < f.hotpoints.size(); ++k) {
                    b.Put<int16_t>(h + 4 * (uint32_t)k, f.hotpoints[k].first);
                    b.Put<int16_t>(h + 4 * (uint32_t)k + 2, f.hotpoints[k].second);
                }
                b.Ref(at + 16, h);
            }
            if (!f.shapes.empty()) {
                const uint32_t sh = b.Add(20 * (uint32_t)f.shapes.size());
                for (size_t k = 0; k < f.shapes.size(); ++k) {
                    // The shape kind is held as a float and truncated to an integer here, so 2.0f
                    // is stored as 2.
                    b.Put<uint32_t>(sh + 20 * (uint32_t)k, (uint32_t)f.shapes[k][0]);
                    for (int c = 1; c < 5; ++c) b.Put<float>(sh + 20 * (uint32_t)k + 4 * c, f.shapes[k][c]);
                }
                b.Ref(at + 32, sh);
            }
        }
    }
    if (!s.animations.empty()) {
        const uint32_t anims = b.Add(12 * (uint32_t)s.animations.size());
        b.Ref(header + 8, anims);
        for (size_t i = 0; i < s.animations.size(); ++i) {
            const AnimationDesc& a = s.animations[i];
            const uint32_t at = anims + 12 * (uint32_t)i;
            b.Ref(at, b.AddName(a.name));
            // A nonnegative directionCount is written as given even when it differs from the
            // directions described, while the table below holds directions.size() records.
            b.Put<int32_t>(at + 4, a.directionCount >= 0 ? a.directionCount : (int32_t)a.directions.size());
            // An animation with no directions keeps its name and count but gets no direction
            // table.
            if (a.directions.empty()) continue;
            const uint32_t dirs = b.Add(20 * (uint32_t)a.directions.size());
            b.Ref(at + 8, dirs);
            for (size_t k = 0; k < a.directions.size(); ++k) {
                const DirectionDesc& d = a.directions[k];
                const uint32_t dat = dirs + 20 * (uint32_t)k;
                b.Put<float>(dat, d.duration);
                b.Put<float>(dat + 4, d.loopStart);
                b.Put<float>(dat + 8, d.loopEnd);
                b.Put<int32_t>(dat + 12, (int32_t)d.steps.size());
                if (d.steps.empty()) continue;
                // Each direction's steps are appended after its animation's whole direction table,
                // in direction order.
                const uint32_t steps = b.Add(8 * (uint32_t)d.steps.size());
                for (size_t j = 0; j < d.steps.size(); ++j) {
                    b.Put<int32_t>(steps + 8 * (uint32_t)j, d.steps[j].first);
                    b.Put<float>(steps + 8 * (uint32_t)j + 4, d.steps[j].second);
                }
                b.Ref(dat + 16, steps);
            }
        }
    }
    if (!s.hotpointNames.empty()) {
        const uint32_t names = b.Add(4 * (uint32_t)s.hotpointNames.size());
        b.Ref(header + 12, names);
        // Each entry of the name table is a reference to its own name, stored by AddName.
        for (size_t i = 0; i < s.hotpointNames.size(); ++i) b.Ref(names + 4 * (uint32_t)i, b.AddName(s.hotpointNames[i]));
    }
    return b;
}

}  // namespace smp
