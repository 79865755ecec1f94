// Loading the control configurations, and pad names for control files.
#include "input/ControlBindingList.h"

#include <cstring>
#include <new>

#include "input/ControlSlotTables.h"
#include "input/fInputDevice.h"
#include "input/fInputSystem.h"

namespace {

// Control bytes are those below 0x20 and DEL; trimming also drops the space.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool IsTrimmed(unsigned char c) { return IsControl(c) || c == ' '; }

}  // namespace

// The list owns every configuration it holds.
ControlBindingList::~ControlBindingList() {
    for (ControlDeviceConfig* config : m_configs) delete config;
}

// New configurations gather in a local array first, so pads that share a name get one
// configuration between them. Each is read or created as soon as it is stored, and any the list
// cannot take is deleted.
void ControlBindingList::Load() {
    const ControlSlotTables tables;
    fShortArray<ControlDeviceConfig*> made;
    auto make = [&](uint32_t type, const fString& name) {
        ControlDeviceConfig* config = new (std::nothrow) ControlDeviceConfig(type, name, name);
        if (!config) return;
        if (!made.PushBack(config)) {
            delete config;
            return;
        }
        config->LoadOrCreate(tables);
    };
    if (!Find(kControlDeviceKeyMouse, nullptr)) make(kControlDeviceKeyMouse, fString());
    for (uint32_t pad = 0; pad < kMaxPads; ++pad) {
        const fString name = GetPadDeviceName(pad);
        if (name.IsEmpty() || Find(kControlDevicePad, name.CStr())) continue;
        bool seen = false;
        for (const ControlDeviceConfig* config : made)
            seen = seen || (config->GetType() == kControlDevicePad && config->GetDeviceName() == name);
        if (!seen) make(kControlDevicePad, name);
    }
    for (ControlDeviceConfig* config : made)
        if (!m_configs.PushBack(config)) delete config;
}

ControlDeviceConfig* ControlBindingList::Find(uint32_t type, const char* name) const {
    for (ControlDeviceConfig* config : m_configs) {
        if (config->GetType() != type) continue;
        if (type != kControlDevicePad) return config;
        // For pads, a null name never matches; other types ignore the name and return their first
        // configuration.
        if (name && std::strcmp(config->GetDeviceName().CStr(), name) == 0) return config;
    }
    return nullptr;
}

fString TrimControlAndSpace(const char* text) {
    if (!text) return fString();
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = begin + std::strlen(text);
    while (begin < end && IsTrimmed(*begin)) ++begin;
    while (end > begin && IsTrimmed(end[-1])) --end;
    // For example, "\t Pad 1 \n" becomes "Pad 1", and an all-blank text becomes empty.
    return fString::FromBuffer(reinterpret_cast<const char*>(begin), static_cast<uint32_t>(end - begin));
}

void CleanDeviceName(fString& name) {
    const uint32_t n = name.Length();
    for (uint32_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A zero byte counts as a control character, so strchr never searches for the terminator;
        // the length stays the same, with "A/B" becoming "A B".
        if (IsControl(c) || std::strchr("/\\<>|", c)) *name.GetWritablePtr(i) = ' ';
    }
}

fString GetPadDeviceName(uint32_t pad) {
    fInputSystem* system = fInputSystem::Get();
    // A pad outside 0..3 or a missing input system gives an empty name without a lookup; devices
    // are found by instance pad + 1.
    fInputDevice* device = system && pad < ControlBindingList::kMaxPads ? system->FindDevice(pad + 1, 0) : nullptr;
    if (!device) return fString();
    fString name = TrimControlAndSpace(device->GetName());
    CleanDeviceName(name);
    return name;
}
