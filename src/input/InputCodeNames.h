// Input codes as words: the names of the mouse codes and of the keys, the
// left/right key pairs, and the text of a code in a control file.
//
// In a control file a mouse code is written as its name, a keyboard code as
// its key's name (both keys of a pair share one), a pad code as the
// unsigned decimal number code - 0x2FFFFFF (the value index plus one, with
// the threshold selector kept in the top bits), and code 0 as empty text.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "input/fInputCode.h"

// Device types of a control configuration.
enum : uint32_t {
    kControlDeviceKeyMouse = 0,
    kControlDevicePad = 1,
};

constexpr fInputCode kPadCodeBase = 0x2FFFFFF;  // pad button n (from 1) is n + base
constexpr uint32_t kPadCodeMaxIndex = 55;        // highest value index of a pad code

constexpr fInputCode kMouseButton1Code = kInputClassMouse | 0;
constexpr fInputCode kMouseButton2Code = kInputClassMouse | 1;

// "MouseButton1" .. "MouseButton4", "MouseXAxis", "MouseYAxis",
// "MouseZAxis" for codes 0x1000000 .. 0x1000006; another code is fatal.
const char* GetMouseCodeName(fInputCode code);
// The mouse code of a name (ignoring case); 0 when none.
fInputCode FindMouseCode(const char* name);

// The name of a key index (a pair's common name); null for a key without one.
const char* GetKeyName(uint32_t key);
// The first keyboard code (keys 1..146) whose name equals the text ignoring
// case; 0 when none.
fInputCode FindKeyCode(const char* name);

// The other key of a left/right pair, judged on the code without its bits
// 16-23 and given back with the bits 16-23 of code; 0 for a key of no pair.
fInputCode GetKeyPartner(fInputCode code);
// Whether the code (bits 16-23 ignored) is the left key of a pair.
bool IsLeftOfKeyPair(fInputCode code);

// n + 0x2FFFFFF: pad button n counted from 1 (value index n - 1).
constexpr fInputCode PadButtonCode(uint32_t n) { return n + kPadCodeBase; }

// The text of a code; empty for code 0 and for a key without a name. A
// class other than mouse, keyboard or pad is fatal (empty text).
fString GetCodeText(fInputCode code);
// Reads a code's text for a device type: for the keyboard and mouse a key
// name, else a mouse name; for a pad a plain unsigned decimal number
// (blanks around it allowed) that gives a pad code of value index 55 or
// less without instance or sub-index bits. False, with *code untouched,
// when the text names no code.
bool ParseCodeText(uint32_t deviceType, const char* text, fInputCode* code);
