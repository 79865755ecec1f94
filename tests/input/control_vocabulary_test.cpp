// The control vocabulary: names of actions, contexts, slots, keys and mouse
// codes, key pairs, codes as text, the slot tables, known pads and their
// default tables, and the fatal reports of numbers out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "input/ControlSlotTables.h"
#include "input/ControlVocabulary.h"
#include "input/DefaultMappings.h"
#include "input/InputCodeNames.h"
#include "input/support/ReportCapture.h"

namespace {

// Each action and context name leads back to its own number, lookups ignore case, and a name one
// letter short or long is not found.
TEST(ControlVocabulary, NamesAndLookups) {
    // Every action is found by its own name, so names are unique.
    for (uint32_t a = 0; a < kControlActionCount; ++a) EXPECT_EQ(FindAction(GetActionName(a)), (int32_t)a);
    for (uint32_t c = 0; c < kControlContextCount; ++c) EXPECT_EQ(FindControlContext(GetControlContextName(c)), (int32_t)c);

    const std::pair<int32_t, const char*> actions[] = {
        {kActionCircle, "Circle"},           {kActionCross, "Cross"},
        {kActionUpButton, "UpButton"},       {kActionLeftButton, "LeftButton"},
        {kActionDownButton, "DownButton"},   {kActionRightButton, "RightButton"},
        {kActionJump, "Jump"},               {kActionLeftShoulder1, "LeftShoulder1"},
        {kActionLeftShoulder2, "LeftShoulder2"}, {kActionRightShoulder1, "RightShoulder1"},
        {kActionRightShoulder2, "RightShoulder2"}, {kActionSelect, "Select"},
        {kActionSquare, "Square"},           {kActionStart, "Start"},
        {kActionTriangle, "Triangle"},       {kActionUndefined, "Undefined"},
        {kActionScreenShot, "ScreenShot"},   {kActionLeftStickX, "LeftStickX"},
        {kActionLeftStickY, "LeftStickY"},   {kActionLeftStickPress, "LeftStickPress"},
        {kActionRightStickX, "RightStickX"}, {kActionRightStickY, "RightStickY"},
        {kActionRightStickPress, "RightStickPress"}, {0, "Accelerate"}, {56, "PowerUp"},
        {57, "Action57"}, {58, "Action58"},  {59, "PowerUpDown"}, {148, "AimFast"},
    };
    // Numbers with no constant have names as well: 0, 56, 59 and 148 have words, while 57 and 58
    // are "Action" plus the number.
    for (const auto& [action, name] : actions) EXPECT_STREQ(GetActionName((uint32_t)action), name);

    // FindAction ignores case ("jump" finds 42, "UNDEFINED" 107), wants the whole name, and
    // returns -1 when nothing matches, the empty string included.
    const std::pair<const char*, int32_t> finds[] = {
        {"jump", 42}, {"Undefined", 107}, {"UNDEFINED", 107}, {"aimfast", 148}, {"Jum", -1}, {"Jumps", -1}, {"", -1},
    };
    for (const auto& [name, action] : finds) EXPECT_EQ(FindAction(name), action) << name;

    // FindControlContext ignores case, accepts "Context" with a number ("context37" gives 37), and
    // gives 0, the Undefined context, on a miss, so a miss and "Undefined" return the same.
    const std::pair<const char*, int32_t> contexts[] = {
        {"default", 1}, {"UI", 2}, {"fps", 5}, {"Context3", 3}, {"context37", 37},
        {"Undefined", 0}, {"Defaul", 0}, {"Defaults", 0}, {"", 0},
    };
    for (const auto& [name, context] : contexts) EXPECT_EQ(FindControlContext(name), context) << name;

    // Button slot 21 is "mouseM", 22 is "misc1", 31 is "misc10", and 32, the last, is
    // "screenshot".
    EXPECT_STREQ(GetMappedButtonName(0), "Dup");
    EXPECT_STREQ(GetMappedButtonName(21), "mouseM");
    EXPECT_STREQ(GetMappedButtonName(22), "misc1");
    EXPECT_STREQ(GetMappedButtonName(31), "misc10");
    EXPECT_STREQ(GetMappedButtonName(32), "screenshot");
    EXPECT_STREQ(GetSlotName(kControlSlotAxis, 3), "axis3");
}

TEST(ControlVocabulary, KeysMouseCodesAndPairs) {
    // FindKeyCode ignores case, wants the exact name with no trailing space, and does not know
    // "LeftShift"; key "1" is 0x02000002 and "0" is 0x0200000B, so digit keys are not numbered by
    // their digit.
    const std::pair<const char*, fInputCode> keys[] = {
        {"control", 0x0200001D}, {"Shift", 0x0200002A}, {"alt", 0x02000038}, {"windows", 0x02000082},
        {"1", 0x02000002},       {"0", 0x0200000B},     {"F10", 0x02000044}, {"numpad_enter", 0x0200006A},
        {"Delete", 0x02000081},  {"LeftShift", 0},      {"", 0},             {"Space ", 0},
    };
    for (const auto& [name, code] : keys) EXPECT_EQ(FindKeyCode(name), code) << name;
    EXPECT_EQ(GetKeyName(0), nullptr);
    // GetKeyName takes the key number alone: 0 and 147 have no name, and 29 and 107 return the
    // very same pointer, which is why 0x0200006B is written as "Control".
    EXPECT_EQ(GetKeyName(29), GetKeyName(107));
    EXPECT_EQ(GetKeyName(147), nullptr);

    EXPECT_EQ(FindMouseCode("mousebutton2"), 0x01000001u);
    EXPECT_EQ(FindMouseCode("MouseZAxis"), 0x01000006u);
    EXPECT_EQ(FindMouseCode("MouseButton5"), 0u);
    EXPECT_STREQ(GetMouseCodeName(0x01000004), "MouseXAxis");

    // Each pair maps both ways, bits 16 to 23 of the code are carried over (0x0213002A gives
    // 0x02130036), and 0 comes back for a key with no pair and for 0x1200001D.
    const std::pair<fInputCode, fInputCode> partners[] = {
        {0x0200001D, 0x0200006B}, {0x0200006B, 0x0200001D}, {0x02000036, 0x0200002A}, {0x02000076, 0x02000038},
        {0x02000082, 0x02000083}, {0x0213002A, 0x02130036},  // bits 16-23 carried over
        {0x0200001E, 0},          {0x1200001D, 0},           // no pair; a threshold selector is no key
    };
    for (const auto& [code, partner] : partners) EXPECT_EQ(GetKeyPartner(code), partner) << std::hex << code;
    // Bits above the key number, as in 0x0240001D, do not stop the match; 0x0200006B, the other
    // key of its pair, is not the left one, and an unpaired key is neither.
    EXPECT_TRUE(IsLeftOfKeyPair(0x0240001D));
    EXPECT_TRUE(IsLeftOfKeyPair(0x02000082));
    EXPECT_FALSE(IsLeftOfKeyPair(0x0200006B));
    EXPECT_FALSE(IsLeftOfKeyPair(0x0200001E));
}

TEST(ControlVocabulary, CodesAsText) {
    // Pad text is the button number counted from 1, so "3" is 0x03000002 and "56", the highest,
    // 0x03000037; white space around it is trimmed. A decimal that is a whole pad code, as
    // 3221225523 for 0xC3000032, is taken as that code. "57", "0", signs, letters, inner spaces
    // and values past 32 bits or off the pad's range fail. Keyboard text is written back with its
    // own capitals, "SPACE" as "Space".
    const struct {
        uint32_t    type;
        const char* text;
        bool        ok;
        fInputCode  code;
        const char* written;  // GetCodeText of the code
    } rows[] = {
        {kControlDeviceKeyMouse, "control", true, 0x0200001D, "Control"},
        {kControlDeviceKeyMouse, "SPACE", true, 0x02000039, "Space"},
        {kControlDeviceKeyMouse, "3", true, 0x02000004, "3"},  // the key "3"
        {kControlDeviceKeyMouse, "mousebutton1", true, 0x01000000, "MouseButton1"},
        {kControlDeviceKeyMouse, "LeftShift", false, 0, nullptr},
        {kControlDeviceKeyMouse, "", false, 0, nullptr},
        {kControlDevicePad, "3", true, 0x03000002, "3"},
        {kControlDevicePad, " 3\t", true, 0x03000002, "3"},
        {kControlDevicePad, "1", true, 0x03000000, "1"},
        {kControlDevicePad, "56", true, 0x03000037, "56"},
        {kControlDevicePad, "3221225523", true, 0xC3000032, "3221225523"},
        {kControlDevicePad, "a3", false, 0, nullptr},
        {kControlDevicePad, "3a", false, 0, nullptr},
        {kControlDevicePad, "button 3", false, 0, nullptr},
        {kControlDevicePad, "57", false, 0, nullptr},   // value index 56
        {kControlDevicePad, "0", false, 0, nullptr},    // keyboard class
        {kControlDevicePad, "-3", false, 0, nullptr},
        {kControlDevicePad, "4294967295", false, 0, nullptr},  // wraps past 32 bits
        {kControlDevicePad, "99999999999", false, 0, nullptr},
        {kControlDevicePad, "65536", false, 0, nullptr},  // index 0xFFFF
        {kControlDevicePad, "1048577", false, 0, nullptr},  // instance 1, index 0
        {kControlDevicePad, "65537", false, 0, nullptr},    // sub-index 1, index 0
        {kControlDevicePad, "Space", false, 0, nullptr},
        {kControlDevicePad, "", false, 0, nullptr},
    };
    for (const auto& r : rows) {
        // Preset to 0xDEAD so a failed parse can be seen to leave the code unwritten.
        fInputCode code = 0xDEAD;
        EXPECT_EQ(ParseCodeText(r.type, r.text, &code), r.ok) << r.text;
        EXPECT_EQ(code, r.ok ? r.code : 0xDEAD) << r.text;
        if (r.ok) {
            EXPECT_STREQ(GetCodeText(r.code).CStr(), r.written) << r.text;
        }
    }
    // GetCodeText gives an empty string for code 0 and for a key with no name, as 0x0200005F.
    EXPECT_TRUE(GetCodeText(0).IsEmpty());
    EXPECT_TRUE(GetCodeText(0x0200001F + 0x40).IsEmpty());  // key 95 has no name
    // PadButtonCode(3) matches what the text "3" parses to.
    EXPECT_EQ(PadButtonCode(3), 0x03000002u);
}

TEST(ControlVocabulary, SlotTables) {
    const ControlSlotTables tables;
    // ScreenShot is button slot 32 only on keyboard and mouse, LeftStickPress is button 12 only on
    // pads, axes exist only on pads, context 2 has no Cross, and button 14 is empty.
    const struct {
        uint32_t type, context, kind, index, action;
    } slots[] = {
        {kControlDeviceKeyMouse, 1, kControlSlotButton, 32, kActionScreenShot},
        {kControlDevicePad, 1, kControlSlotButton, 32, kActionUndefined},
        {kControlDevicePad, 1, kControlSlotButton, 12, kActionLeftStickPress},
        {kControlDeviceKeyMouse, 1, kControlSlotButton, 12, kActionUndefined},
        {kControlDevicePad, 1, kControlSlotAxis, 3, kActionRightStickY},
        {kControlDeviceKeyMouse, 1, kControlSlotAxis, 0, kActionUndefined},
        {kControlDevicePad, 1, kControlSlotButton, 4, kActionCross},
        {kControlDevicePad, 2, kControlSlotButton, 4, kActionUndefined},
        {kControlDevicePad, 1, kControlSlotButton, 14, kActionUndefined},  // "white"
    };
    for (const auto& s : slots) {
        EXPECT_EQ(tables.GetAction(s.type, s.context, s.kind, s.index), s.action) << s.index;
        // kind and index start as 9 and 99 so GetSlot must write both; slots with no action are
        // skipped, as GetSlot has nothing to find for them.
        uint32_t kind = 9, index = 99;
        if (s.action == kActionUndefined) continue;
        ASSERT_TRUE(tables.GetSlot(s.type, s.context, s.action, &kind, &index));
        EXPECT_EQ(kind, s.kind);
        EXPECT_EQ(index, s.index);
    }
    uint32_t kind, index;
    // GetSlot returns false when the device or context has no slot for the action: Jump and
    // LeftStickX on keyboard and mouse, Cross in context 5.
    EXPECT_FALSE(tables.GetSlot(kControlDeviceKeyMouse, 1, kActionJump, &kind, &index));
    EXPECT_FALSE(tables.GetSlot(kControlDeviceKeyMouse, 1, kActionLeftStickX, &kind, &index));
    EXPECT_FALSE(tables.GetSlot(kControlDevicePad, 5, kActionCross, &kind, &index));

    // A record entered twice, in either table, is fatal and changes nothing.
    ControlSlotTables built;
    ReportCapture reports;
    // A new table already holds the default records, so slot 4 is Cross's: Enter refuses a taken
    // slot and an action already placed, one fatal report each, and takes Jump at the empty slot
    // 14.
    EXPECT_FALSE(built.Enter(kControlDevicePad, 1, kControlSlotButton, 4, kActionJump));  // slot taken
    EXPECT_FALSE(built.Enter(kControlDevicePad, 1, kControlSlotButton, 14, kActionCross));  // action placed
    EXPECT_TRUE(built.Enter(kControlDevicePad, 1, kControlSlotButton, 14, kActionJump));
    ASSERT_EQ(reports.kinds.size(), 2u);
    for (int32_t k : reports.kinds) EXPECT_EQ(k, kReportFatalError2);
    // The refused records left both slots as they were.
    EXPECT_EQ(built.GetAction(kControlDevicePad, 1, kControlSlotButton, 4), (uint32_t)kActionCross);
    EXPECT_EQ(built.GetAction(kControlDevicePad, 1, kControlSlotButton, 14), (uint32_t)kActionJump);
}

TEST(ControlVocabulary, OutOfRangeLookupsAreFatal) {
    const ControlSlotTables tables;
    uint32_t kind, index;
    // Each call passes a number just past its range (button slot 33, axis 4, context 38, action
    // 149, mouse value 7, device type 2) or a code class the lookup does not name, and must return
    // an empty or undefined result after exactly one fatal report.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"slot 33", [] { EXPECT_STREQ(GetMappedButtonName(33), ""); }},
        {"axis 4", [] { EXPECT_STREQ(GetAxisName(4), ""); }},
        {"context 38", [] { EXPECT_STREQ(GetControlContextName(38), ""); }},
        {"action 149", [] { EXPECT_STREQ(GetActionName(149), ""); }},
        {"mouse value 7", [] { EXPECT_STREQ(GetMouseCodeName(0x01000007), ""); }},
        {"window mouse class", [] { EXPECT_TRUE(GetCodeText(0x04000000).IsEmpty()); }},
        {"standard pad class", [] { EXPECT_TRUE(GetCodeText(0x07000001).IsEmpty()); }},
        {"table slot 33", [&] { EXPECT_EQ(tables.GetAction(0, 1, 0, 33), (uint32_t)kActionUndefined); }},
        {"table context 38", [&] { EXPECT_EQ(tables.GetAction(0, 38, 0, 0), (uint32_t)kActionUndefined); }},
        {"table action 149", [&] { EXPECT_FALSE(tables.GetSlot(1, 1, 149, &kind, &index)); }},
        {"table type 2", [&] { EXPECT_FALSE(tables.GetSlot(2, 1, kActionCross, &kind, &index)); }},
    };
    for (const auto& [what, call] : calls) {
        // A new capture per call, so each count covers that call only.
        ReportCapture reports;
        call();
        ASSERT_EQ(reports.kinds.size(), 1u) << what;
        EXPECT_EQ(reports.kinds[0], kReportFatalError2) << what;
    }
}

TEST(ControlVocabulary, KnownPadsAndTheirTables) {
    // The record count of each known pad's default table, in pad order.
    const uint32_t counts[kKnownPadCount] = {24, 24, 24, 24, 24, 24, 24, 20, 22, 23,
                                             19, 19, 18, 19, 19, 19, 19, 18, 19, 16};
    const ControlSlotTables tables;
    for (uint32_t pad = 0; pad < kKnownPadCount; ++pad) {
        const DefaultMapping* records = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(GetKnownPadMappingTable(pad, &records, &count));
        EXPECT_EQ(count, counts[pad]) << pad;
        // A table may bind one action to several codes, as table D's UpButton does, but never the
        // same action and code twice.
        std::set<std::pair<int32_t, fInputCode>> seen;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t kind, index;
            EXPECT_EQ(records[i].context, kControlContextDefault);
            // Each record is in the default context, lands on a pad slot, and has a code that
            // survives the trip to text and back.
            EXPECT_TRUE(tables.GetSlot(kControlDevicePad, 1, (uint32_t)records[i].action, &kind, &index));
            fInputCode parsed = 0;
            EXPECT_TRUE(ParseCodeText(kControlDevicePad, GetCodeText(records[i].code).CStr(), &parsed));
            EXPECT_EQ(parsed, records[i].code);
            EXPECT_TRUE(seen.insert({records[i].action, records[i].code}).second) << pad << " " << i;
        }
        // Each known pad's name leads back to its own number.
        EXPECT_EQ(FindKnownPad(GetKnownPadName(pad)), (int32_t)pad);
    }
    // FindKnownPad ignores case but not a trailing space; "XB360 Pad" is not a known pad.
    EXPECT_EQ(FindKnownPad("logitech dual action"), 14);
    EXPECT_EQ(FindKnownPad("Logitech Dual Action "), -1);
    EXPECT_EQ(FindKnownPad("XB360 Pad"), -1);

    // Pads 13-16 share table K; a few cells with threshold selectors.
    const DefaultMapping *k13, *k16, *d, *f, *j;
    uint32_t n13, n16, nd, nf, nj;
    ASSERT_TRUE(GetKnownPadMappingTable(13, &k13, &n13) && GetKnownPadMappingTable(16, &k16, &n16));
    // Pads 13 and 16 get the same table pointer: one table serves both.
    EXPECT_EQ(k13, k16);
    ASSERT_TRUE(GetKnownPadMappingTable(6, &d, &nd) && GetKnownPadMappingTable(8, &f, &nf) &&
                GetKnownPadMappingTable(12, &j, &nj));
    EXPECT_EQ(d[nd - 1].action, kActionRightShoulder1);  // listed last in table D
    EXPECT_EQ(d[nd - 1].code, 0xC3000032u);               // Z at or below -0.5
    // Collects every code a table binds to an action, so a slot with several codes is compared as
    // one set.
    auto codeOf = [](const DefaultMapping* t, uint32_t n, int32_t action) {
        std::set<fInputCode> codes;
        for (uint32_t i = 0; i < n; ++i)
            if (t[i].action == action) codes.insert(t[i].code);
        return codes;
    };
    EXPECT_EQ(codeOf(f, nf, kActionLeftShoulder1), std::set<fInputCode>{0x23000034});   // Y rotation >= 0.2
    EXPECT_EQ(codeOf(j, nj, kActionUpButton), std::set<fInputCode>{0xC3000033});        // X rotation <= -0.5
    EXPECT_EQ(codeOf(j, nj, kActionDownButton), std::set<fInputCode>{0x03000033});
    EXPECT_EQ(codeOf(d, nd, kActionUpButton), (std::set<fInputCode>{0x0300000C, 0x03000020}));

    // The wired name and the same name ending in "(xinput)" are different kinds, the latter found
    // in lower case too; any other name, the empty one included, is other.
    const std::pair<const char*, int32_t> kinds[] = {
        {"XBOX 360 For Windows (Controller)", kPadKindWiredController},
        {"xbox 360 for windows (controller) (xinput)", kPadKindStandard},
        {"XB360 Pad", kPadKindOther},
        {"", kPadKindOther},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(GetPadKind(name), kind) << name;
}

}  // namespace
