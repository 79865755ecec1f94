// Control files: binding lines, the keyboard-and-mouse file made from the
// defaults, pad files over a scripted input service, the entry order and
// its use of the random generator, visiting codes, and mutated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/math/fRandom.h"
#include "input/ControlBindingList.h"
#include "input/ControlSlotTables.h"
#include "input/ControlVocabulary.h"
#include "input/DISystem.h"
#include "input/support/FakeInputBackend.h"
#include "services/support/ServicesFixture.h"

namespace {

// The bytes KeyMouse.cfg must hold after the defaults are written: one CRLF-ended line per binding
// in slot order, a slot repeated once for each code bound to it (UpButton with W, then UpArrow),
// and no GUID line. Its 21 lines are the 21 entries counted after each load from the defaults.
const char kKeyMouseGolden[] =
    "Default\\UpButton(Dup): W\r\n"
    "Default\\UpButton(Dup): UpArrow\r\n"
    "Default\\DownButton(Ddown): S\r\n"
    "Default\\DownButton(Ddown): DownArrow\r\n"
    "Default\\LeftButton(Dleft): A\r\n"
    "Default\\LeftButton(Dleft): LeftArrow\r\n"
    "Default\\RightButton(Dright): D\r\n"
    "Default\\RightButton(Dright): RightArrow\r\n"
    "Default\\Cross(cross): Enter\r\n"
    "Default\\Cross(cross): Space\r\n"
    "Default\\Square(square): MouseButton1\r\n"
    "Default\\Circle(circle): Shift\r\n"
    "Default\\Triangle(triangle): MouseButton2\r\n"
    "Default\\Triangle(triangle): Backspace\r\n"
    "Default\\LeftShoulder1(l1): Q\r\n"
    "Default\\RightShoulder1(r1): E\r\n"
    "Default\\LeftShoulder2(l2): 1\r\n"
    "Default\\RightShoulder2(r2): 3\r\n"
    "Default\\Select(select): Tab\r\n"
    "Default\\Start(start): Escape\r\n"
    "Default\\ScreenShot(screenshot): F10\r\n";

// Table E (the SDL game controller's known pad) in slot order.
const char kStandardPadGolden[] =
    "Default\\UpButton(Dup): 33\r\n"
    "Default\\DownButton(Ddown): 35\r\n"
    "Default\\LeftButton(Dleft): 36\r\n"
    "Default\\RightButton(Dright): 34\r\n"
    "Default\\Cross(cross): 1\r\n"
    "Default\\Square(square): 3\r\n"
    "Default\\Circle(circle): 2\r\n"
    "Default\\Triangle(triangle): 4\r\n"
    "Default\\LeftShoulder1(l1): 51\r\n"
    "Default\\RightShoulder1(r1): 54\r\n"
    "Default\\LeftShoulder2(l2): 5\r\n"
    "Default\\RightShoulder2(r2): 6\r\n"
    "Default\\LeftStickPress(l3): 9\r\n"
    "Default\\RightStickPress(r3): 10\r\n"
    "Default\\Select(select): 7\r\n"
    "Default\\Start(start): 8\r\n"
    "Default\\LeftStickX(axis0): 49\r\n"
    "Default\\LeftStickY(axis1): 50\r\n"
    "Default\\RightStickX(axis2): 52\r\n"
    "Default\\RightStickY(axis3): 53\r\n"
    "GUID: XBOX 360 For Windows (Controller) (XInput)\r\n";

// Table K in slot order.
const char kTableKLines[] =
    "Default\\UpButton(Dup): 33\r\n"
    "Default\\DownButton(Ddown): 35\r\n"
    "Default\\LeftButton(Dleft): 36\r\n"
    "Default\\RightButton(Dright): 34\r\n"
    "Default\\Cross(cross): 2\r\n"
    "Default\\Square(square): 1\r\n"
    "Default\\Circle(circle): 3\r\n"
    "Default\\Triangle(triangle): 4\r\n"
    "Default\\LeftShoulder1(l1): 7\r\n"
    "Default\\RightShoulder1(r1): 8\r\n"
    "Default\\LeftShoulder2(l2): 5\r\n"
    "Default\\RightShoulder2(r2): 6\r\n"
    "Default\\RightStickPress(r3): 12\r\n"
    "Default\\Select(select): 9\r\n"
    "Default\\Start(start): 10\r\n"
    "Default\\LeftStickX(axis0): 49\r\n"
    "Default\\LeftStickY(axis1): 50\r\n"
    "Default\\RightStickX(axis2): 51\r\n"
    "Default\\RightStickY(axis3): 54\r\n";

using Entries = std::vector<ControlBindingEntry>;

// Copies a config's entries, index 0 up to GetEntryCount, into a vector so whole entry lists can
// be compared with EXPECT_EQ and printed on failure; a config with no entries gives an empty
// vector.
Entries EntriesOf(const ControlDeviceConfig& config) {
    Entries entries;
    for (uint32_t i = 0; i < config.GetEntryCount(); ++i) entries.push_back(config.GetEntry(i));
    return entries;
}

// Adds an optional input system to ServicesTest: tests that need pads build it with StartPads
// before loading a ControlBindingList, the others leave system empty.
class ControlFiles : public testsupport::ServicesTest {
protected:
    // The input system is destroyed first, while everything ServicesTest set up is still in place,
    // and only then is the base torn down.
    void TearDown() override {
        system.reset();
        ServicesTest::TearDown();
    }
    // The input system over a scripted service listing these pads.
    void StartPads(const std::vector<std::pair<std::string, bool>>& pads) {
        // The backend pointer goes straight into DISystem; the test makes no other use of it.
        auto* backend = new FakeInputBackend;
        // Pads are added in list order, each with its xinput flag.
        for (const auto& [name, xinput] : pads) backend->AddPad(name.c_str(), xinput);
        system = std::make_unique<DISystem>(backend);
        // A failed Initialise records a fatal failure and returns from StartPads only, so the
        // calling test still goes on to its own checks.
        ASSERT_TRUE(system->Initialise());
    }

    // Empty unless StartPads ran; TearDown resets it.
    std::unique_ptr<DISystem> system;
};

TEST_F(ControlFiles, BindingLines) {
    const ControlSlotTables tables;
    const uint32_t km = kControlDeviceKeyMouse, pad = kControlDevicePad;
    // Each row is a device type, the key and value as a file line splits them, whether
    // ParseBindingLine accepts them, and the entry it must write, read as context, kind, slot
    // index and code. Example: "default\\cross(anything)" with "space" gives context 1, a button,
    // index 4 for Cross and 0x02000039 for Space, so names match without regard to case and the
    // text in parentheses is not compared.
    const struct {
        uint32_t            type;
        const char*         key;
        const char*         value;
        bool                ok;
        ControlBindingEntry entry;
    } rows[] = {
        {km, "Default\\Jump(x)", "Space", false, {}},  // no slot
        {km, "default\\cross(anything)", "space", true, {1, kControlSlotButton, 4, 0x02000039}},
        {km, "Default\\Cross(cross)", "", true, {1, kControlSlotButton, 4, 0}},
        {km, "Default\\Cross", "Space", false, {}},
        {km, "DefaultCross(cross)", "Space", false, {}},
        {km, "Default(\\Cross", "Space", false, {}},     // no "(" after the backslash
        {km, "Default\\Cross(", "control", true, {1, kControlSlotButton, 4, 0x0200001D}},
        {km, "Default\\Cross(cross)", "LeftShift", false, {}},
        {km, "Default\\Cross(cross)", "3", true, {1, kControlSlotButton, 4, 0x02000004}},
        {km, "Undefined\\Cross(cross)", "Space", false, {}},
        {km, "UI\\Cross(cross)", "Space", false, {}},
        {km, "Default\\Undefined(cross)", "Space", false, {}},
        {km, "Default\\LeftStickX(axis0)", "MouseXAxis", false, {}},  // pads only
        {km, "Default\\ScreenShot(screenshot)", "MouseZAxis", true, {1, kControlSlotButton, 32, 0x01000006}},
        {km, "\\Cross(cross)", "Space", false, {}},
        {km, " Default\\Cross(cross)", "Space", false, {}},
        {pad, "Default\\Cross(cross)", "3", true, {1, kControlSlotButton, 4, 0x03000002}},
        {pad, "Default\\Cross(cross)", "a3", false, {}},
        {pad, "Default\\Cross(cross)", "57", false, {}},
        {pad, "Default\\Cross(cross)", "Space", false, {}},
        {pad, "Default\\RightShoulder1(r1)", "3221225523", true, {1, kControlSlotButton, 9, 0xC3000032}},
        {pad, "Default\\RightStickY(axis3)", "54", true, {1, kControlSlotAxis, 3, 0x03000035}},
        {pad, "Default\\ScreenShot(screenshot)", "1", false, {}},  // keyboard and mouse only
    };
    // The rows also fix the key's shape: a context name with no space before it, then a backslash
    // with a "(" after it, an unclosed "(" being accepted. An empty value gives code 0 rather than
    // a failure. A context or action with no slot on the device fails, so Jump, Undefined, UI's
    // Cross, a keyboard LeftStickX and a pad ScreenShot are refused, and a pad value must be a
    // number in the pad's range.
    for (const auto& r : rows) {
        // The entry starts as {-7, 7, 7, 7} so that a failed parse can be seen to leave it alone,
        // checked below through its context of -7.
        ControlBindingEntry entry{-7, 7, 7, 7};
        EXPECT_EQ(ParseBindingLine(r.type, r.key, r.value, tables, &entry), r.ok) << r.key << " " << r.value;
        if (r.ok) {
            EXPECT_TRUE(entry == r.entry) << r.key << " " << r.value;
        } else {
            EXPECT_EQ(entry.context, -7) << r.key;
        }
    }

    // Lines written from entries.
    const struct {
        uint32_t            type;
        ControlBindingEntry entry;
        const char*         key;
        const char*         value;
    } lines[] = {
        {pad, {1, kControlSlotButton, 9, 0xC3000032}, "Default\\RightShoulder1(r1)", "3221225523"},
        {km, {1, kControlSlotButton, 6, 0x0200006B}, "Default\\Circle(circle)", "Control"},
        {km, {1, kControlSlotButton, 14, 0x02000039}, "Default\\Undefined(white)", "Space"},
        {pad, {1, kControlSlotAxis, 0, 0}, "Default\\LeftStickX(axis0)", ""},
    };
    // The key comes from the context, the action in the slot and the slot's name, the value from
    // the code. Circle's slot 6 with 0x0200006B writes "Control", though "control" parses to
    // 0x0200001D, as both key numbers share one name; slot 14, with no action, writes
    // "Undefined(white)", a key ParseBindingLine refuses; code 0 writes an empty value; pad code
    // 0xC3000032 writes its decimal value 3221225523.
    for (const auto& l : lines) {
        fString key, value;
        FormatBindingLine(l.type, l.entry, tables, key, value);
        EXPECT_STREQ(key.CStr(), l.key);
        EXPECT_STREQ(value.CStr(), l.value);
    }
}

TEST_F(ControlFiles, KeyMouseFileIsMadeFromTheDefaultsOnceAndThenRead) {
    Entries first;
    {
        ControlBindingList list;
        list.Load();
        // With no input system started, the list holds only the keyboard-and-mouse configuration.
        ASSERT_EQ(list.GetCount(), 1u);
        // The first Load writes the defaults to KeyMouse.cfg byte for byte as the golden text,
        // then loads them.
        EXPECT_EQ(Read("KeyMouse.cfg"), kKeyMouseGolden);
        // A null name finds the keyboard-and-mouse configuration; its entries are kept to compare
        // with what a new list reads back from the file.
        first = EntriesOf(*list.Find(kControlDeviceKeyMouse, nullptr));
        EXPECT_EQ(first.size(), 21u);
        list.Load();  // the configuration exists: nothing is made again
        EXPECT_EQ(list.GetCount(), 1u);
    }
    {
        ControlBindingList list;
        list.Load();
        ControlDeviceConfig* config = list.Find(kControlDeviceKeyMouse, nullptr);
        ASSERT_NE(config, nullptr);
        // The first list's entries came out of Load sorted, so these are sorted too before the
        // comparison; reading the file back must then give the same 21 entries.
        config->Sort();
        EXPECT_EQ(EntriesOf(*config), first);
    }
    // A file with entries is used as it is and never rewritten.
    const std::string edited = "Default\\Jump(cross): Space\r\nDefault\\Cross(cross): Z\r\nGUID: x\r\n";
    Write("KeyMouse.cfg", edited);
    ControlBindingList list;
    list.Load();
    // Of the three lines only Cross bound to Z becomes an entry, with Z's code 0x0200002C: Jump
    // has no slot and the GUID line is no binding. That one entry is enough for the file to be
    // used instead of the defaults.
    EXPECT_EQ(EntriesOf(*list.Get(0)), (Entries{{1, kControlSlotButton, 4, 0x0200002C}}));
    // The file keeps its bytes even though one of its lines was dropped on reading.
    EXPECT_EQ(Read("KeyMouse.cfg"), edited);
}

TEST_F(ControlFiles, ReadFileKeepsOnlyBoundEntriesInFileOrder) {
    // Only Square with MouseButton2 and the second Cross line become entries. The GUID line, the
    // empty Cross value (parsed to code 0 and dropped), the line without a colon, the context
    // "guid" and the unknown key "Nothing" add none.
    Write("KeyMouse.cfg",
          "GUID: Space\r\n"
          "Default\\Square(square): MouseButton2\r\n"
          "Default\\Cross(cross):\r\n"
          "no colon line\r\n"
          "Default\\Cross(cross): Enter\r\n"
          "guid\\Cross(cross): Space\r\n"
          "Default\\Cross(cross): Nothing\r\n");
    const ControlSlotTables tables;
    // A keyboard-and-mouse config with empty names still reads KeyMouse.cfg, the file written
    // above.
    ControlDeviceConfig config(kControlDeviceKeyMouse, fString(), fString());
    ASSERT_TRUE(config.ReadFile(tables));
    // Square's slot 5 stays ahead of Cross's slot 4, and MouseButton2 is 0x01000001: ReadFile
    // keeps file order and does not sort.
    EXPECT_EQ(EntriesOf(config), (Entries{{1, kControlSlotButton, 5, 0x01000001}, {1, kControlSlotButton, 4, 0x0200001C}}));

    ControlDeviceConfig missing(kControlDevicePad, fString("Missing Pad"), fString("Missing Pad"));
    // A pad config whose file does not exist reads as false.
    EXPECT_FALSE(missing.ReadFile(tables));
    ControlDeviceConfig unnamed(kControlDevicePad, fString(), fString());
    fString name;
    // A pad config with an empty name has no file name, so ReadFile has nothing to open and
    // returns false.
    EXPECT_FALSE(unnamed.GetFileName(name));
    EXPECT_FALSE(unnamed.ReadFile(tables));
}

// The user's file is never replaced by the defaults: one whose bindings were
// all cleared stays as it is (nothing bound), one that exists but cannot be
// read (here a folder) is reported and kept while the defaults serve the run.
// A temporary file a killed write left beside it (nobody holds it, and it
// has not changed for a while) is removed.
TEST_F(ControlFiles, UsersFileIsNeverReplacedByTheDefaults) {
    // Both lines are valid keys with empty values, so the file has lines but no bound entry;
    // unlike a file of unusable lines it is neither moved to KeyMouse.cfg.bak nor given the
    // defaults.
    const std::string cleared = "Default\\Cross(cross):\r\nDefault\\Square(square):\r\n";
    Write("KeyMouse.cfg", cleared);
    Write("KeyMouse.cfg.4194399-3.tmp", "half");
    // The temporary file's time is set an hour back so it counts as unchanged for a while; Load
    // removes it.
    std::filesystem::last_write_time(File("KeyMouse.cfg.4194399-3.tmp"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    {
        ControlBindingList list;
        list.Load();
        // Zero entries rather than the 21 defaults: the cleared bindings are what the user chose.
        EXPECT_EQ(list.Get(0)->GetEntryCount(), 0u);
    }
    EXPECT_EQ(Read("KeyMouse.cfg"), cleared);
    EXPECT_FALSE(std::filesystem::exists(File("KeyMouse.cfg.4194399-3.tmp")));

    std::filesystem::remove(File("KeyMouse.cfg"));
    // A folder under the file's name exists but cannot be read as a file.
    std::filesystem::create_directory(File("KeyMouse.cfg"));
    // Load reports on standard error; the text is captured to check its wording.
    testing::internal::CaptureStderr();
    ControlBindingList list;
    list.Load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list.Get(0)->GetEntryCount(), 21u);  // the defaults, for this run
    // The folder stays: it is neither removed nor replaced by a written file.
    EXPECT_TRUE(std::filesystem::is_directory(File("KeyMouse.cfg")));
    EXPECT_NE(err.find("KeyMouse.cfg could not be read; it is left as it is"), std::string::npos) << err;
}

// What the user wrote is never lost and never ignored without a word: a line
// that is not a binding is reported with its number; a file with lines but
// no binding among them moves aside to KeyMouse.cfg.bak before the defaults
// are written; one far too long to be a control file is not read and left
// as it is; an empty one simply gets the defaults.
TEST_F(ControlFiles, BadLinesAreReportedAndABindinglessFileIsKept) {
    namespace fs = std::filesystem;
    // 3000 bytes from a fixed seed, so every run sees the same noise; each draw cut to a char
    // gives any byte, NUL and line ends included.
    std::string noise(3000, '\0');
    std::mt19937 rng(5);
    for (char& c : noise) c = (char)rng();
    const struct {
        const char* name;
        std::string bytes;
        uint64_t size;        // non-zero: the file grows to this size (sparse)
        uint32_t entries;     // bindings of this run
        bool backup;          // the file moves to KeyMouse.cfg.bak and the defaults replace it
        // Each text must appear somewhere in what Load writes to standard error; an empty list
        // means Load must write nothing there.
        std::vector<std::string> reports;
    } rows[] = {
        {"a mistyped line", "Default\\Crosss(cross): Enter\r\n", 0, 21, true,
         {"KeyMouse.cfg line 1: \"Default\\Crosss(cross): Enter\" is not a binding; the line is ignored",
          "KeyMouse.cfg has no usable binding; it is kept as KeyMouse.cfg.bak and the default bindings are written "
          "in its place"}},
        {"random bytes", noise, 0, 21, true, {"is not a binding", "it is kept as KeyMouse.cfg.bak"}},
        {"a mistyped line in a good file",
         "Default\\Cross(cross): Z\r\n\r\nDefault\\Cross(cross) Enter\nDefault\\Square(square): NoSuchKey\r\n", 0, 1,
         false,
         {"KeyMouse.cfg line 3 is not a binding line (key: value); the line is ignored",
          "KeyMouse.cfg line 4: \"Default\\Square(square): NoSuchKey\" is not a binding; the line is ignored"}},
        {"a file of 2 GiB", "Default\\Cross(cross): Z\r\n", 2ull << 30, 21, false,
         {"KeyMouse.cfg could not be read; it is left as it is and the default bindings are used (it is larger "
          "than 4 MiB"}},
        {"an empty file", "\r\n\r\n", 0, 21, false, {}},
    };
    for (const auto& row : rows) {
        // The backup from an earlier row is removed first, so the backup check sees only what this
        // row's Load did.
        fs::remove(File("KeyMouse.cfg.bak"));
        Write("KeyMouse.cfg", row.bytes);
        // resize_file extends the file with zeros past the written line, making it 2 GiB while its
        // first line still holds a binding.
        if (row.size) fs::resize_file(File("KeyMouse.cfg"), row.size);
        testing::internal::CaptureStderr();
        {
            ControlBindingList list;
            list.Load();
            EXPECT_EQ(list.Get(0)->GetEntryCount(), row.entries) << row.name;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& report : row.reports) {
            EXPECT_NE(err.find(report), std::string::npos) << row.name << ": " << err;
        }
        if (row.reports.empty()) {
            EXPECT_EQ(err, "") << row.name;
        }
        EXPECT_EQ(fs::exists(File("KeyMouse.cfg.bak")), row.backup) << row.name;
        // The file to expect follows the row: after a backup, the defaults; a file grown in size
        // keeps that size; a run with the 21 defaults and no backup, as the blank file, has them
        // written; any other file keeps the user's bytes.
        if (row.backup) {
            EXPECT_EQ(Read("KeyMouse.cfg.bak"), row.bytes) << row.name;
            EXPECT_EQ(Read("KeyMouse.cfg"), kKeyMouseGolden) << row.name;
        } else if (row.size) {
            EXPECT_EQ(fs::file_size(File("KeyMouse.cfg")), row.size) << row.name;
        } else if (row.entries == 21) {
            EXPECT_EQ(Read("KeyMouse.cfg"), kKeyMouseGolden) << row.name;
        } else {
            EXPECT_EQ(Read("KeyMouse.cfg"), row.bytes) << row.name;
        }
    }
    // Many bad lines: five reported by number, the rest counted.
    std::string many;
    for (int i = 0; i < 12; ++i) many += "x\n";
    Write("KeyMouse.cfg", "Default\\Cross(cross): Z\n" + many);
    testing::internal::CaptureStderr();
    ControlBindingList list;
    list.Load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("KeyMouse.cfg line 6 is not"), std::string::npos) << err;
    EXPECT_EQ(err.find("KeyMouse.cfg line 7 is not"), std::string::npos) << err;
    EXPECT_NE(err.find("KeyMouse.cfg: 7 more lines are not bindings and are ignored"), std::string::npos) << err;
}

TEST_F(ControlFiles, PadFiles) {
    // A known pad's name in lower case, an unknown pad, two names that clean
    // to one, a standard pad, and the SDL game controller's name.
    StartPads({{"logitech dual action", false},
               {"Pad/X <1>", false},
               {"Pad\\X <1>", false},
               {"Mystery Pad", false},
               {"Std", true}});
    EXPECT_STREQ(GetPadDeviceName(0).CStr(), "XB360 Pad");
    EXPECT_STREQ(GetPadDeviceName(1).CStr(), "logitech dual action");
    EXPECT_STREQ(GetPadDeviceName(2).CStr(), "Pad X  1 ");
    EXPECT_STREQ(GetPadDeviceName(3).CStr(), "Pad X  1 ");
    EXPECT_TRUE(GetPadDeviceName(4).IsEmpty());

    ControlBindingList list;
    list.Load();
    // Keyboard and mouse, XB360 Pad, logitech dual action, "Pad X  1 ".
    ASSERT_EQ(list.GetCount(), 4u);
    // The file name is the device name plus ".cfg", trailing space kept. The known pad's file gets
    // table K in slot order and then a GUID line with its name as written; the other two names are
    // not known pads, so their files hold the GUID line alone.
    EXPECT_EQ(Read("logitech dual action.cfg"), std::string(kTableKLines) + "GUID: logitech dual action\r\n");
    EXPECT_EQ(Read("Pad X  1 .cfg"), "GUID: Pad X  1 \r\n");
    EXPECT_EQ(Read("XB360 Pad.cfg"), "GUID: XB360 Pad\r\n");
    ControlDeviceConfig* shared = list.Find(kControlDevicePad, "Pad X  1 ");
    ASSERT_NE(shared, nullptr);
    // The two pads whose names end alike share this one configuration, with nothing bound.
    EXPECT_EQ(shared->GetEntryCount(), 0u);
    EXPECT_EQ(list.Find(kControlDevicePad, "pad x  1 "), nullptr);  // pad names compare exactly
    // 19 entries, one for each line of table K.
    EXPECT_EQ(list.Find(kControlDevicePad, "logitech dual action")->GetEntryCount(), 19u);
}

TEST_F(ControlFiles, PadFilesOnTheNextStart) {
    // A known pad's file holding only its "GUID" line gets the defaults; an
    // unknown pad's counts as empty and is rewritten; a file with entries
    // stays as it is.
    StartPads({{"Logitech Dual Action", false}, {"Mystery Pad", false}, {"Win RumblePad", false}});
    Write("Logitech Dual Action.cfg", "GUID: Logitech Dual Action\r\n");
    Write("Mystery Pad.cfg", "GUID: someone else\r\n");
    const std::string edited = "Default\\Cross(cross): 12\r\nGUID: Win RumblePad\r\n";
    Write("Win RumblePad.cfg", edited);

    ControlBindingList list;
    list.Load();
    EXPECT_EQ(Read("Logitech Dual Action.cfg"), std::string(kTableKLines) + "GUID: Logitech Dual Action\r\n");
    // The rewrite puts this pad's own name on the GUID line and binds nothing, as it is not a
    // known pad.
    EXPECT_EQ(Read("Mystery Pad.cfg"), "GUID: Mystery Pad\r\n");
    EXPECT_EQ(Read("Win RumblePad.cfg"), edited);
    // Pad text 12 is kept as 0x0300000B, one below the text, as in the other pad rows.
    EXPECT_EQ(EntriesOf(*list.Find(kControlDevicePad, "Win RumblePad")),
              (Entries{{1, kControlSlotButton, 4, 0x0300000B}}));
}

TEST_F(ControlFiles, GameControllerUsesTheStandardWiredTable) {
    StartPads({{"XBOX 360 For Windows (Controller) (XInput)", false}});
    ControlBindingList list;
    list.Load();
    // The name ending in "(XInput)" is the standard kind, so its file gets the standard table: 20
    // bindings in slot order and a GUID line with the name.
    EXPECT_EQ(Read("XBOX 360 For Windows (Controller) (XInput).cfg"), kStandardPadGolden);
    EXPECT_EQ(list.Find(kControlDevicePad, "XBOX 360 For Windows (Controller) (XInput)")->GetEntryCount(), 20u);
}

TEST_F(ControlFiles, PadNamesAreTrimmedAndCleaned) {
    const struct {
        const char* name;
        const char* cleaned;
    } rows[] = {
        {" \t Pad\x01One \x7f\r\n", "Pad One"},
        {"a|b<c>d/e\\f", "a b c d e f"},
        {"\xc3\xa9t\xc3\xa9 Pad", "\xc3\xa9t\xc3\xa9 Pad"},  // bytes above 0x7F are kept
        {" \x01 ", ""},
        {"", ""},
    };
    for (const auto& r : rows) {
        // Together the two calls drop spaces and control characters at both ends, DEL included,
        // and turn those inside, and | < > / \\, into spaces: " \t Pad\x01One \x7f\r\n" ends as
        // "Pad One", and " \x01 " as nothing.
        fString name = TrimControlAndSpace(r.name);
        CleanDeviceName(name);
        EXPECT_STREQ(name.CStr(), r.cleaned) << r.name;
    }
}

TEST_F(ControlFiles, SortOrdersEntriesWhateverTheGeneratorsState) {
    // Builds 96 entries, 4 contexts by 2 kinds by 3 indices by 4 codes, with a negative context,
    // an index with the top bit set, code 0 and 0x03000002 twice in each slot, so equal entries
    // and sign handling are both met.
    Entries input;
    for (int32_t context : {1, 0, -1, 37})
        for (uint32_t kind : {0u, 1u})
            for (uint32_t index : {0u, 32u, 0x80000000u})
                for (fInputCode code : {0x03000002u, 0xC3000032u, 0u, 0x03000002u})
                    input.push_back({context, kind, index, code});
    std::mt19937 shuffle(7);
    std::shuffle(input.begin(), input.end(), shuffle);
    // The expected order compares kind and index as signed 32-bit values, so index 0x80000000
    // comes before 0 and 32, then compares codes by value; context is already signed.
    auto less = [](const ControlBindingEntry& a, const ControlBindingEntry& b) {
        if (a.context != b.context) return a.context < b.context;
        if (a.kind != b.kind) return (int32_t)a.kind < (int32_t)b.kind;
        if (a.index != b.index) return (int32_t)a.index < (int32_t)b.index;
        return a.code < b.code;
    };
    Entries expected = input;
    // stable_sort only fixes the order of equal entries, and equal entries here are identical, so
    // any sort following this rule gives exactly this vector.
    std::stable_sort(expected.begin(), expected.end(), less);
    // The shared generator word is saved, then set below to several states, each stored XORed with
    // kParkMillerMask.
    const uint32_t saved = gParkMillerWord;
    for (uint32_t state : {1u, 2u, 48271u, 0x7FFFFFFEu, 123456789u}) {
        gParkMillerWord = state ^ kParkMillerMask;
        ControlDeviceConfig config(kControlDeviceKeyMouse, fString(), fString());
        for (const ControlBindingEntry& e : input) config.Append(e);
        config.Sort();
        EXPECT_EQ(EntriesOf(config), expected) << state;
        // The word has moved after Sort, so Sort draws from the generator, yet the order is the
        // same whatever the state.
        EXPECT_NE(gParkMillerWord, state ^ kParkMillerMask);
    }
    // Restored so later code sees the generator as it was before the loop.
    gParkMillerWord = saved;

    // Loading sorts, and so advances the generator.
    const uint32_t before = gParkMillerWord;
    ControlBindingList list;
    list.Load();
    EXPECT_NE(gParkMillerWord, before);
}

// A visitor that records every code passed to Visit and asks to go on while fewer than the limit
// are held; the default of 100 is more than any slot here holds.
class Collect : public ControlCodeVisitor {
public:
    explicit Collect(size_t limit = 100) : m_limit(limit) {}
    void Visit(fInputCode code) override { codes.push_back(code); }
    // With a limit of 1 the walk stops after the first code, as the one(1) case below shows.
    bool Continue() override { return codes.size() < m_limit; }
    std::vector<fInputCode> codes;

private:
    size_t m_limit;
};

TEST_F(ControlFiles, VisitCodesWalksOneSlotInOrder) {
    ControlDeviceConfig config(kControlDeviceKeyMouse, fString(), fString());
    // Context 1, button slot 4 holds Space 0x02000039, code 0 and 0x0200001C; the other entries
    // differ in context, kind or index and must not be visited.
    const Entries entries = {
        {1, kControlSlotButton, 5, 0x01000000}, {1, kControlSlotButton, 4, 0x02000039},
        {1, kControlSlotButton, 4, 0},          {1, kControlSlotButton, 4, 0x0200001C},
        {2, kControlSlotButton, 4, 0x02000001}, {1, kControlSlotAxis, 4, 0x02000002},
        {1, kControlSlotButton, 3, 0x02000003},
    };
    for (const ControlBindingEntry& e : entries) config.Append(e);
    // Marks the list unsorted; VisitCodes sorts it first, so codes come out ascending, 0x0200001C
    // before 0x02000039, the zero code is skipped, and NeedsSorting is false afterwards.
    config.SetNeedsSorting();
    Collect all;
    config.VisitCodes(all, 1, kControlSlotButton, 4);
    EXPECT_EQ(all.codes, (std::vector<fInputCode>{0x0200001C, 0x02000039}));
    EXPECT_FALSE(config.NeedsSorting());
    Collect one(1);
    config.VisitCodes(one, 1, kControlSlotButton, 4);
    EXPECT_EQ(one.codes, (std::vector<fInputCode>{0x0200001C}));
    Collect none;
    // Slot 6 has no entry, and context 37 with axis 32 matches nothing, so neither call visits a
    // code.
    config.VisitCodes(none, 1, kControlSlotButton, 6);
    config.VisitCodes(none, 37, kControlSlotAxis, 32);
    EXPECT_TRUE(none.codes.empty());
}

// Mutations of valid control files: reading never crashes and keeps only
// entries that name a slot and a code of the device.
TEST_F(ControlFiles, MutatedFilesReadSafely) {
    // One valid file per device type: the keyboard-and-mouse defaults, and table K with a line
    // holding a large pad value, so mutations start from both kinds of value text.
    const std::string bases[2] = {
        kKeyMouseGolden,
        std::string(kTableKLines) + "Default\\RightShoulder1(r1): 3221225523\r\nGUID: Logitech Dual Action\r\n",
    };
    // The bytes that shape a line, digits at both ends of the range, and NUL, DEL and 0xFF; half
    // the written or inserted bytes come from here, the rest are random.
    const char specials[] = {'\r', '\n', ':', '\\', '(', ')', '0', '9', ' ', '\0', '\x7f', '\xff'};
    // Rewritten in memory when the system offers a memory file system, as
    // freeing disk blocks on every rewrite is slow.
    std::string folder = dir.Abs();
    char shm[] = "/dev/shm/input_controls_XXXXXX";
    // mkdtemp fills in the X's and creates the folder; if it fails the fixture's own folder is
    // used.
    const bool inMemory = mkdtemp(shm) != nullptr;
    if (inMemory) folder = shm;
    // AppPaths is made again over the chosen folder, so the files written below are the ones
    // ReadFile opens.
    AppPaths::Destroy();
    ASSERT_NE(AppPaths::Create(fString(folder.c_str())), nullptr);
    const ControlSlotTables tables;
    // A fixed seed makes every run mutate the same way.
    std::mt19937 rng(20261213);
    for (int iteration = 0; iteration < 1500; ++iteration) {
        // Even iterations use keyboard and mouse, type 0, odd ones the pad; the base text and the
        // file name are picked by the same number.
        const uint32_t type = iteration % 2;
        std::string bytes = bases[type];
        // One to eight edits, each a byte replaced, a byte inserted, up to 15 bytes erased, or a
        // span of up to 39 bytes from elsewhere copied in.
        const int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = bytes.empty() ? 0 : rng() % bytes.size();
            const char c = rng() % 2 ? specials[rng() % sizeof(specials)] : (char)rng();
            switch (rng() % 4) {
            case 0:
                if (!bytes.empty()) bytes[at] = c;
                break;
            case 1: bytes.insert(bytes.begin() + (long)at, c); break;
            case 2: bytes.erase(at, rng() % 16); break;
            default: bytes.insert(at, bytes.substr(rng() % bytes.size(), rng() % 40)); break;
            }
        }
        const char* name = type == kControlDeviceKeyMouse ? "KeyMouse" : "Logitech Dual Action";
        testsupport::WriteFileText(folder + "/" + name + ".cfg", bytes);
        // The keyboard-and-mouse config has empty names and still finds KeyMouse.cfg; the pad
        // config carries the pad's name, which gives its file.
        ControlDeviceConfig config(type, fString(type ? name : ""), fString(type ? name : ""));
        // ReadFile must accept any content; what is checked is what it keeps.
        ASSERT_TRUE(config.ReadFile(tables));
        // Every kept entry needs a nonzero code, a context from 1 up to below
        // kControlContextCount, a slot with an action on this device, and a code whose text parses
        // back to the same code.
        for (uint32_t i = 0; i < config.GetEntryCount(); ++i) {
            const ControlBindingEntry& e = config.GetEntry(i);
            ASSERT_NE(e.code, 0u);
            ASSERT_GE(e.context, 1);
            ASSERT_LT(e.context, (int32_t)kControlContextCount);
            ASSERT_NE(tables.GetAction(type, (uint32_t)e.context, e.kind, e.index), (uint32_t)kActionUndefined);
            fInputCode parsed = 0;
            ASSERT_TRUE(ParseCodeText(type, GetCodeText(e.code).CStr(), &parsed));
            ASSERT_EQ(parsed, e.code);
        }
        // The key and value parser straight on the mutated bytes.
        ControlBindingEntry entry;
        // The raw bytes go to the key and value parser too, the key from the start and the value
        // from the middle, and the call must return whatever they hold.
        ParseBindingLine(type, bytes.c_str(), bytes.c_str() + bytes.size() / 2, tables, &entry);
    }
    // Only the folder made by mkdtemp is removed here.
    if (inMemory) std::filesystem::remove_all(shm);
}

}  // namespace
