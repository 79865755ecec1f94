// LuaLib save snapshots, settings and platform services. The records live
// in the game data record, reached through the application's view: working
// records w 1 to 3, stored slots s 0 to 6 of the snapshot block, flags n 1
// to 1024. Other numbers, and every call without a record, change nothing
// and test false; BVGetSnapshot then gives an empty table.
#include <cstring>
#include <span>

#include "luabind/LuaArg.h"
#include "luabind/LuaReturnList.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaAppView.h"
#include "lualib/LuaLibFunctions.h"
#include "services/platform/GPAchievementsBase.h"
#include "services/platform/GamingPlatformBase.h"
#include "services/save/SaveSnapshotLayout.h"

// Named apart: the library's sources may be compiled as one.
namespace saveslib {
namespace {

namespace F = SnapshotField;

// ---- Records --------------------------------------------------------------

// Working record w (1 to 3) named by argument `arg`; null when there is none.
uint8_t* WorkingArg(lua_State* L, int arg) {
    // The number is read before the view is checked, so the argument is converted even when there
    // is no view and the call ends up doing nothing.
    const int w = LuaArg(L, arg).Integer();
    LuaAppView* view = LuaAppView::Get();
    if (!view) return nullptr;
    const std::span<uint8_t> record = view->GetWorkingSnapshot(w);
    // Load, Save and Copy move F::kEnd bytes to or from this pointer, so a span shorter than that
    // is refused here rather than overrun there.
    return record.size() >= F::kEnd ? record.data() : nullptr;
}

// The snapshot block; null when there is none.
uint8_t* SnapshotBlock() {
    LuaAppView* view = LuaAppView::Get();
    if (!view) return nullptr;
    const std::span<uint8_t> block = view->GetSaveSnapshot();
    // The same length rule for the whole block: a span shorter than kSnapshotSize reads as no
    // block, and every global flag, version and slot access then does nothing.
    return block.size() >= kSnapshotSize ? block.data() : nullptr;
}

// Stored slot s (0 to 6) named by argument `arg`; null when there is none.
uint8_t* StoredSlotArg(lua_State* L, int arg) {
    const int s = LuaArg(L, arg).Integer();
    uint8_t* block = SnapshotBlock();
    // A negative number is refused before the unsigned conversion, where -1 would otherwise become
    // 4294967295. A non-negative number goes to GetSnapshotRecord as it is.
    return block && s >= 0 ? GetSnapshotRecord(block, uint32_t(s)) : nullptr;
}

// Copies text into a field of `size` bytes: at most size - 1 bytes, then a
// terminating zero. Null is the empty text.
void PutText(uint8_t* field, uint32_t size, const char* text, size_t length) {
    // The size must be at least 1, or size - 1 wraps. With a size of 8 and a text of 10 bytes, 7
    // bytes are copied and field[7] becomes 0. Null copies nothing and leaves a single zero.
    if (!text) length = 0;
    if (length > size - 1) length = size - 1;
    if (length) memcpy(field, text, length);
    field[length] = 0;
}

// A null CStr counts as the empty text, so the field gets a lone zero.
void PutText(uint8_t* field, uint32_t size, const fString& text) {
    const char* s = text.CStr();
    PutText(field, size, s, s ? strlen(s) : 0);
}

// The text of a field, never read past the field's end (a file's text may
// lack its terminating zero).
void PushText(lua_State* L, const uint8_t* field, uint32_t size) {
    // For a 4-byte field holding "abcd" and no zero, memchr finds nothing and all 4 bytes are
    // pushed. With "ab\0d" only "ab" is pushed.
    const void* end = memchr(field, 0, size);
    const size_t length = end ? size_t(static_cast<const uint8_t*>(end) - field) : size;
    lua_pushlstring(L, reinterpret_cast<const char*>(field), length);
}

// ---- The record's script table ----------------------------------------------

enum class Kind : uint8_t { Bool, Int, Text, Number, Bits };

// Each row ties one script key to a byte range of a working record and says how to convert it.
// PushField and StoreField do the conversion from this row alone.
struct SnapshotKey {
    uint32_t offset;
    uint32_t width;  // bytes; a text's field size
    const char* key;
    Kind kind;
    bool king;  // present only while the king waypoint is above 0
};

// In the order BVGetSnapshot sets the keys.
constexpr SnapshotKey kSnapshotKeys[] = {
    {F::kUsed, 1, "bUsed", Kind::Bool, false},
    {F::kLastPlayed, 1, "bLastPlayed", Kind::Bool, false},
    {F::kHealth, 1, "health", Kind::Int, false},
    {F::kHealthMax, 1, "healthMax", Kind::Int, false},
    {F::kWind, 1, "wind", Kind::Int, false},
    {F::kWindMax, 1, "windMax", Kind::Int, false},
    {F::kWindRestored, 1, "windRestored", Kind::Int, false},
    {F::kCollectables, 2, "collectables", Kind::Int, false},
    {F::kEquippedItem, 1, "equippedItem", Kind::Int, false},
    {F::kContinuesMax, 1, "continuesMax", Kind::Int, false},
    {F::kContinueBits, 1, "continueBits", Kind::Int, false},
    {F::kSaveSlot, 1, "saveSlot", Kind::Int, false},
    {F::kPlayTime, 4, "playTime", Kind::Int, false},
    {F::kCurLevel, F::kLevelTextSize, "sCurLevel", Kind::Text, false},
    {F::kNoloX, 4, "noloX", Kind::Number, false},
    {F::kNoloY, 4, "noloY", Kind::Number, false},
    {F::kKingLevel, F::kLevelTextSize, "sKingLevel", Kind::Text, true},
    {F::kKingWaypoint, 4, "kingWaypoint", Kind::Int, true},
    {F::kCreatorId, F::kCreatorTextSize, "creatorId", Kind::Text, false},
    {F::kCreatorName, F::kCreatorTextSize, "creatorName", Kind::Text, false},
    {F::kWindPowers, 2, "tWindPowers", Kind::Bits, false},
    {F::kItems, 2, "tItems", Kind::Bits, false},
};

// Bits fields are 2 bytes wide, so script keys 1 to 16 map to bits 0 to 15. Key 3 is bit 2, for
// example.
constexpr int kSetBits = 16;

// Widths 1 and 2 read unsigned, so a 2-byte 0xFFFF gives 65535. Width 4 is reinterpreted as
// signed, so 0xFFFFFFFF gives -1. Any other width is read as 4.
int32_t GetInt(const uint8_t* p, uint32_t width) {
    switch (width) {
    case 1: return p[0];
    case 2: return SnapshotGetU16(p);
    default: return int32_t(SnapshotGetU32(p));
    }
}

// Values are truncated to the width. Writing 300 into a 1-byte field stores 44, and GetInt then
// reads back 44.
void PutInt(uint8_t* p, uint32_t width, int32_t v) {
    switch (width) {
    case 1: p[0] = uint8_t(v); break;
    case 2: SnapshotPutU16(p, uint16_t(v)); break;
    default: SnapshotPutU32(p, uint32_t(v)); break;
    }
}

// Pushes the field's value.
void PushField(lua_State* L, const uint8_t* r, const SnapshotKey& k) {
    const uint8_t* p = r + k.offset;
    switch (k.kind) {
    case Kind::Bool: lua_pushboolean(L, p[0] != 0); break;
    case Kind::Int: lua_pushinteger(L, GetInt(p, k.width)); break;
    case Kind::Text: PushText(L, p, k.width); break;
    case Kind::Number: lua_pushnumber(L, SnapshotGetF32(p)); break;
    // Only set bits become keys. Bits 0b101 give {[1] = true, [3] = true}, and clear bits are left
    // nil rather than false.
    case Kind::Bits: {
        const uint16_t bits = SnapshotGetU16(p);
        lua_createtable(L, 0, 0);
        for (int i = 1; i <= kSetBits; ++i) {
            if (!(bits >> (i - 1) & 1u)) continue;
            lua_pushboolean(L, 1);
            lua_rawseti(L, -2, i);
        }
        break;
    }
    }
}

// Writes the field from the value on top of the stack (a missing value is
// nil: 0, the empty text or no bits).
void StoreField(lua_State* L, uint8_t* r, const SnapshotKey& k) {
    uint8_t* p = r + k.offset;
    switch (k.kind) {
    case Kind::Bool: break;  // bUsed is set apart; bLastPlayed is not the script's
    // A nil or non-numeric value converts to 0.
    case Kind::Int: PutInt(p, k.width, int32_t(lua_tointeger(L, -1))); break;
    case Kind::Text: {
        size_t length = 0;
        // lua_isstring also accepts numbers, so a number is written in its text form. The
        // converted value is popped by the caller afterwards.
        const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
        PutText(p, k.width, text, length);
        break;
    }
    case Kind::Number: SnapshotPutF32(p, float(lua_tonumber(L, -1))); break;
    case Kind::Bits: {
        uint16_t bits = 0;
        // A non-table value stores no bits. Only keys 1 to 16 are read, and other keys of the
        // table are ignored.
        if (lua_istable(L, -1)) {
            for (int i = 1; i <= kSetBits; ++i) {
                lua_rawgeti(L, -1, i);
                if (lua_toboolean(L, -1)) bits = uint16_t(bits | 1u << (i - 1));
                lua_pop(L, 1);
            }
        }
        SnapshotPutU16(p, bits);
        break;
    }
    }
}

// The waypoint is read as signed, so a stored 0xFFFFFFFF counts as -1, which means no king.
bool HasKing(const uint8_t* r) { return int32_t(SnapshotGetU32(r + F::kKingWaypoint)) > 0; }

// ---- Snapshot and flag functions ----------------------------------------------

int BVInitSnapshot(lua_State* L) {
    uint8_t* r = WorkingArg(L, 1);
    if (!r) return 0;
    const int top = lua_gettop(L);
    // The level is written after the reset, so a given level survives it. A non-string second
    // argument leaves the level the reset produced.
    ResetSnapshotState(r, true);
    if (top >= 2) {
        if (const char* level = LuaArg(L, 2).String()) PutText(r + F::kCurLevel, F::kLevelTextSize, level, strlen(level));
    }
    // The marker stands for "no position given".
    constexpr float kMarker = 1000000000.0f;
    // Each pair is an argument index and the field it fills: argument 3 goes to noloX and argument
    // 4 to noloY.
    const int positions[2][2] = {{3, int(F::kNoloX)}, {4, int(F::kNoloY)}};
    for (const auto& pos : positions) {
        float v = kMarker;
        if (top >= pos[0]) v = float(LuaArg(L, pos[0]).Number());
        // A missing argument, or one equal to the marker, leaves the value the reset produced. Any
        // other number is stored as a float.
        if (v != kMarker) SnapshotPutF32(r + pos[1], v);
    }
    LocalPlayerRecord player;
    LuaAppView* view = LuaAppView::Get();
    // Without a platform the player record stays default-constructed, and its creator texts are
    // written as they are.
    if (GamingPlatformBase* platform = view ? view->GetGamingPlatform() : nullptr) platform->GetLocalPlayer(&player);
    PutText(r + F::kCreatorId, F::kCreatorTextSize, player.uniqueId);
    PutText(r + F::kCreatorName, F::kCreatorTextSize, player.displayName);
    return 0;
}

int BVClearSnapshot(lua_State* L) {
    if (uint8_t* r = WorkingArg(L, 1)) ResetSnapshotState(r, false);
    return 0;
}

int BVGetSnapshot(lua_State* L) {
    const uint8_t* r = WorkingArg(L, 1);
    // The hash part is sized for all 22 keys when there is a record. Without one, an empty table
    // is returned.
    lua_createtable(L, 0, r ? int(sizeof(kSnapshotKeys) / sizeof(kSnapshotKeys[0])) : 0);
    if (!r) return 1;
    const bool king = HasKing(r);
    for (const SnapshotKey& k : kSnapshotKeys) {
        // While the waypoint is 0 or below, sKingLevel and kingWaypoint are left out of the table.
        // Setting that same table back therefore clears both.
        if (k.king && !king) continue;
        PushField(L, r, k);
        lua_setfield(L, -2, k.key);
    }
    return 1;
}

int BVSetSnapshot(lua_State* L) {
    uint8_t* r = WorkingArg(L, 1);
    // The table is the last argument, not necessarily argument 2. For BVSetSnapshot(1, t) the top
    // is 2.
    const int table = lua_gettop(L);
    // Without a table there is nothing to write from: the record stays.
    if (!r || !lua_istable(L, table)) return 0;
    // bUsed is set here because the loop skips Bool keys. bLastPlayed is never written by this
    // function.
    r[F::kUsed] = 1;
    lua_getfield(L, table, "sKingLevel");
    // Only sKingLevel decides whether the king fields are stored. A kingWaypoint given without
    // sKingLevel is zeroed.
    const bool king = !lua_isnil(L, -1);
    lua_pop(L, 1);
    for (const SnapshotKey& k : kSnapshotKeys) {
        if (k.kind == Kind::Bool) continue;
        if (k.king && !king) {
            // No king level: the waypoint goes with it.
            if (k.kind == Kind::Text)
                PutText(r + k.offset, k.width, nullptr, 0);
            else
                PutInt(r + k.offset, k.width, 0);
            continue;
        }
        // The table's index is absolute, so pushing the field does not move it. The pop after
        // StoreField keeps the stack the same height for the next key.
        lua_getfield(L, table, k.key);
        StoreField(L, r, k);
        lua_pop(L, 1);
    }
    return 0;
}

int BVLoadSnapshot(lua_State* L) {
    uint8_t* r = WorkingArg(L, 1);
    const uint8_t* slot = StoredSlotArg(L, 2);
    // All F::kEnd bytes of the stored slot replace the working record. memmove tolerates the two
    // ranges overlapping.
    if (r && slot) memmove(r, slot, F::kEnd);
    return 0;
}

int BVSaveSnapshot(lua_State* L) {
    const uint8_t* r = WorkingArg(L, 1);
    uint8_t* slot = StoredSlotArg(L, 2);
    uint8_t* block = SnapshotBlock();
    if (!r || !slot || !block) return 0;
    // Slot 0 leaves the marks of slots 1 to 6 alone; among those, the last
    // one saved carries the mark.
    if (slot != GetSnapshotRecord(block, 0)) {
        for (uint32_t s = 1; s < kSnapshotRecordCount; ++s) GetSnapshotRecord(block, s)[F::kLastPlayed] = 0;
    }
    memmove(slot, r, F::kEnd);
    // This runs after the copy, which would otherwise overwrite the mark with the working record's
    // byte.
    slot[F::kLastPlayed] = 1;
    return 0;
}

int BVCopySnapshot(lua_State* L) {
    const uint8_t* from = WorkingArg(L, 1);
    uint8_t* to = WorkingArg(L, 2);
    // Both arguments name working records, and the first is copied over the second.
    if (from && to) memmove(to, from, F::kEnd);
    return 0;
}

int BVTestFlag(lua_State* L) {
    const uint8_t* r = WorkingArg(L, 1);
    const int n = LuaArg(L, 2).Integer();
    // Without a record the answer is false and no flag is read.
    return LuaReturnList(L).PushBool(r && SnapshotTestFlag(r + F::kFlags, n));
}

int BVSetFlag(lua_State* L) {
    uint8_t* r = WorkingArg(L, 1);
    const int n = LuaArg(L, 2).Integer();
    uint8_t* block = SnapshotBlock();
    if (!r) return 0;
    // A flag set here is also set in the block's global flags. BVClearFlag clears only the
    // record's copy, and no function here clears a global flag.
    SnapshotSetFlag(r + F::kFlags, n, true);
    if (block) SnapshotSetFlag(block + kSnapshotGlobalFlagsOffset, n, true);
    return 0;
}

int BVClearFlag(lua_State* L) {
    uint8_t* r = WorkingArg(L, 1);
    const int n = LuaArg(L, 2).Integer();
    if (r) SnapshotSetFlag(r + F::kFlags, n, false);
    return 0;
}

int BVTestGlobalFlag(lua_State* L) {
    const int n = LuaArg(L, 1).Integer();
    const uint8_t* block = SnapshotBlock();
    return LuaReturnList(L).PushBool(block && SnapshotTestFlag(block + kSnapshotGlobalFlagsOffset, n));
}

int BVGetVersionID(lua_State* L) {
    const uint8_t* block = SnapshotBlock();
    // The version is stored unsigned and read back signed. It reads 0 when there is no block.
    return LuaReturnList(L).PushInt(block ? int32_t(SnapshotGetU32(block + kSnapshotVersionIdOffset)) : 0);
}

int BVSetVersionID(lua_State* L) {
    const int id = LuaArg(L, 1).Integer();
    if (uint8_t* block = SnapshotBlock()) SnapshotPutU32(block + kSnapshotVersionIdOffset, uint32_t(id));
    return 0;
}

int BVAutosave(lua_State*) {
    if (LuaAppView* view = LuaAppView::Get()) view->Autosave();
    return 0;
}

// The save-requirements service it would reach does not exist here.
int BVInitSaveTRC(lua_State*) { return 0; }

// ---- Settings, preferences and statuses --------------------------------------

template <void (LuaAppView::*Set)(int32_t)>
int SetSetting(lua_State* L) {
    const int value = LuaArg(L, 1).Integer();
    // The member pointer picks which setter is called. The argument is read even when there is no
    // view.
    if (LuaAppView* view = LuaAppView::Get()) (view->*Set)(value);
    return 0;
}

template <int32_t (LuaAppView::*Get)()>
int GetSetting(lua_State* L) {
    LuaAppView* view = LuaAppView::Get();
    // Every getter reads 0 without a view.
    return LuaReturnList(L).PushInt(view ? (view->*Get)() : 0);
}

int GetNamedPreference(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    uint32_t value = 0;
    LuaAppView* view = LuaAppView::Get();
    // A failed lookup reads as 0, whatever the call left in value.
    if (!view || !view->GetNamedPreference(name, &value)) value = 0;
    return LuaReturnList(L).PushInt(int32_t(value));
}

int SetNamedPreference(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    const int value = LuaArg(L, 2).Integer();
    // The value is stored unsigned: -1 becomes 0xFFFFFFFF, and GetNamedPreference's int32_t cast
    // turns it back into -1.
    if (LuaAppView* view = LuaAppView::Get()) view->SetNamedPreference(name, uint32_t(value));
    return 0;
}

constexpr int32_t kBrisvell2PublishingStatus = 2;
constexpr int32_t kLoopdalePublishingStatus = 0;

// Both report a fixed number, and no service is asked.
int GetBrisvell2PublishingStatus(lua_State* L) { return LuaReturnList(L).PushInt(kBrisvell2PublishingStatus); }
int GetLoopdalePublishingStatus(lua_State* L) { return LuaReturnList(L).PushInt(kLoopdalePublishingStatus); }

// ---- Gaming platform -------------------------------------------------------------

GamingPlatformBase* Platform() {
    LuaAppView* view = LuaAppView::Get();
    return view ? view->GetGamingPlatform() : nullptr;
}

// A fresh copy of the local player record; empty without a platform.
LocalPlayerRecord LocalPlayer() {
    // The platform is asked again on each call, so every GP function sees the player as it is at
    // that moment.
    LocalPlayerRecord player;
    if (GamingPlatformBase* platform = Platform()) platform->GetLocalPlayer(&player);
    return player;
}

// Callers can index the result or push it without checking for null.
const char* TextOf(const fString& s) { return s.CStr() ? s.CStr() : ""; }

// A player counts as present only when its display name is not empty. The id is not checked.
int GPThereIsLocalPlayer(lua_State* L) { return LuaReturnList(L).PushBool(TextOf(LocalPlayer().displayName)[0] != 0); }

int GPGetLocalPlayerName(lua_State* L) {
    lua_pushstring(L, TextOf(LocalPlayer().displayName));
    return 1;
}

int GPGetLocalPlayerId(lua_State* L) {
    lua_pushstring(L, TextOf(LocalPlayer().uniqueId));
    return 1;
}

GPAchievementsBase* Achievements() {
    GamingPlatformBase* platform = Platform();
    return platform ? platform->GetAchievements() : nullptr;
}

int GPUpdateAchievement(lua_State* L) {
    const char* name = LuaArg(L, 1).String();
    const float progress = float(LuaArg(L, 2).Number());
    // The progress is passed on as a float, and the call does nothing without a platform or
    // achievements.
    if (GPAchievementsBase* achievements = Achievements()) achievements->UpdateProgress(name, progress);
    return 0;
}

int GPClearAchievements(lua_State*) {
    if (GPAchievementsBase* achievements = Achievements()) achievements->ClearAll();
    return 0;
}

int GPOpenAchievementsGui(lua_State*) {
    if (LuaAppView* view = LuaAppView::Get()) view->OpenAchievementsGui();
    return 0;
}

// The three stub entries give fixed answers without touching any record.
const LuaLibFunction kSavesTable[] = {
    {"BVInitSnapshot", &BVInitSnapshot},
    {"BVClearSnapshot", &BVClearSnapshot},
    {"BVGetSnapshot", &BVGetSnapshot},
    {"BVSetSnapshot", &BVSetSnapshot},
    {"BVLoadSnapshot", &BVLoadSnapshot},
    {"BVSaveSnapshot", &BVSaveSnapshot},
    {"BVCopySnapshot", &BVCopySnapshot},
    {"BVTestFlag", &BVTestFlag},
    {"BVSetFlag", &BVSetFlag},
    {"BVClearFlag", &BVClearFlag},
    {"BVTestGlobalFlag", &BVTestGlobalFlag},
    {"BVGetVersionID", &BVGetVersionID},
    {"BVSetVersionID", &BVSetVersionID},
    {"BVAutosave", &BVAutosave},
    {"BVInitSaveTRC", &BVInitSaveTRC},
    {"BVIsGameReturningFromManual", &LuaStubReturnFalse},
    {"BVIsSaveSystemBusy", &LuaStubReturnFalse},
    {"BVIsSavingEnabled", &LuaStubReturnTrue},
    {"SetControlMethodSetting", &SetSetting<&LuaAppView::SetControlMethod>},
    {"SetSlowMotionLevelSetting", &SetSetting<&LuaAppView::SetSlowMotionLevel>},
    {"SetDPadPositionSetting", &SetSetting<&LuaAppView::SetDPadPosition>},
    {"GetControlMethodSetting", &GetSetting<&LuaAppView::GetControlMethod>},
    {"GetSlowMotionLevelSetting", &GetSetting<&LuaAppView::GetSlowMotionLevel>},
    {"GetDPadPositionSetting", &GetSetting<&LuaAppView::GetDPadPosition>},
    {"GetNamedPreference", &GetNamedPreference},
    {"SetNamedPreference", &SetNamedPreference},
    {"GetBrisvell2PublishingStatus", &GetBrisvell2PublishingStatus},
    {"GetLoopdalePublishingStatus", &GetLoopdalePublishingStatus},
    {"GPThereIsLocalPlayer", &GPThereIsLocalPlayer},
    {"GPGetLocalPlayerName", &GPGetLocalPlayerName},
    {"GPGetLocalPlayerId", &GPGetLocalPlayerId},
    {"GPUpdateAchievement", &GPUpdateAchievement},
    {"GPClearAchievements", &GPClearAchievements},
    {"GPOpenAchievementsGui", &GPOpenAchievementsGui},
};

}  // namespace
}  // namespace saveslib

// Defined outside the inner anonymous namespace so that the exported list has external linkage.
extern const LuaLibFunctionList kLuaLibSaveFunctions = LuaLibFunctionList::Of(saveslib::kSavesTable);
