// The game's resource overlays: 13 numbered slots, each holding a base
// overlay and its localised twin, and the 26-entry scope set through which
// every typed resource reference of the game looks names up (entry 2 x slot
// is the slot's base overlay, 2 x slot + 1 its localised overlay). The scope
// is what the core's game resource scope hook answers while the object
// lives.
//
// One instance, reached through GameResources::Get(); the game manager owns
// it. Its creation counts the resource system in (fRes::Init on the first
// count) and its destruction counts it out again.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class fResOverlayScope;
class fResScopeSet;

class GameResources {
public:
    static constexpr uint32_t kSlotCount = 13;
    static constexpr uint32_t kScopeEntryCount = 2 * kSlotCount;
    // The platform folder registered for the overlay searches.
    static constexpr const char* kPlatformFolder = "_Win32\\";

    // Sets the global pointer, counts the resource system in, records the
    // platform folder and makes it the resource lock's root, auxiliary and
    // debug directory, clears every handle, creates the scope set and
    // installs it as the game resource scope. Null when out of memory (the
    // resource system is then not counted).
    static GameResources* Create();
    // The current instance, null when none.
    static GameResources* Get();

    // Unloads every slot under the resource lock, frees the scope, removes
    // the scope hook, counts the resource system out (shutting it down at 0)
    // and clears the global pointer.
    ~GameResources();
    GameResources(const GameResources&) = delete;
    GameResources& operator=(const GameResources&) = delete;

    // The scope set; null when it could not be made.
    fResScopeSet* GetScope() const { return m_scope; }
    // The overlay handles of a slot (null when empty or out of range).
    fResOverlayScope* GetBaseOverlay(uint32_t slot) const { return slot < kSlotCount ? m_base[slot] : nullptr; }
    fResOverlayScope* GetLocalisedOverlay(uint32_t slot) const {
        return slot < kSlotCount ? m_localised[slot] : nullptr;
    }
    const fString& GetPlatformFolder() const { return m_platformFolder; }

private:
    friend struct OverlaySet;
    GameResources() = default;
    void UnloadSlot(uint32_t slot);

    fResOverlayScope* m_base[kSlotCount] = {};
    fResOverlayScope* m_localised[kSlotCount] = {};
    fResScopeSet*     m_scope = nullptr;
    fString           m_platformFolder;
};

// The slot operations over the current GameResources.
struct OverlaySet {
    // An empty (or null) name unloads the slot. Otherwise, under the
    // resource lock: releases both overlays of the slot; when the overlay
    // file of the name exists, loads it as the slot's base overlay, then
    // the localised overlay when its name differs and its file exists;
    // stores both (or none) in the slot's scope entries. True when the base
    // overlay was loaded. A slot out of range, no GameResources, or a name
    // that IsSafeName refuses is reported and changes nothing.
    static bool Load(uint32_t slot, const char* name);
    // Whether a name stays inside the overlay folder: no ".." component,
    // no leading separator, no drive (no colon at all).
    static bool IsSafeName(const char* name);
    // Under the resource lock: gives up and releases both overlays of the
    // slot and clears its two scope entries.
    static void Unload(uint32_t slot);

    // Whether the overlay file exists: the resource system's root folder,
    // the lower-cased name and ".ovl".
    static bool OverlayExists(const fString& name);
    // The name of the localised twin of an overlay (the name itself when no
    // candidate exists).
    static fString LocalisedName(const fString& name);
};

// "_Win32\" + the lower-cased name.
fString PlatformPath(const char* name);

// The code of a language entry's texts in overlay names, and the code tried
// when no overlay carries it (null when there is none to try).
const char* LanguageCode(uint32_t languageId);
const char* LanguageFallbackCode(uint32_t languageId);
