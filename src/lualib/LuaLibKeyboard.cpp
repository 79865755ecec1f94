// LuaLib keyboard queries: IsKey<name>Down and IsKey<name>Pressed for a
// fixed set of keys, read from the keyboard tracker's key-state table
// (indexed by keyboard code; all zero before its first refresh). They see
// physical key positions and bypass the control bindings. Each Pressed
// function keeps a latch of its own, so it reports a press once per hold to
// the first call that sees the key held after a call that saw it up.
#include <cstdint>

#include "input/KeyboardTracker.h"
#include "lualib/LuaLibFunctions.h"

namespace {

// A key or key group: held when either code is set, or when both are set.
struct KeyRow {
    uint8_t first;
    uint8_t second;  // 0: the row has one code
    bool    both;
};

// The rows, in the order of kKeyboardTable below (its index is the row).
constexpr KeyRow kRows[] = {
    {42, 54, false},  // Shift: left or right
    {29, 107, false}, // Ctrl: left or right
    {56, 118, false}, // Alt: left or right
    {29, 38, true},   // CtrlL: left Control and L
    {57, 0, false},   // Space
    {28, 0, false},   // Enter of the main block
    {15, 0, false},   // Tab
    {2, 0, false},  {3, 0, false},  {4, 0, false},  {5, 0, false},  {6, 0, false},  // 1-5
    {7, 0, false},  {8, 0, false},  {9, 0, false},  {10, 0, false}, {11, 0, false}, // 6-9, 0
    {59, 0, false}, {63, 0, false}, {67, 0, false},                                 // F1, F5, F9
    {30, 0, false}, {48, 0, false}, {46, 0, false}, {32, 0, false}, {18, 0, false}, // A-E
    {33, 0, false}, {34, 0, false}, {35, 0, false}, {23, 0, false}, {36, 0, false}, // F-J
    {37, 0, false}, {38, 0, false}, {50, 0, false}, {49, 0, false}, {24, 0, false}, // K-O
    {25, 0, false}, {16, 0, false}, {19, 0, false}, {31, 0, false}, {20, 0, false}, // P-T
    {22, 0, false}, {47, 0, false}, {17, 0, false}, {45, 0, false}, {21, 0, false}, // U-Y
    {44, 0, false},                                                                 // Z
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(kRowCount == 46, "46 keys or key groups");

uint8_t g_latches[kRowCount] = {};

bool IsHeld(const KeyRow& row) {
    const uint8_t* table = KeyboardTracker::KeyStateTable();
    const bool first = table[row.first] != 0;
    if (row.second == 0) return first;
    const bool second = table[row.second] != 0;
    return row.both ? first && second : first || second;
}

template <int Row>
int IsKeyDown(lua_State* L) {
    lua_pushboolean(L, IsHeld(kRows[Row]));
    return 1;
}

template <int Row>
int IsKeyPressed(lua_State* L) {
    bool result = false;
    if (!IsHeld(kRows[Row])) {
        g_latches[Row] = 0;
    } else if (g_latches[Row] == 0) {
        g_latches[Row] = 1;
        result = true;
    }
    lua_pushboolean(L, result);
    return 1;
}

#define FE_KEY_PAIR(name, row) \
    {"IsKey" name "Down", &IsKeyDown<row>}, {"IsKey" name "Pressed", &IsKeyPressed<row>}

const LuaLibFunction kKeyboardTable[] = {
    FE_KEY_PAIR("Shift", 0),  FE_KEY_PAIR("Ctrl", 1),   FE_KEY_PAIR("Alt", 2),    FE_KEY_PAIR("CtrlL", 3),
    FE_KEY_PAIR("Space", 4),  FE_KEY_PAIR("Enter", 5),  FE_KEY_PAIR("Tab", 6),
    FE_KEY_PAIR("1", 7),      FE_KEY_PAIR("2", 8),      FE_KEY_PAIR("3", 9),      FE_KEY_PAIR("4", 10),
    FE_KEY_PAIR("5", 11),     FE_KEY_PAIR("6", 12),     FE_KEY_PAIR("7", 13),     FE_KEY_PAIR("8", 14),
    FE_KEY_PAIR("9", 15),     FE_KEY_PAIR("0", 16),
    FE_KEY_PAIR("F1", 17),    FE_KEY_PAIR("F5", 18),    FE_KEY_PAIR("F9", 19),
    FE_KEY_PAIR("A", 20),     FE_KEY_PAIR("B", 21),     FE_KEY_PAIR("C", 22),     FE_KEY_PAIR("D", 23),
    FE_KEY_PAIR("E", 24),     FE_KEY_PAIR("F", 25),     FE_KEY_PAIR("G", 26),     FE_KEY_PAIR("H", 27),
    FE_KEY_PAIR("I", 28),     FE_KEY_PAIR("J", 29),     FE_KEY_PAIR("K", 30),     FE_KEY_PAIR("L", 31),
    FE_KEY_PAIR("M", 32),     FE_KEY_PAIR("N", 33),     FE_KEY_PAIR("O", 34),     FE_KEY_PAIR("P", 35),
    FE_KEY_PAIR("Q", 36),     FE_KEY_PAIR("R", 37),     FE_KEY_PAIR("S", 38),     FE_KEY_PAIR("T", 39),
    FE_KEY_PAIR("U", 40),     FE_KEY_PAIR("V", 41),     FE_KEY_PAIR("W", 42),     FE_KEY_PAIR("X", 43),
    FE_KEY_PAIR("Y", 44),     FE_KEY_PAIR("Z", 45),
};

#undef FE_KEY_PAIR

static_assert(sizeof(kKeyboardTable) / sizeof(kKeyboardTable[0]) == 2 * kRowCount, "a Down and a Pressed per key");

}  // namespace

extern const LuaLibFunctionList kLuaLibKeyboardFunctions = LuaLibFunctionList::Of(kKeyboardTable);
