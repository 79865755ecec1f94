// Known pads and default mapping tables. The pad tables are written as
// rows of twenty columns (one per mapped action, a direction with up to
// two pad values) and expanded into records when compiled.
#include "input/DefaultMappings.h"

#include <array>

#include "core/str/fTextUtil.h"
#include "input/ControlDeviceConfig.h"
#include "input/ControlVocabulary.h"
#include "input/InputCodeNames.h"

namespace {

// Keyboard code of key index n; the indices are the ones kKeyNameList in InputCodeNames.cpp names,
// so Key(28) is the key named Enter there.
constexpr fInputCode Key(uint32_t key) { return fInputKeyCode(key); }

// Sized by kKeyMouseMappingCount, so a missing row would leave a zeroed record rather than fail to
// compile. An action bound to two codes takes two rows, and GetDefaultMappingTable hands out all
// 21.
constexpr DefaultMapping kKeyMouseTable[kKeyMouseMappingCount] = {
    {kControlContextDefault, kActionSquare, kMouseButton1Code},
    {kControlContextDefault, kActionCross, Key(28)},          // Enter
    {kControlContextDefault, kActionCross, Key(57)},          // Space
    {kControlContextDefault, kActionCircle, Key(42)},         // left Shift
    {kControlContextDefault, kActionTriangle, kMouseButton2Code},
    {kControlContextDefault, kActionTriangle, Key(14)},       // Backspace
    {kControlContextDefault, kActionUpButton, Key(121)},      // up arrow
    {kControlContextDefault, kActionUpButton, Key(17)},       // W
    {kControlContextDefault, kActionDownButton, Key(126)},    // down arrow
    {kControlContextDefault, kActionDownButton, Key(31)},     // S
    {kControlContextDefault, kActionLeftButton, Key(123)},    // left arrow
    {kControlContextDefault, kActionLeftButton, Key(30)},     // A
    {kControlContextDefault, kActionRightButton, Key(124)},   // right arrow
    {kControlContextDefault, kActionRightButton, Key(32)},    // D
    {kControlContextDefault, kActionLeftShoulder1, Key(16)},  // Q
    {kControlContextDefault, kActionLeftShoulder2, Key(2)},   // 1
    {kControlContextDefault, kActionRightShoulder1, Key(18)}, // E
    {kControlContextDefault, kActionRightShoulder2, Key(4)},  // 3
    {kControlContextDefault, kActionSelect, Key(15)},         // Tab
    {kControlContextDefault, kActionStart, Key(1)},           // Escape
    {kControlContextDefault, kActionScreenShot, Key(68)},     // F10
};

// ---- pad tables ---------------------------------------------------------

constexpr uint32_t kColumnCount = 20;
// Twenty columns plus the second values of the four direction columns, which are the only second
// values an order list reads.
constexpr uint32_t kMaxPadRecords = 24;

// The action of each column: a row's cell at column i, read through order entry i or i + 20,
// always yields kColumnActions[i].
constexpr int32_t kColumnActions[kColumnCount] = {
    kActionUpButton,       kActionDownButton,      kActionLeftButton,    kActionRightButton,
    kActionCross,          kActionSquare,          kActionCircle,        kActionTriangle,
    kActionLeftShoulder1,  kActionRightShoulder1,  kActionLeftShoulder2, kActionRightShoulder2,
    kActionSelect,         kActionStart,           kActionLeftStickX,    kActionLeftStickY,
    kActionRightStickX,    kActionRightStickY,     kActionLeftStickPress, kActionRightStickPress,
};

// A pad value: its value index with a threshold selector in bits 8-11; -1 for none.
constexpr int16_t kNone = -1;
// Sets selector 12 in bits 8-11, which Expand moves to bits 28-31 of the code: AtMostHalf(50)
// becomes 0xC0000000 | PadButtonCode(51) = 0xC3000032.
constexpr int16_t AtMostHalf(int16_t index) { return static_cast<int16_t>(index | 12 << 8); }  // <= -0.5
// Selector 2, which Expand turns into 0x20000000 on the code.
constexpr int16_t AtLeastFifth(int16_t index) { return static_cast<int16_t>(index | 2 << 8); }  // >= 0.2

// Up to two pad values for one column; only columns 0-3 have their second value read, through
// order entries 20-23.
struct Cell {
    int16_t first = kNone;
    int16_t second = kNone;
};
using Row = std::array<Cell, kColumnCount>;

// The order records are listed in: column + 20 for a direction's second value.
constexpr uint8_t kStandardOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 20, 21, 22, 23,
                                      8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
// Table D lists the d-pad buttons after everything but "RightShoulder1".
constexpr uint8_t kTableDOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 9};

// A compiled table: the first count records are filled in order, and the rest stay zero from the
// value-initialisation in Expand.
struct PadTable {
    DefaultMapping records[kMaxPadRecords];
    uint32_t       count;
};

// Walks the order list and takes column at % 20, using its first value for entries below 20 and
// its second otherwise. Each value other than kNone becomes one record, so count is the number of
// set values the order reads. Value v becomes PadButtonCode((v & 0xFF) + 1), a pad button counted
// from 1, with v's bits 8 and up shifted to bit 28: C(12) gives PadButtonCode(13) = 0x300000C.
template <size_t N>
constexpr PadTable Expand(const Row& row, const uint8_t (&order)[N]) {
    PadTable table{};
    for (uint8_t at : order) {
        const Cell& cell = row[at % kColumnCount];
        const int16_t value = at < kColumnCount ? cell.first : cell.second;
        // X cells and unset second values add no record, so the tables differ in count.
        if (value == kNone) continue;
        const fInputCode code = PadButtonCode((value & 0xFF) + 1u) | static_cast<fInputCode>(value >> 8) << 28;
        table.records[table.count++] = {kControlContextDefault, kColumnActions[at % kColumnCount], code};
    }
    return table;
}

constexpr Cell C(int16_t a, int16_t b = kNone) { return Cell{a, b}; }
constexpr Cell X{};  // no record

// Columns: Up, Down, Left, Right, Cross, Square, Circle, Triangle, LS1, RS1,
// LS2, RS2, Select, Start, LX, LY, RX, RY, LPress, RPress.
constexpr PadTable kPadTables[] = {
    Expand({C(12, 32), C(14, 34), C(15, 35), C(13, 33), C(2), C(3), C(1), C(0), C(6), C(7), C(4), C(5), C(9),
            C(8), C(48), C(49), C(50), C(53), C(10), C(11)}, kStandardOrder),  // A
    Expand({C(12, 32), C(14, 34), C(15, 35), C(13, 33), C(2), C(3), C(1), C(0), C(6), C(7), C(4), C(5), C(8),
            C(9), C(48), C(49), C(53), C(50), C(10), C(11)}, kStandardOrder),  // B
    Expand({C(12, 32), C(14, 34), C(15, 35), C(13, 33), C(2), C(3), C(1), C(0), C(6), C(7), C(4), C(5), C(8),
            C(9), C(48), C(49), C(50), C(53), C(10), C(11)}, kStandardOrder),  // C
    Expand({C(32, 12), C(34, 14), C(35, 15), C(33, 13), C(0), C(2), C(1), C(3), C(50), C(AtMostHalf(50)), C(4),
            C(5), C(6), C(7), C(48), C(49), C(51), C(52), C(8), C(9)}, kTableDOrder),  // D
    Expand({C(32), C(34), C(35), C(33), C(0), C(2), C(1), C(3), C(50), C(53), C(4), C(5), C(6), C(7), C(48),
            C(49), C(51), C(52), C(8), C(9)}, kStandardOrder),  // E
    Expand({C(12, 32), C(14, 34), C(15, 35), C(13, 33), C(0), C(3), C(2), C(1), C(AtLeastFifth(52)),
            C(AtLeastFifth(53)), C(4), C(5), C(6), C(7), C(48), C(49), C(50), C(51), X, X}, kStandardOrder),  // F
    Expand({C(12, 32), C(14, 34), C(15, 35), C(13, 33), C(2), C(0), C(3), C(1), C(6), C(7), C(4), C(5), C(8),
            C(10), C(48), C(49), C(53), C(54), X, C(9)}, kStandardOrder),  // G
    Expand({C(32), C(34), C(35), C(33), C(0), C(1), C(2), C(3), C(4), C(6), C(5), C(7), C(8), C(9), C(48),
            C(49), C(53), C(54), X, C(11)}, kStandardOrder),  // H
    Expand({C(32), C(34), C(35), C(33), C(7), C(4), C(6), C(5), C(1), C(3), C(0), C(2), C(10), C(11), C(48),
            C(49), C(53), C(54), X, C(9)}, kStandardOrder),  // I
    Expand({C(AtMostHalf(51)), C(51), C(AtMostHalf(54)), C(54), C(1), C(0), C(2), C(3), C(6), C(7), C(4), C(5),
            C(8), C(9), C(48), C(49), C(53), C(50), X, X}, kStandardOrder),  // J
    Expand({C(32), C(34), C(35), C(33), C(1), C(0), C(2), C(3), C(6), C(7), C(4), C(5), C(8), C(9), C(48),
            C(49), C(50), C(53), X, C(11)}, kStandardOrder),  // K
    Expand({C(32), C(34), C(35), C(33), C(1), C(0), C(2), C(3), C(6), C(7), C(4), C(5), C(9), C(8), C(48),
            C(49), C(53), C(54), X, X}, kStandardOrder),  // L
    Expand({C(32), C(34), C(35), C(33), C(1), C(0), C(2), C(3), C(4), C(5), C(6), C(7), C(9), C(8), C(48),
            C(49), C(53), C(50), X, C(11)}, kStandardOrder),  // M
    Expand({C(32), C(34), C(35), C(33), C(0), C(3), C(1), C(4), C(6), C(7), X, X, C(5), C(2), C(48), C(49),
            C(53), C(54), X, X}, kStandardOrder),  // N
};

// Indices into kPadTables in listing order, so a row added or moved there must be matched here.
// The third is Cc because C already names the cell helper.
enum : uint8_t { A, B, Cc, D, E, F, G, H, I, J, K, L, M, N };

struct KnownPad {
    const char* name;
    uint8_t     table;
};

// Position in this list is the pad number that FindKnownPad returns and GetKnownPadMappingTable
// takes. Several names can share one table; four use K.
const KnownPad kKnownPads[kKnownPadCount] = {
    {"TigerGame PS PS2 Game Controller Adapter", A},
    {"Dual USB Force Feedback Joypad (MP-8866)", A},
    {"MP-8866 Dual USB Joypad", A},
    {"Dual PSX-USB Adaptor", B},
    {"Twin USB Joystick", B},
    {"PSX USB Pad", Cc},
    {"XBOX 360 For Windows (Controller)", D},
    {"XBOX 360 For Windows (Controller) (XInput)", E},
    {"TigerGame NGC Joypad to USB Box 1", F},
    {"Cyborg Force Rumble Pad", G},
    {"FireStorm Dual Power 2", H},
    {"DA Leader", I},
    {"Eliminator AfterShock", J},
    {"Logitech Cordless RumblePad 2", K},
    {"Logitech Dual Action", K},
    {"Logitech RumblePad 2 USB", K},
    {"PS3 USB Corded Gamepad", K},
    {"Saitek P2600 Rumble Force Pad", L},
    {"Saitek P2900 Wireless Pad", M},
    {"Win RumblePad", N},
};

// Positions in kKnownPads, so they must move with that list. These are the two names GetPadKind
// tests.
constexpr uint32_t kWiredControllerPad = 6;
constexpr uint32_t kStandardPad = 7;

}  // namespace

// Linear scan ignoring case; the first match wins, and null gives -1.
int32_t FindKnownPad(const char* name) {
    if (!name) return -1;
    for (uint32_t i = 0; i < kKnownPadCount; ++i)
        if (StrICmp(kKnownPads[i].name, name) == 0) return static_cast<int32_t>(i);
    return -1;
}

const char* GetKnownPadName(uint32_t pad) { return pad < kKnownPadCount ? kKnownPads[pad].name : nullptr; }

// Tests only the names at kWiredControllerPad and kStandardPad, ignoring case. Null and every
// other name, listed or not, give kPadKindOther.
int32_t GetPadKind(const char* name) {
    if (name && StrICmp(name, kKnownPads[kWiredControllerPad].name) == 0) return kPadKindWiredController;
    if (name && StrICmp(name, kKnownPads[kStandardPad].name) == 0) return kPadKindStandard;
    return kPadKindOther;
}

// Hands out pointers into static tables that stay valid for the whole run. records and count are
// left as they were when pad is out of range.
bool GetKnownPadMappingTable(uint32_t pad, const DefaultMapping** records, uint32_t* count) {
    if (pad >= kKnownPadCount) return false;
    const PadTable& table = kPadTables[kKnownPads[pad].table];
    *records = table.records;
    *count = table.count;
    return true;
}

// Any type other than keyboard-and-mouse is looked up as a pad by its device name. The && stops
// before GetKnownPadMappingTable when the name is not listed, so the outputs stay untouched on
// false.
bool GetDefaultMappingTable(const ControlDeviceConfig& config, const DefaultMapping** records, uint32_t* count) {
    if (config.GetType() == kControlDeviceKeyMouse) {
        *records = kKeyMouseTable;
        *count = kKeyMouseMappingCount;
        return true;
    }
    const int32_t pad = FindKnownPad(config.GetDeviceName().CStr());
    return pad >= 0 && GetKnownPadMappingTable(static_cast<uint32_t>(pad), records, count);
}
