/*
 * Maps the 62 icon names to indices and fills the program-wide icon tables from resources.
 * PrepareGUIIconSources loads each source slot: the 21 button regions, then the button-sheet
 * rectangle, then 20 whole textures. It attaches a watch to the resource behind each source that
 * got a texture. FillGUIIcons then copies each icon's source through kIconSource, so Prepare has
 * to run first for icons to see loaded sources. A watch that sees its resource unload nulls that
 * texture in all three tables, including icons filled earlier.
 */
#include "gui/system/GUIIcons.h"

#include <cstdio>
#include <new>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIQuad.h"
#include "gui/res/TextureRegion.h"
#include "render/res/Texture.h"

namespace {

// The order gives each icon's index ("cross" is 0, "key_space" is 61), and kIconSource must follow
// the same order.
constexpr const char* kIconNames[kGUIIconCount] = {
    "cross", "square", "circle", "triangle", "l1", "r1", "l2", "r2", "l3", "r3",
    "start", "select", "left", "right", "up", "down", "leftstick", "rightstick", "cancel", "dpad",
    "confirm", "notcancel", "l", "r", "x", "y", "z", "a", "b", "c",
    "enter", "backspace", "ctrl", "alt", "lmouse", "rmouse", "space", "map", "goback", "pause",
    "play", "settings", "facebookimage", "twitterimage", "applefolderimage", "acceptimage", "freezeframeimage1",
    "freezeframeimage2", "cameraimage", "importimage",
    "deleteimage", "optionsimage", "leftarrow", "rightarrow", "leftmouse", "rightmouse", "mousewheel", "key_q",
    "key_a", "key_d",
    "key_esc", "key_space",
};

// Source slots: the 21 regions first (the last five feed no icon), then the
// texel rectangle, then the whole textures.
constexpr const char* kRegionButtons[] = {
    "Cross", "Triangle", "Square", "Circle", "DLeft", "DRight", "DUp", "DDown", "LeftStick", "RightStick", "L1",
    "R1", "L2", "R2", "Start", "Select", "DLeftRight", "DUpDown", "DAll", "L1R1", "L2R2",
};
// 21 regions; slots 0 to 20 of the source table.
constexpr uint32_t kRegionCount = sizeof(kRegionButtons) / sizeof(kRegionButtons[0]);
// Only the first 16 regions get names; the five combined regions (slots 16 to 20) feed no icon.
enum : int32_t {
    kCross = 0, kTriangle, kSquare, kCircle, kDLeft, kDRight, kDUp, kDDown, kLeftStick, kRightStick, kL1, kR1, kL2,
    kR2, kStart, kSelect,
};
// Slot 21 holds the sheet rectangle, and the whole textures start at 22, so texture k sits at slot
// 22 + k.
constexpr int32_t kSheet = int32_t(kRegionCount);
constexpr int32_t kFirstTexture = kSheet + 1;

struct TextureSource {
    const char* name;
    uint16_t    size;  // width and height taken for the whole texture
};
constexpr TextureSource kTextures[] = {
    {"GUI_Pause", 64},         {"GUI_Play", 64},          {"GUI_Settings", 128},     {"GUI_Facebook", 64},
    {"GUI_Twitter", 64},       {"GUI_PhotoLibrary", 64},  {"GUI_CompleteSnapshot", 64}, {"GUI_SnapshotPause", 64},
    {"GUI_SnapshotPlay", 64},  {"GUI_PhotoButton", 64},   {"GUI_DeletePhoto", 64},   {"GUI_BackButton", 64},
    {"Cursor_Left", 256},      {"Cursor_Right", 256},     {"Mouse_Left", 256},       {"Mouse_Right", 256},
    {"Key_Q", 256},            {"Key_A", 256},            {"Key_D", 256},            {"Key_Esc", 256},
};
constexpr uint32_t kTextureCount = sizeof(kTextures) / sizeof(kTextures[0]);
// 22 + 20 = 42 source slots must fit the source table.
static_assert(kFirstTexture + kTextureCount <= kGUIIconSourceCount);

// T(5) = 27, the GUI_PhotoLibrary slot.
constexpr int32_t T(int32_t texture) { return kFirstTexture + texture; }
constexpr int32_t kNone = -1;

// The source slot of each icon, -1 for none.
constexpr int32_t kIconSource[kGUIIconCount] = {
    kCross, kSquare, kCircle, kTriangle, kL1, kR1, kL2, kR2, kSheet, kSheet,
    kStart, kSelect, kDLeft, kDRight, kDUp, kDDown, kLeftStick, kRightStick, kTriangle, kDUp,
    kCross, kCircle, kL1, kR1, kNone, kNone, kNone, kNone, kNone, kNone,
    kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, T(0),
    T(1), T(2), T(3), T(4), T(5), T(6), T(7), T(8), T(9), T(5),
    T(10), T(11), T(12), T(13), T(14), T(15), kNone, T(16), T(17), T(18),
    T(19), kNone,
};

const TextureHeader* FindTexture(const char* name) {
    if (!Texture::GetResType()) return nullptr;
    fResRef<Texture> ref(name, GetGameResourceScope(), true);
    // The temporary reference is dropped on return; the caller's watch opens its own handle.
    return static_cast<const TextureHeader*>(ref.GetData());
}

// A handle on the resource an icon source's texture was taken from (its
// region, or the texture itself). When it stops naming loaded data the
// texture goes with it: the source, its highlighted twin and every icon
// copied from it lose the pointer and draw untextured.
class IconSourceWatch : public fResHandleListener {
public:
    explicit IconSourceWatch(uint32_t slot) : m_slot(slot) {}
    // Removing the listener here means deleting a watch stops its callbacks.
    ~IconSourceWatch() override { m_handle.RemoveListener(this); }
    void Watch(const fResHandle& handle) {
        m_handle = handle;
        m_handle.AddListener(this);
    }
    void OnHandleChanged() override {
        // Only an unload acts; a handle that still names data leaves the tables alone.
        if (m_handle.GetData()) return;
        const TextureHeader* gone = GUIIconSources[m_slot].texture;
        // Nothing to clear if the slot has already lost its texture, for example after another
        // watch on the same texture has fired.
        if (!gone) return;
        // The clear matches by pointer, so every quad holding this texture is cleared, in any slot
        // of any table.
        for (GUIQuad& q : GUIIconSources)
            if (q.texture == gone) q.texture = nullptr;
        for (GUIQuad& q : GUIIconHighlightSources)
            if (q.texture == gone) q.texture = nullptr;
        for (GUIQuad& q : GUIIconTable)
            if (q.texture == gone) q.texture = nullptr;
    }

private:
    uint32_t m_slot;
    fResHandle m_handle;
};

// One watch per source slot (42); each is made on first use and reused when sources are prepared
// again.
IconSourceWatch* g_watches[kFirstTexture + kTextureCount] = {};

void WatchSource(uint32_t slot, const fResHandle& handle) {
    // A failed allocation leaves the slot unwatched, and its source keeps its texture.
    if (!g_watches[slot]) g_watches[slot] = new (std::nothrow) IconSourceWatch(slot);
    if (g_watches[slot]) g_watches[slot]->Watch(handle);
}

// Folds only the ASCII letters A to Z.
char Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

}  // namespace

const char* GetGUIIconName(uint32_t icon) { return icon < kGUIIconCount ? kIconNames[icon] : nullptr; }

int32_t FindGUIIcon(const fWChar* name, uint32_t length) {
    if (!name) return -1;
    for (uint32_t i = 0; i < kGUIIconCount; ++i) {
        const char* n = kIconNames[i];
        uint32_t k = 0;
        while (k < length && n[k] && n[k] == Lower(name[k])) ++k;
        if (k == length && !n[k]) return int32_t(i);
    }
    return -1;
}

int32_t FindGUIIcon(const char* name) {
    if (!name) return -1;
    fWChar units[32];
    uint32_t n = 0;
    // Each byte is widened to a unit; a name longer than 32 bytes returns -1.
    while (name[n] && n < 32) {
        units[n] = fWChar(uint8_t(name[n]));
        ++n;
    }
    return name[n] ? -1 : FindGUIIcon(units, n);
}

void PrepareGUIIconSources() {
    for (uint32_t k = 0; k < kRegionCount; ++k) {
        char name[64];
        // For example, slot 0 reads "Controls_Button_Cross".
        std::snprintf(name, sizeof name, "Controls_Button_%s", kRegionButtons[k]);
        // Only a slot that was filled with a texture is watched, and the watch is on the region
        // resource, not on its texture.
        if (GUIQuad::FromTextureRegion(GUIIconSources[k], name) && GUIIconSources[k].texture)
            WatchSource(k, fResRef<TextureRegion>(name, GetGameResourceScope(), true));
    }
    auto takeTexture = [](uint32_t slot, const char* name, int32_t size, int32_t width, int32_t height) {
        // The texel rectangle is (0, 0) to (size, size) of a width by height texture: the sheet
        // gives its top-left 64 by 64 of 256 by 256, and a listed texture gives all of itself,
        // such as GUI_Settings at 128 by 128.
        GUIIconSources[slot] = GUIQuad::FromTextureRect(0, 0, size, size, FindTexture(name), width, height);
        if (GUIIconSources[slot].texture) WatchSource(slot, fResRef<Texture>(name, GetGameResourceScope(), true));
    };
    takeTexture(kSheet, "GUIButtonSheet2", 64, 256, 256);
    for (uint32_t k = 0; k < kTextureCount; ++k) {
        const uint16_t s = kTextures[k].size;
        takeTexture(kFirstTexture + k, kTextures[k].name, s, s, s);
    }
}

void ReleaseGUIIconWatches() {
    // Deleting a watch removes its listener, and the null lets a later Prepare make fresh watches.
    for (IconSourceWatch*& w : g_watches) {
        delete w;
        w = nullptr;
    }
}

void FillGUIIcons() {
    // Icons with source -1 keep their previous quad; "x" (24), for example, is never written here.
    for (uint32_t i = 0; i < kGUIIconCount; ++i)
        if (kIconSource[i] >= 0) GUIIconTable[i] = GUIIconSources[kIconSource[i]];
}
