// Control files: the input's first byte picks the device (low bit clear:
// the keyboard and mouse, "KeyMouse.cfg"; set: a known pad, its cleaned
// name and ".cfg"), the rest is the file, read into the device's control
// configuration. Every entry read names a slot of the device; writing the
// configuration and reading the file again gives the same entries.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "FuzzServices.h"
#include "input/ControlBindingList.h"
#include "input/ControlDeviceConfig.h"
#include "input/ControlSlotTables.h"
#include "input/ControlVocabulary.h"
#include "input/DefaultMappings.h"

namespace {

std::vector<ControlBindingEntry> Entries(const ControlDeviceConfig& config) {
    std::vector<ControlBindingEntry> out;
    for (uint32_t i = 0; i < config.GetEntryCount(); ++i) out.push_back(config.GetEntry(i));
    std::sort(out.begin(), out.end(), [](const ControlBindingEntry& a, const ControlBindingEntry& b) {
        if (a.context != b.context) return a.context < b.context;
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.index != b.index) return a.index < b.index;
        return a.code < b.code;
    });
    return out;
}

}  // namespace

FE_FUZZ_HARNESS(control) {
    if (size < 1) return 0;
    const std::string& folder = fuzz::StartupFolder();
    static const ControlSlotTables tables;
    const uint32_t type = (data[0] & 1) ? kControlDevicePad : kControlDeviceKeyMouse;
    fString device;
    if (type == kControlDevicePad) {
        device = GetKnownPadName(6);
        CleanDeviceName(device);
    }
    ControlDeviceConfig config(type, device, fString("Fuzz Product"));
    fString name;
    if (!config.GetFileName(name)) fuzz::Fail("no control file name");
    if (!fuzz::WriteFile(folder + "/" + name.CStr(), data + 1, size - 1)) fuzz::Fail("cannot write the input");
    if (!config.ReadFile(tables)) return 0;
    for (uint32_t i = 0; i < config.GetEntryCount(); ++i) {
        const ControlBindingEntry& e = config.GetEntry(i);
        if (e.context < 0 || uint32_t(e.context) >= kControlContextCount || e.kind > kControlSlotAxis ||
            e.index >= kMappedButtonCount || e.code == 0)
            fuzz::Fail("an entry names no slot");
        if (tables.GetAction(type, uint32_t(e.context), e.kind, e.index) == kActionUndefined)
            fuzz::Fail("an entry's slot has no action");
    }
    config.WriteFile(tables);
    ControlDeviceConfig again(type, device, fString("Fuzz Product"));
    if (!again.ReadFile(tables)) fuzz::Fail("the written file cannot be read");
    if (Entries(again) != Entries(config)) fuzz::Fail("the written file reads back differently");
    return 0;
}
