// Player options, the game id and the graphics quality level.
#include "services/options/Options.h"

#include <cstring>

#include "core/debug/fReport.h"
#include "core/str/fTextUtil.h"
#include "platform/sys/Uuid.h"
#include "services/language/Language.h"
#include "services/options/GraphicsQualityLevels.h"
#include "services/options/MouseScaleFactors.h"
#include "services/settings/SettingsFile.h"
#include "services/settings/SettingsFileStream.h"

namespace {

// Load, EnsureGameUUID and ApplyGraphicalQuality each open the settings by this name.
const char kOptionsFile[] = "options.txt";
const char kGameUUIDKey[] = "GameUUID";
const char kGraphicalQualityKey[] = "GraphicalQuality";

// Options::Get returns whatever SetGlobal last stored here. The constructor does not register
// itself.
Options* g_options = nullptr;

// Decides how ReadAll converts a row's stored value and which of the row's member pointers it
// writes.
enum class OptionKind : uint8_t {
    Flag,   // unsigned; non-zero gives 1
    Byte,   // unsigned, low 8 bits
    Float,  // Options::GetFloat
    Text,
};

// A default of kLanguageDefault stands for the language list's subtitle flag.
constexpr float kLanguageDefault = -1.0f;

// Exactly one of the three member pointers is non-null: the one that matches kind. ReadAll
// dereferences only that one.
struct OptionRow {
    const char* key;
    OptionKind  kind;
    float       defaultValue;
    uint8_t Options::*byteField;
    float Options::*floatField;
    fString Options::*textField;
};

// In the order the keys are read.
const OptionRow kRows[] = {
    {"InvertY", OptionKind::Flag, 1, &Options::InvertY, nullptr, nullptr},
    {"EnableL1Rotate", OptionKind::Flag, 0, &Options::EnableL1Rotate, nullptr, nullptr},
    {"DisplayMovieSubtitles", OptionKind::Flag, kLanguageDefault, &Options::DisplayMovieSubtitles, nullptr, nullptr},
    {"EnableControllerRumble", OptionKind::Flag, 1, &Options::EnableControllerRumble, nullptr, nullptr},
    {"EnableTutorials", OptionKind::Flag, 1, &Options::EnableTutorials, nullptr, nullptr},
    {"GUIColour", OptionKind::Byte, 7, &Options::GUIColour, nullptr, nullptr},
    {"DeadZone", OptionKind::Float, 0.1999f, nullptr, &Options::DeadZone, nullptr},
    {"SFXVolume", OptionKind::Float, 1.8f, nullptr, &Options::SFXVolume, nullptr},
    {"MusicVolume", OptionKind::Float, 1.8f, nullptr, &Options::MusicVolume, nullptr},
    {"AutosaveEnabled", OptionKind::Flag, 0, &Options::AutosaveEnabled, nullptr, nullptr},
    {"PauseOnFocusLost", OptionKind::Flag, 1, &Options::PauseOnFocusLost, nullptr, nullptr},
    {"MouseSensitivity", OptionKind::Float, 1.0f, nullptr, &Options::MouseSensitivity, nullptr},
    {kGameUUIDKey, OptionKind::Text, 0, nullptr, nullptr, &Options::GameUUID},
    {"WebServiceHost", OptionKind::Text, 0, nullptr, nullptr, &Options::WebServiceHost},
};

// -1.0 is exact in float, so the equality test is reliable. Any other default is truncated to a
// byte, e.g. 7 for GUIColour and 1 for InvertY.
uint8_t DefaultByte(const OptionRow& row) {
    return row.defaultValue == kLanguageDefault ? Language::GetDefaultSubtitles() : (uint8_t)row.defaultValue;
}

// These two keys hold integer steps rather than floats, so GetFloat reads them with GetInt.
bool IsVolumeKey(const char* key) { return strcmp(key, "SFXVolume") == 0 || strcmp(key, "MusicVolume") == 0; }

}  // namespace

// Fills every field with its default, so an Options is usable before Load. DisplayMovieSubtitles
// takes the language list's flag as it stands at construction.
Options::Options() { ReadAll(nullptr); }

Options* Options::Get() { return g_options; }
void Options::SetGlobal(Options* options) { g_options = options; }

float Options::VolumeFromStep(int32_t step) {
    // The product of a 32-bit integer and a float is exact in long double,
    // so converting it rounds to single precision once, as a single-precision
    // multiply would; the square is then formed and rounded in float.
    const float scaled = (float)((long double)step * (long double)0.1f);
    // Example: step 10 gives 10 x 0.1f, which rounds to 1.0f, so the result is 1.0. Step 0 gives
    // 0.
    return scaled * scaled;
}

void Options::GetFloat(const SettingsFile* settings, const char* key, float defaultValue, float& out) {
    // out holds the default before any lookup. The volumes' default of 1.8 is used as the volume
    // itself, not as a step to square.
    out = defaultValue;
    if (!settings) return;
    if (IsVolumeKey(key)) {
        int32_t step;
        if (settings->GetInt(key, step)) out = VolumeFromStep(step);
    } else {
        settings->GetFloat(key, out);
    }
}

// Every field from the settings, or its default where the settings lack the
// key (all defaults without settings).
void Options::ReadAll(const SettingsFile* settings) {
    // The order of kRows fixes the order in which keys are looked up.
    for (const OptionRow& row : kRows) {
        switch (row.kind) {
        case OptionKind::Flag:
        case OptionKind::Byte: {
            uint32_t value;
            // Example: a stored 5 gives 1 for a Flag row. A Byte row keeps the low 8 bits, so 300
            // gives 44.
            if (settings && settings->GetUInt(row.key, value))
                this->*row.byteField = row.kind == OptionKind::Flag ? (value != 0) : (uint8_t)value;
            else
                this->*row.byteField = DefaultByte(row);
            break;
        }
        case OptionKind::Float:
            GetFloat(settings, row.key, row.defaultValue, this->*row.floatField);
            break;
        case OptionKind::Text: {
            fString value;
            // An absent key gives the empty string, not the row's default.
            this->*row.textField = settings && settings->Get(row.key, value) ? value : fString();
            break;
        }
        }
    }
}

void Options::Load() {
    SettingsFileStream::RemoveStrayTemps(kOptionsFile);
    SettingsFile* settings = SettingsFile::Open(kOptionsFile);
    // A file that is there but cannot be read keeps its content: the
    // defaults are used for this run and nothing is written back to it.
    if (settings && settings->IsReadFailed())
        ReportMessage(kReportError, nullptr,
                      TempFormat("%s could not be read; it is left as it is and the defaults are used%s",
                                 settings->GetFileName().CStr(),
                                 settings->IsTooLarge() ? " (it is larger than 4 MiB, more than options take)" : ""),
                      "Options", 0, __FILE__, __LINE__, "Options::Load");
    // A failed read is passed on as no settings, so every field takes its default. A null from
    // Open has the same result.
    ReadAll(settings && !settings->IsReadFailed() ? settings : nullptr);
    // Deleted before EnsureGameUUID, which opens the file again itself when it writes the id.
    delete settings;
    EnsureGameUUID();
}

void Options::EnsureGameUUID() {
    // A stored id is kept whatever its form; only an empty one is replaced.
    if (GameUUID.IsEmpty()) {
        fString id = GenerateGameUUID();
        // When generation fails, the id stays empty and nothing is written, so the next Load tries
        // again.
        if (!id.IsEmpty()) {
            GameUUID = id;
            // If the file cannot be opened, the new id lives only in memory for this run, and a
            // later Load makes another.
            if (SettingsFile* settings = SettingsFile::Open(kOptionsFile)) {
                settings->Set(kGameUUIDKey, id.CStr());
                settings->Save();
                delete settings;
            }
        }
    }
    // Runs whether or not an id was made, so the mouse factors follow MouseSensitivity after every
    // Load.
    MouseScaleFactors& mouse = GetMouseScaleFactors();
    mouse.horizontal = MouseSensitivity;
    mouse.vertical = MouseSensitivity;
}

void Options::ApplyGraphicalQuality(GraphicsQualityLevels& quality) {
    // With the default levels, requested -1 differs from current 0, so a first call on fresh
    // levels proceeds.
    if (quality.requested == quality.current) return;
    SettingsFile* settings = SettingsFile::Open(kOptionsFile);
    int32_t stored = 0;
    const bool present = settings && settings->GetInt(kGraphicalQualityKey, stored);
    // A stored level overrides the level passed in.
    if (present) quality.requested = stored;
    // Example: a stored 7 with the range 0 to 3 is clamped to 3 and becomes current. 3 is written
    // back because 7 differs from it.
    if (quality.requested < quality.lowest) quality.requested = quality.lowest;
    if (quality.requested > quality.highest) quality.requested = quality.highest;
    quality.current = quality.requested;
    // Without a file nothing is saved, but the clamped level still becomes current.
    if (settings && (!present || stored != quality.requested)) {
        settings->SetInt(kGraphicalQualityKey, quality.requested);
        settings->Save();
    }
    delete settings;
}

fString GenerateGameUUID() {
    uint8_t bytes[16];
    // On failure the caller gets an empty string, which EnsureGameUUID treats as no id.
    if (!plat::CreateUuid(bytes)) {
        ReportMessage(kReportError, nullptr, "Could not make a game id: the system's random source failed", "Options",
                      0, __FILE__, __LINE__, "GenerateGameUUID");
        return fString();
    }
    static const char kHex[] = "0123456789abcdef";
    char text[33];
    // Each byte gives two characters, high nibble first: 0x3c becomes "3c".
    for (uint32_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    // The terminator follows the 32 characters; text has room for exactly 33.
    text[32] = 0;
    return fString(text);
}
