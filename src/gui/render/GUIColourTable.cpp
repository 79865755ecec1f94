/*
 * Fills the global GUI colour table from float channels at static initialisation and serves
 * bounds-checked lookups. s_setUp is defined after GUIColourTable and GUIHighlightColour, so
 * within this file its constructor runs after both exist. The constructor converts every source
 * with f3dColour::FromRGBA, then copies two entries from others.
 */
#include "gui/render/GUIColourTable.h"

namespace {

// A channel given as a byte: its float source truncates back to the byte.
constexpr float B(int byte) { return (float(byte) + 0.5f) / 255.0f; }
constexpr float kHalf = 0.5019608f;

struct Source {
    float r, g, b, a;
};

// The float channels of each entry in table order (alpha 1 unless given).
const Source kSources[kGUIColourCount] = {
    {0.996f, 0.945f, 0.0f, 1.0f},      // 0
    {B(0x7A), B(0x59), B(0x01), 1.0f}, // 1 (the GUI system replaces it)
    {B(0x9E), B(0x9E), B(0x9C), 1.0f}, // 2 (the GUI system replaces it)
    {B(0x78), B(0xB3), 1.0f, 1.0f},    // 3
    {B(0x0B), B(0x22), B(0x42), 1.0f}, // 4
    {0.0f, 0.0f, 0.0f, 1.0f},          // 5 (a copy of 40, below)
    {B(0x41), B(0x51), B(0x85), 1.0f}, // 6
    {B(0x4C), B(0x5F), B(0x9A), 1.0f}, // 7
    {1.0f, 1.0f, 1.0f, 1.0f},          // 8
    {0.0f, 0.0f, 0.0f, 1.0f},          // 9
    {kHalf, kHalf, kHalf, 1.0f},       // 10
    {1.0f, 0.0f, 0.0f, 1.0f},          // 11
    {0.0f, 1.0f, 0.0f, 1.0f},          // 12
    {0.0f, 0.0f, 1.0f, 1.0f},          // 13
    {0.0f, 1.0f, 1.0f, 1.0f},          // 14
    {1.0f, 0.0f, 1.0f, 1.0f},          // 15
    {B(0xFA), B(0xD6), B(0x04), 1.0f}, // 16
    {1.0f, kHalf, 0.0f, 1.0f},         // 17
    {1.0f, 0.0f, kHalf, 1.0f},         // 18
    {1.0f, B(0xC0), 0.0f, 1.0f},       // 19
    {B(0xC0), B(0xC0), B(0xC0), 1.0f}, // 20
    {1.0f, kHalf, 1.0f, 1.0f},         // 21
    {B(0x15), B(0x74), B(0x7A), 1.0f}, // 22
    {B(0xF0), B(0x5A), B(0x59), 1.0f}, // 23
    {B(0x6E), B(0xE1), B(0x60), 1.0f}, // 24
    {B(0xFE), B(0xE8), B(0x78), 1.0f}, // 25
    {1.0f, 1.0f, 1.0f, kHalf},         // 26
    {0.0f, 0.0f, 0.0f, kHalf},         // 27
    {B(0xAA), B(0xCF), B(0xD5), 1.0f}, // 28
    {0.0f, 0.0f, 0.0f, 1.0f},          // 29 (a copy of 37, below)
    {1.0f, 0.7f, 0.75f, 1.0f},         // 30
    {0.5f, 0.5f, 0.5f, 1.0f},          // 31
    {B(0x3E), B(0xB5), B(0xF9), 1.0f}, // 32
    {0.075f, 0.6f, 0.0f, 1.0f},        // 33
    {1.0f, 1.0f, 1.0f, 1.0f},          // 34
    {0.3f, 0.3f, 0.3f, 1.0f},          // 35
    {0.835f, 0.4f, 0.835f, 1.0f},      // 36
    {0.0f, 0.0f, 0.0f, 1.0f},          // 37
    {B(0x50), B(0x50), B(0x50), 1.0f}, // 38 (the GUI system replaces it)
    {B(0xBA), B(0xBA), B(0xBA), 1.0f}, // 39
    {1.0f, 1.0f, 1.0f, 1.0f},          // 40
    {1.0f, 0.0f, 0.0f, 1.0f},          // 41
};

struct ColourTableSetUp {
    ColourTableSetUp() {
        for (uint32_t i = 0; i < kGUIColourCount; ++i) {
            const Source& s = kSources[i];
            GUIColourTable[i] = f3dColour::FromRGBA(s.r, s.g, s.b, s.a);
        }
        // These copies run after the loop, so they overwrite the placeholder sources of entries 29
        // and 5.
        GUIColourTable[29] = GUIColourTable[37];
        GUIColourTable[5] = GUIColourTable[40];
    }
};

}  // namespace

f3dColour GUIColourTable[kGUIColourCount];
f3dColour GUIHighlightColour{0xFFCA9301u};

namespace {
const ColourTableSetUp s_setUp;
}  // namespace

f3dColour GetGUIColour(int32_t index) {
    // -1 and 42 both fall back to entry 34.
    if (index < 0 || uint32_t(index) >= kGUIColourCount) index = kGUIColourWhite;
    return GUIColourTable[index];
}
