// Game overlay slots, the game resource scope and the localised-name rule.
#include "game/res/GameResources.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "services/language/Language.h"

namespace {

// The current instance. Create sets it, only the destructor of that same instance clears it, and
// CurrentScope reads it as the hook the core calls for the game resource scope.
GameResources* g_resources = nullptr;

constexpr const char* kPlatformSuffix = "_Win32";
// The length of kPlatformSuffix; EndsWithPlatformSuffix relies on the two agreeing.
constexpr uint32_t kPlatformSuffixLength = 6;

fResScopeSet* CurrentScope() { return g_resources ? g_resources->GetScope() : nullptr; }

// The message names the valid range, so slot 13 is reported as out of range 0 to 12.
void ReportSlot(uint32_t slot, const char* function) {
    fString text;
    fString::Format(text, "Overlay slot %u is out of range (0 to %u)", slot, GameResources::kSlotCount - 1);
    ReportMessage(kReportError, nullptr, text.CStr(), "GameResources", 0, __FILE__, __LINE__, function);
}

// Loads the overlay of the name and keeps it wanted; null when it could not
// be registered.
fResOverlayScope* LoadOverlay(const fString& name) {
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(name.ToLower(), nullptr);
    if (scope) scope->AddWant(-1.0f);
    return scope;
}

// Gives up the want taken in LoadOverlay, then the reference, and nulls the caller's pointer so
// that a second drop does nothing.
void DropOverlay(fResOverlayScope*& scope) {
    if (!scope) return;
    scope->ReleaseWant();
    scope->Release();
    scope = nullptr;
}

// Position of the platform part in the name (case-insensitive), or -1.
int32_t FindPlatformPart(const fString& name) {
    const fString lower = name.ToLower();
    // Only the first occurrence counts, so in "a_win32_b_Win32" the position is 1.
    return lower.Find("_win32");
}

bool EndsWithPlatformSuffix(const fString& name) {
    const uint32_t n = name.Length();
    // The length check keeps n minus the suffix length from wrapping. For "menu_WIN32" (10
    // characters), characters 4 to 9, "_WIN32", are compared and match without regard to case.
    return n >= kPlatformSuffixLength && name.SubstringCopy(n - kPlatformSuffixLength, kPlatformSuffixLength)
                                                 .CompareCStrNoCase(kPlatformSuffix) == 0;
}

struct LanguageCodeRow {
    uint32_t    id;
    const char* code;
    const char* fallback;
};

// By language entry id; languages without their own texts fall back to English.
constexpr LanguageCodeRow kLanguageCodes[] = {
    {1, "en", nullptr}, {2, "fr", "en"}, {4, "de", "en"}, {3, "es", "en"},
    {5, "it", "en"},    {6, "nl", "en"}, {0, "ja", "en"}, {8, "zh", "en"},
};
constexpr uint32_t kDefaultLanguageId = 1;

const LanguageCodeRow& CodeRow(uint32_t id) {
    for (const LanguageCodeRow& row : kLanguageCodes)
        if (row.id == id) return row;
    // An unknown id falls back to the row of id 1, English, which has no fallback; id 7, for
    // example, gives "en".
    return CodeRow(kDefaultLanguageId);
}

}  // namespace

const char* LanguageCode(uint32_t languageId) { return CodeRow(languageId).code; }
const char* LanguageFallbackCode(uint32_t languageId) { return CodeRow(languageId).fallback; }

fString PlatformPath(const char* name) {
    // "Menu" becomes "_Win32\menu".
    return fString::ConcatToCString(GameResources::kPlatformFolder, fString(name).ToLower());
}

// ---- GameResources ------------------------------------------------------

GameResources* GameResources::Create() {
    GameResources* self = new (std::nothrow) GameResources();
    if (!self) {
        ReportMessage(kReportError, nullptr, "Out of memory for the game resources", "GameResources", 0, __FILE__,
                      __LINE__, "GameResources::Create");
        return nullptr;
    }
    // Set before the resource system starts and before the scope exists, so CurrentScope answers
    // null until the scope set is made.
    g_resources = self;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    self->m_platformFolder = kPlatformFolder;
    // Overlay names, their auxiliary files and their debug files are all
    // looked up under the platform folder of the working folder.
    if (fResLock* lock = fRes::GetLock()) {
        lock->SetRootDirectory(self->m_platformFolder);
        lock->SetAuxDirectory(self->m_platformFolder);
        lock->SetDebugDirectory(self->m_platformFolder);
    }
    self->m_scope = fResScopeSet::Create(kScopeEntryCount);
    // A failed scope set is reported but the object is still returned; Load and UnloadSlot then
    // skip the scope entries.
    if (!self->m_scope)
        ReportMessage(kReportError, nullptr, "Out of memory for the game resource scope", "GameResources", 0,
                      __FILE__, __LINE__, "GameResources::Create");
    SetGameResourceScopeHook(&CurrentScope);
    return self;
}

GameResources* GameResources::Get() { return g_resources; }

GameResources::~GameResources() {
    {
        fResEnterGuard guard;
        for (uint32_t slot = 0; slot < kSlotCount; ++slot) UnloadSlot(slot);
        if (m_scope) {
            fResScopeSet* scope = m_scope;
            // Nulled before the release so that CurrentScope, which reads it through the global,
            // no longer hands out the scope set being freed.
            m_scope = nullptr;
            scope->Release();
        }
    }
    // The hook and the global are cleared only when this object is the current one.
    if (g_resources == this) {
        SetGameResourceScopeHook(nullptr);
        g_resources = nullptr;
    }
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

// ---- OverlaySet ----------------------------------------------------------

bool OverlaySet::OverlayExists(const fString& name) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs || name.IsEmpty()) return false;
    fString path;
    // Without a lock the root part of the path is empty.
    if (fResLock* lock = fRes::GetLock()) path = lock->GetRootDirectory();
    path += name.ToLower();
    path += ".ovl";
    return fs->FileExists(path);
}

fString OverlaySet::LocalisedName(const fString& name) {
    fString stem = name;
    // With French as the current language, "menu_Win32" gives the stem "menu". The candidates are
    // then tried in the order "menu_fr", "menu_fr_Win32", "menu_en" and "menu_en_Win32", and
    // "menu_Win32" itself is returned when none exists.
    if (EndsWithPlatformSuffix(name)) stem = name.SubstringCopy(0, name.Length() - kPlatformSuffixLength);
    const LanguageCodeRow& row = CodeRow(Language::GetCurrent().id);
    const char* codes[2] = {row.code, row.fallback};
    const int32_t platformAt = FindPlatformPart(name);
    for (const char* code : codes) {
        // English's row has no fallback, so only one code is tried for it.
        if (!code) continue;
        fString candidate = stem;
        candidate += "_";
        candidate += code;
        if (OverlayExists(candidate)) return candidate;
        if (platformAt >= 0) {
            // The code placed before the platform part: "menu_Win32" -> "menu_fr_Win32".
            candidate = name.SubstringCopy(0, (uint32_t)platformAt);
            candidate += "_";
            candidate += code;
            candidate += name.SubstringCopy((uint32_t)platformAt, name.Length());
            if (OverlayExists(candidate)) return candidate;
        }
    }
    return name;
}

bool OverlaySet::Load(uint32_t slot, const char* name) {
    GameResources* self = g_resources;
    if (!self) {
        ReportMessage(kReportError, nullptr, "Overlay slots used without game resources", "GameResources", 0,
                      __FILE__, __LINE__, "OverlaySet::Load");
        return false;
    }
    if (slot >= GameResources::kSlotCount) {
        ReportSlot(slot, "OverlaySet::Load");
        return false;
    }
    // An empty name clears the slot yet returns false, just like a failed load.
    if (!name || !*name) {
        Unload(slot);
        return false;
    }
    if (!OverlaySet::IsSafeName(name)) {
        ReportMessage(kReportError, nullptr, "Overlay name leaves the resource folder; not loaded", name, 0, __FILE__,
                      __LINE__, "OverlaySet::Load");
        return false;
    }
    const fString base(name);
    fResEnterGuard guard;
    // Both old overlays are dropped before the new ones load, so a failed load leaves the slot
    // empty rather than holding the previous overlay.
    DropOverlay(self->m_base[slot]);
    DropOverlay(self->m_localised[slot]);
    if (OverlayExists(base)) {
        self->m_base[slot] = LoadOverlay(base);
        const fString localised = LocalisedName(base);
        // The twin is loaded only when its name differs without regard to case, and LoadOverlay
        // may still return null for it.
        if (localised.CompareNoCase(base) != 0) self->m_localised[slot] = LoadOverlay(localised);
    }
    if (self->m_scope) {
        // Entries are written even when empty, so a nulled overlay also clears its scope entry.
        self->m_scope->SetMember(2 * slot, self->m_base[slot]);
        self->m_scope->SetMember(2 * slot + 1, self->m_localised[slot]);
    }
    return self->m_base[slot] != nullptr;
}

bool OverlaySet::IsSafeName(const char* name) {
    if (!name) return false;
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    // Backslash and slash both count as separators, at the start and between components.
    if (separator(name[0])) return false;
    // A drive ("c:") or any other colon has no place in an overlay name.
    for (const char* p = name; *p; ++p)
        if (*p == ':') return false;
    // No ".." component.
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || separator(*p)) {
            // A refused component is exactly two dots: "a/../b" is refused, while "a/.../b" and
            // "..a" pass.
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return true;
}

void OverlaySet::Unload(uint32_t slot) {
    GameResources* self = g_resources;
    // Without game resources the call is silently ignored, unlike Load, which reports it.
    if (!self) return;
    if (slot >= GameResources::kSlotCount) {
        ReportSlot(slot, "OverlaySet::Unload");
        return;
    }
    self->UnloadSlot(slot);
}

void GameResources::UnloadSlot(uint32_t slot) {
    fResEnterGuard guard;
    DropOverlay(m_base[slot]);
    DropOverlay(m_localised[slot]);
    if (m_scope) {
        // Slot 3's entries are 6 and 7; both are cleared even when the scope held nothing there.
        m_scope->SetMember(2 * slot, nullptr);
        m_scope->SetMember(2 * slot + 1, nullptr);
    }
}
