/*
 * Manages a listener's combination bindings, each allocated once and linked into both the
 * listener's list and the input system's. AddBinding and RemoveAllBindings unregister the listener
 * before changing its list. AddBinding registers it again afterwards if it is still enabled and
 * has bindings.
 */
#include "input/fInputListener.h"

#include <new>

#include "input/fInputSystem.h"

fInputBinding::fInputBinding(const fInputKeyCombo& combo_) : combo(combo_), systemLink(this), listenerLink(this) {
    // Unused code slots are 0, which gives selector 0 and the plain button threshold 0.5.
    for (uint32_t i = 0; i < 4; ++i) thresholds[i] = fInputPressThreshold(combo.codes[i]);
}

fInputListener::fInputListener() = default;

fInputListener::~fInputListener() { RemoveAllBindings(); }

bool fInputListener::HasBinding(const fInputKeyCombo& combo) const {
    for (fListNode* n = m_bindings.Begin(); !fSentinelList::IsEnd(n); n = n->next)
        if (n->Owner<fInputBinding>()->combo == combo) return true;
    return false;
}

uint32_t fInputListener::GetBindingCount() const { return static_cast<uint32_t>(m_bindings.Count()); }

void fInputListener::AddBinding(const fInputKeyCombo& combo) {
    // Duplicates are found by ordered comparison, so the same keys in another order make a second
    // binding.
    if (HasBinding(combo)) return;
    if (m_registered) m_system->UnregisterListener(this);
    // Making a binding is the input layer's one allocation; without memory
    // the combination is not bound and the listener stays as it was.
    auto* binding = new (std::nothrow) fInputBinding(combo);
    if (binding) m_bindings.Append(&binding->listenerLink);
    // Runs even when the allocation failed, so a listener that already had bindings is registered
    // again.
    if (m_enabled && !m_bindings.IsEmpty()) {
        if (fInputSystem* system = fInputSystem::Get()) system->RegisterListener(this);
    }
}

void fInputListener::RemoveAllBindings() {
    if (m_registered) m_system->UnregisterListener(this);
    while (fListNode* n = m_bindings.PopFront()) {
        auto* binding = n->Owner<fInputBinding>();
        // Detaches the binding from the system's list before deleting it, so that list keeps no
        // node pointing at freed memory.
        binding->systemLink.Unlink();
        delete binding;
    }
}
