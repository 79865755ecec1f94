/*
 * Binds a controller record's axis and button listeners to the codes a device configuration lists
 * for a control context. ControlDeviceConfig::VisitCodes passes each slot's codes to a
 * BindingVisitor, which either counts them or adds them. Before adding, it gives pad codes the
 * pad's instance bits, skips codes the slot's CodeSet already holds, and exchanges the layout
 * pairs when the current language asks for it. ApplyControlBindings runs this for each axis and
 * button slot; for a non-default context, a second pass binds the Default codes where the context
 * has none.
 */
#include "input/ControlBindingApply.h"

#include "input/CodeSet.h"
#include "input/ControlBindingList.h"
#include "input/ControlDeviceConfig.h"
#include "input/ControlVocabulary.h"
#include "input/ControllerBindings.h"
#include "input/InputCodeNames.h"
#include "services/language/Language.h"

namespace {

// Keys the alternative layout exchanges.
constexpr fInputCode kLayoutPairs[2][2] = {
    {fInputKeyCode(0x10), fInputKeyCode(0x1E)},  // Q and A
    {fInputKeyCode(0x11), fInputKeyCode(0x2C)},  // W and Z
};

// Each pair exchanges both ways; a code in no pair comes back as it was.
fInputCode ExchangeForLayout(fInputCode code) {
    for (const auto& pair : kLayoutPairs) {
        if (code == pair[0]) return pair[1];
        if (code == pair[1]) return pair[0];
    }
    return code;
}

// One code of a slot: counted, or bound with its key partner.
class BindingVisitor : public ControlCodeVisitor {
public:
    BindingVisitor(const ControlBindingTarget& target, bool alternativeLayout)
        : m_target(target), m_alternative(alternativeLayout) {}

    // A code the set already holds is neither added nor counted, but its key partner still is; the
    // set is checked with the unexchanged code. Pad 2's codes get the instance bits 3 << 20.
    void Visit(fInputCode code) override {
        if (m_target.countOnly) {
            ++count;
            return;
        }
        if (fInputCodeClass(code) == fInputCodeClass(kInputClassPad)) code |= GetPlayerInstanceBits(m_target.pad);
        if (!m_target.codeSet || m_target.codeSet->AddUnique(code)) {
            Add(m_alternative ? ExchangeForLayout(code) : code);
            ++count;
        }
        if (const fInputCode partner = GetKeyPartner(code)) {
            Add(partner);
            ++count;
        }
    }

    // This is summed over every code of one visit, partners included; each bind call makes a fresh
    // visitor, so the count covers one slot.
    uint32_t count = 0;

protected:
    virtual void Add(fInputCode code) = 0;
    ~BindingVisitor() = default;

private:
    const ControlBindingTarget& m_target;
    bool m_alternative;
};

class AxisCodeVisitor final : public BindingVisitor {
public:
    AxisCodeVisitor(const ControlBindingTarget& target, bool alternative, fInputCodeListener& listener)
        : BindingVisitor(target, alternative), m_listener(listener) {}

private:
    void Add(fInputCode code) override { m_listener.AddCode(code); }
    fInputCodeListener& m_listener;
};

class ButtonCodeVisitor final : public BindingVisitor {
public:
    ButtonCodeVisitor(const ControlBindingTarget& target, bool alternative, fInputListener& listener)
        : BindingVisitor(target, alternative), m_listener(listener) {}

private:
    void Add(fInputCode code) override { m_listener.AddBinding(fInputKeyCombo(code)); }
    fInputListener& m_listener;
};

// A pad's configuration is found by its cleaned device name; without a name, nothing is found and
// Visit returns 0.
ControlDeviceConfig* FindConfig(const ControlBindingTarget& target) {
    if (!target.isPad) return target.configs->Find(kControlDeviceKeyMouse, nullptr);
    const fString name = GetPadDeviceName(target.pad);
    if (name.IsEmpty()) return nullptr;
    return target.configs->Find(kControlDevicePad, name.CStr());
}

uint32_t Visit(const ControlBindingTarget& target, BindingVisitor& visitor, int32_t context, uint32_t kind,
               uint32_t index) {
    ControlDeviceConfig* config = FindConfig(target);
    if (!config) return 0;
    config->VisitCodes(visitor, context, kind, index);
    return visitor.count;
}

}  // namespace

bool UsesAlternativeKeyLayout() { return Language::GetCurrent().number == 1; }

uint32_t BindAxisFromConfig(const ControlBindingTarget& target, int32_t context, uint32_t index,
                            fInputCodeListener& listener) {
    AxisCodeVisitor visitor(target, UsesAlternativeKeyLayout(), listener);
    return Visit(target, visitor, context, kControlSlotAxis, index);
}

uint32_t BindButtonFromConfig(const ControlBindingTarget& target, int32_t context, uint32_t index,
                              fInputListener& listener) {
    ButtonCodeVisitor visitor(target, UsesAlternativeKeyLayout(), listener);
    return Visit(target, visitor, context, kControlSlotButton, index);
}

void ApplyControlBindings(ControllerBindings& bindings, int32_t context, bool isPad, uint32_t pad,
                          ControlBindingList& configs, CodeSet* codeSets) {
    // In the second pass, each slot is first only counted in the context; a count of 0 switches
    // the target to binding and visits the Default context instead.
    const uint32_t passes = context == kControlContextDefault ? 1 : 2;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const bool fallback = pass == 1;
        // One set serves all axes of a pass, so a code goes only to the first axis that lists it
        // in that pass.
        CodeSet axisSet;
        ControlBindingTarget target{&configs, isPad, pad, &axisSet, fallback};
        for (uint32_t k = 0; k < ControllerBindings::kAxisCount; ++k) {
            target.countOnly = fallback;
            if (BindAxisFromConfig(target, context, k, bindings.axes[k]) == 0 && fallback) {
                target.countOnly = false;
                BindAxisFromConfig(target, kControlContextDefault, k, bindings.axes[k]);
            }
        }
        for (uint32_t i = 0; i < kMappedButtonCount; ++i) {
            // Button sets are cleared in the first pass only, so the fallback pass still sees the
            // codes the context bound to that slot.
            if (!fallback) codeSets[i].Clear();
            ControlBindingTarget slot{&configs, isPad, pad, &codeSets[i], fallback};
            fInputListener& listener = bindings.slots[i].listener;
            if (BindButtonFromConfig(slot, context, i, listener) == 0 && fallback) {
                slot.countOnly = false;
                BindButtonFromConfig(slot, kControlContextDefault, i, listener);
            }
        }
    }
}
