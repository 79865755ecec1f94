// The persistent-settings and named-preference file: the input is the
// values file of the application's settings key. The persistent settings
// and a few named preferences are read from it; then one value is written
// (which rewrites the file from what it held) and must read back, and the
// others must read as they did.
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzHarness.h"
#include "core/win/fWin32Utils.h"
#include "game/app/PersistentSettings.h"

namespace {

const char* const kNames[] = {"Brisvell:ControlMethod", "Brisvell:SlowMotion", "Brisvell:DPadPosition"};
const char* const kPreferences[] = {"tutorial", "a=b", "50%", "line\nbreak", ""};

// The values file of the settings key: written once under the scratch
// settings home, then found there.
const std::string& ValuesFile() {
    static std::string path;
    if (!path.empty()) return path;
    fuzz::QuietReports();
    const std::string home = fuzz::ScratchDir() + "/prefs";
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    if (RegistryWriteDword("fuzz", 0) != 0) fuzz::Fail("cannot write a settings value");
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.path().extension() == ".values") path = e.path().string();
    if (path.empty()) fuzz::Fail("no values file was written");
    return path;
}

}  // namespace

FE_FUZZ_HARNESS(prefs) {
    const std::string& file = ValuesFile();
    if (!fuzz::WriteFile(file, data, size)) fuzz::Fail("cannot write the input");
    std::string names[8];
    uint32_t before[8] = {}, after = 0;
    bool present[8] = {};
    size_t count = 0;
    for (const char* n : kNames) names[count++] = n;
    for (const char* p : kPreferences) names[count++] = EscapePreferenceName(p);
    for (size_t i = 0; i < count; ++i) present[i] = RegistryReadDword(names[i].c_str(), &before[i]);
    const uint32_t written = 0xC0FFEE00u ^ static_cast<uint32_t>(size);
    if (RegistryWriteDword(names[0].c_str(), written) != 0) return 0;  // the folder refused the write
    if (!RegistryReadDword(names[0].c_str(), &after) || after != written) fuzz::Fail("a written value reads back differently");
    for (size_t i = 1; i < count; ++i) {
        uint32_t now = 0;
        const bool has = RegistryReadDword(names[i].c_str(), &now);
        if (has != present[i] || (has && now != before[i])) fuzz::Fail("a write changed another value");
    }
    return 0;
}
