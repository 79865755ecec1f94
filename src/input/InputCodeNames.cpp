// Names of mouse codes and keys, key pairs, and codes as control-file text.
#include "input/InputCodeNames.h"

#include <array>

#include "core/str/fTextUtil.h"
#include "input/ControlVocabulary.h"

namespace {

// Position is the mouse code's index: name i belongs to kInputClassMouse | i, which both
// GetMouseCodeName and FindMouseCode rely on.
const char* const kMouseNames[] = {"MouseButton1", "MouseButton2", "MouseButton3", "MouseButton4",
                                   "MouseXAxis",   "MouseYAxis",   "MouseZAxis"};
constexpr uint32_t kMouseNameCount = sizeof kMouseNames / sizeof kMouseNames[0];

struct KeyName {
    uint32_t    key;
    const char* name;
};

// Named keys by key index; both keys of a pair carry the pair's name.
constexpr KeyName kKeyNameList[] = {
    {1, "Escape"},      {2, "1"},         {3, "2"},           {4, "3"},           {5, "4"},
    {6, "5"},           {7, "6"},         {8, "7"},           {9, "8"},           {10, "9"},
    {11, "0"},          {12, "Minus"},    {13, "Equals"},     {14, "Backspace"},  {15, "Tab"},
    {16, "Q"},          {17, "W"},        {18, "E"},          {19, "R"},          {20, "T"},
    {21, "Y"},          {22, "U"},        {23, "I"},          {24, "O"},          {25, "P"},
    {26, "LeftBracket"}, {27, "RightBracket"}, {28, "Enter"}, {29, "Control"},    {30, "A"},
    {31, "S"},          {32, "D"},        {33, "F"},          {34, "G"},          {35, "H"},
    {36, "J"},          {37, "K"},        {38, "L"},          {39, "SemiColon"},  {40, "Apostrophe"},
    {41, "Grave"},      {42, "Shift"},    {43, "BackSlash"},  {44, "Z"},          {45, "X"},
    {46, "C"},          {47, "V"},        {48, "B"},          {49, "N"},          {50, "M"},
    {51, "Comma"},      {52, "Period"},   {53, "Slash"},      {54, "Shift"},      {55, "Numpad_Multiply"},
    {56, "Alt"},        {57, "Space"},    {58, "CapsLock"},   {59, "F1"},         {60, "F2"},
    {61, "F3"},         {62, "F4"},       {63, "F5"},         {64, "F6"},         {65, "F7"},
    {66, "F8"},         {67, "F9"},       {68, "F10"},        {71, "Numpad_7"},   {72, "Numpad_8"},
    {73, "Numpad_9"},   {74, "Numpad_Subtract"}, {75, "Numpad_4"}, {76, "Numpad_5"}, {77, "Numpad_6"},
    {78, "Numpad_Add"}, {79, "Numpad_1"}, {80, "Numpad_2"},   {81, "Numpad_3"},   {82, "Numpad_0"},
    {83, "Numpad_Decimal"}, {85, "F11"},  {86, "F12"},        {87, "F13"},        {88, "F14"},
    {89, "F15"},        {96, "Numpad_Equals"}, {106, "Numpad_Enter"}, {107, "Control"}, {115, "Numpad_Comma"},
    {116, "Numpad_Divide"}, {118, "Alt"}, {120, "Home"},      {121, "UpArrow"},   {122, "PageUp"},
    {123, "LeftArrow"}, {124, "RightArrow"}, {125, "End"},    {126, "DownArrow"}, {127, "PageDown"},
    {129, "Delete"},    {130, "Windows"}, {131, "Windows"},
};

// Spreads kKeyNameList into an array indexed by key at compile time. Keys it omits, entry 0
// included, stay null, and a key at or above kInputKeyCount makes the constant evaluation fail.
constexpr std::array<const char*, kInputKeyCount> kKeyNames = [] {
    std::array<const char*, kInputKeyCount> names{};
    for (const KeyName& k : kKeyNameList) names[k.key] = k.name;
    return names;
}();

// Left key first.
constexpr uint32_t kKeyPairs[][2] = {{29, 107}, {42, 54}, {56, 118}, {130, 131}};

// Bits 16-23, which GetKeyPartner and IsLeftOfKeyPair ignore when matching and GetKeyPartner
// carries over to the partner.
constexpr fInputCode kPairBits = 0x00FF0000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Accepts only digits with blanks around them, and no sign. For text "51" it gives
// PadButtonCode(51) = 0x3000032, which GetCodeText writes back as 51. *code is set only after
// every check passes.
bool ParsePadText(const char* text, fInputCode* code) {
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    const char* end = nullptr;
    const uint32_t n = ParseUInt(p, &end);
    while (IsBlank(*end)) ++end;
    if (*end != '\0') return false;  // a word, or digits past the 32-bit range
    const fInputCode c = PadButtonCode(n);  // wraps to a non-pad class when too large
    if ((c & kInputClassMask) != kInputClassPad || fInputCodeIndex(c) > kPadCodeMaxIndex) return false;
    // Entries hold no instance or sub-index: the pad's own are added when bound.
    if (c & (kInputInstanceMask | kInputSubIndexMask)) return false;
    *code = c;
    return true;
}

}  // namespace

// The subtraction is unsigned, so a code below kInputClassMouse wraps to a large index that the
// first test rejects before indexing. Out-of-range codes are reported, and empty text is returned
// if the report returns.
const char* GetMouseCodeName(fInputCode code) {
    const fInputCode index = code - kInputClassMouse;
    if (code >= kInputClassMouse && index < kMouseNameCount) return kMouseNames[index];
    ReportControlRange("Mouse code", code, "GetMouseCodeName");
    return "";
}

// 0 doubles as not found; no mouse code equals it, since each carries the mouse class bits.
fInputCode FindMouseCode(const char* name) {
    if (!name) return 0;
    for (uint32_t i = 0; i < kMouseNameCount; ++i)
        if (StrICmp(kMouseNames[i], name) == 0) return kInputClassMouse | i;
    return 0;
}

const char* GetKeyName(uint32_t key) { return key < kInputKeyCount ? kKeyNames[key] : nullptr; }

// Scans upward from key 1, so a name two keys share resolves to the lower one: "shift" gives key
// 42, the left key of its pair.
fInputCode FindKeyCode(const char* name) {
    if (!name) return 0;
    for (uint32_t key = 1; key < kInputKeyCount; ++key)
        if (kKeyNames[key] && StrICmp(kKeyNames[key], name) == 0) return fInputKeyCode(key);
    return 0;
}

// A right key such as 54 carrying some bits 16-23 gives key 42 carrying the same bits. A code
// outside the four pairs gives 0.
fInputCode GetKeyPartner(fInputCode code) {
    const fInputCode bare = code & ~kPairBits;
    for (const auto& pair : kKeyPairs) {
        if (bare == fInputKeyCode(pair[0])) return fInputKeyCode(pair[1]) | (code & kPairBits);
        if (bare == fInputKeyCode(pair[1])) return fInputKeyCode(pair[0]) | (code & kPairBits);
    }
    return 0;
}

// Only pair[0] is checked, so the left-first order of kKeyPairs matters.
bool IsLeftOfKeyPair(fInputCode code) {
    const fInputCode bare = code & ~kPairBits;
    for (const auto& pair : kKeyPairs)
        if (bare == fInputKeyCode(pair[0])) return true;
    return false;
}

// A pad code is written as code - kPadCodeBase: 0x3000032 gives 51, and the threshold bits of a
// code stay in the number.
fString GetCodeText(fInputCode code) {
    if (code == 0) return fString();
    switch (code & kInputClassMask) {
    case kInputClassMouse: return fString(GetMouseCodeName(code));
    case kInputClassKeyboard: return fString(GetKeyName(fInputCodeIndex(code)));
    case kInputClassPad: {
        fString text;
        text.AppendUInt(code - kPadCodeBase);
        return text;
    }
    default: break;
    }
    ReportControlRange("Input code", code, "GetCodeText");
    return fString();
}

// Any device type other than kControlDevicePad is read as keyboard-and-mouse text, with key names
// tried before mouse names.
bool ParseCodeText(uint32_t deviceType, const char* text, fInputCode* code) {
    if (!text) return false;
    if (deviceType == kControlDevicePad) return ParsePadText(text, code);
    fInputCode found = FindKeyCode(text);
    if (!found) found = FindMouseCode(text);
    if (!found) return false;
    *code = found;
    return true;
}
