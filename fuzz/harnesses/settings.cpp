// The settings file: the input is the file. Its table is sorted by key
// without regard to case; after one change, saving and reading it again
// gives the same pairs (those with empty values are not written). A key the
// file repeats stays repeated, and which copy a lookup finds is open, so
// pairs are compared as sets.
#include <strings.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FuzzHarness.h"
#include "FuzzServices.h"
#include "services/settings/SettingsFile.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Table(const SettingsFile& file, bool nonEmptyOnly) {
    Pairs pairs;
    for (uint32_t i = 0; i < file.GetCount(); ++i) {
        const SettingsPair& p = file.GetPair(i);
        // What saving writes: pairs with a value, keys up to a first NUL
        // byte (a key that starts with one is not written).
        if (!nonEmptyOnly || (p.value.Length() > 0 && p.key.CStr()[0] != '\0'))
            pairs.emplace_back(p.key.CStr(), p.value.CStr());
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

FE_FUZZ_HARNESS(settings) {
    const std::string path = fuzz::StartupFolder() + "/fuzz.txt";
    if (!fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the input");
    SettingsFile* file = SettingsFile::Open("fuzz.txt");
    if (!file) return 0;  // out of memory
    for (uint32_t i = 1; i < file->GetCount(); ++i)
        if (strcasecmp(file->GetPair(i - 1).key.CStr(), file->GetPair(i).key.CStr()) > 0)
            fuzz::Fail("the table is not sorted");
    int32_t number = 0;
    float real = 0;
    fString value;
    file->GetInt("InvertY", number);
    file->GetFloat("DeadZone", real);
    file->Get("GameUUID", value);
    if (!file->Set("FuzzChanged", "1\\\r\n\x7f\x80 ") || !file->Save()) {
        delete file;
        return 0;  // out of memory, or the folder refused the write
    }
    const Pairs written = Table(*file, true);
    delete file;
    SettingsFile* again = SettingsFile::Open("fuzz.txt");
    if (!again) return 0;
    const Pairs read = Table(*again, false);
    delete again;
    if (read != written) fuzz::Fail("the saved table reads back differently");
    return 0;
}
