/*
 * Implements the shared input system that a device-reading subclass completes through Poll,
 * GetValue, GetActiveCodes and TakeTypedText. Update first clears each registered binding's
 * per-frame press count and down time, then calls Poll, which runs EvaluateBindings at each device
 * event. Each evaluation moves bindings between the four down and four up lists and rebuilds
 * m_downCodeBits, which IsSuppressed reads. After polling, Update adds the rest of the frame to
 * held bindings, then feeds the key, code, character and change listeners in a fixed order.
 * Contacts and window mouse records are buffered here between frames.
 */
#include "input/fInputSystem.h"

#include <initializer_list>

#include "core/mem/fMemory.h"

namespace {

fInputSystem* g_inputSystem = nullptr;

// A threshold of 0 or more needs the value at or above it, and a negative one needs it at or
// below. For example, threshold -0.5 is met by -0.7 but not by -0.3.
bool IsSatisfied(float value, float threshold) { return threshold >= 0.0f ? value >= threshold : value <= threshold; }

bool EndsContact(uint32_t phase) { return phase == 2 || phase == 3; }

// Several codes can share one of the 64 bits, so a set bit only means a code may be present. A
// clear bit proves it is absent, which is why IsSuppressed still runs real containment tests after
// this check.
uint64_t CodeBit(fInputCode code) { return uint64_t(1) << ((code * 0x9E3779B1u) >> 26); }

template <typename T, typename Visit>
void ForEach(const fSentinelList& list, Visit visit) {
    for (fListNode* n = list.Begin(); !fSentinelList::IsEnd(n);) {
        // The next node is read before the visit because the visit may unlink its node or move it
        // to another list.
        fListNode* next = n->next;  // the visit may move the node
        visit(n->Owner<T>());
        n = next;
    }
}

}  // namespace

fInputSystem* fInputSystem::Get() { return g_inputSystem; }

void fInputSystem::SetInstance(fInputSystem* system) { g_inputSystem = system; }

fInputSystem::fInputSystem() = default;

fInputSystem::~fInputSystem() {
    // Listeners are detached first so none is left pointing at this system once it is destroyed.
    RemoveAllListeners();
    MemFree(m_records);
    m_records = nullptr;
    // The singleton is cleared only if it points at this system, so destroying some other system
    // leaves the published one in place.
    if (g_inputSystem == this) g_inputSystem = nullptr;
}

fInputTextInput* fInputSystem::GetTextInput() { return nullptr; }

fInputDevice* fInputSystem::FindDevice(uint32_t, uint32_t) { return nullptr; }

// ---------------------------------------------------------------------------
// Bindings

bool fInputSystem::IsSuppressed(const fInputBinding* binding) const {
    const fInputKeyCombo& combo = binding->combo;
    uint64_t longer = 0;
    // These are the hashed codes of every held combination longer than this one. If any code of
    // this combo lacks its bit, no held longer combination can contain it.
    for (uint32_t length = combo.count + 1; length <= 4; ++length) longer |= m_downCodeBits[length - 1];
    for (uint32_t i = 0; i < combo.count; ++i)
        if (!(longer & CodeBit(combo.codes[i]))) return false;

    // The down lists of longer lengths are already filled during the current pass, because
    // EvaluateBindings works longest first. Holding Shift+A puts A's bit in the length-2 bits, so
    // the A binding's containment test succeeds.
    for (uint32_t length = combo.count + 1; length <= 4; ++length) {
        const fSentinelList& down = m_down[length - 1];
        for (fListNode* n = down.Begin(); !fSentinelList::IsEnd(n); n = n->next)
            if (combo.IsContainedIn(n->Owner<fInputBinding>()->combo)) return true;
    }
    return false;
}

bool fInputSystem::EvaluateBinding(fInputBinding* b, float step) {
    // A binding with no codes is never down and counts no presses.
    if (b->combo.count == 0) {
        b->down = false;
        b->heldTime = 0.0f;
        return false;
    }
    bool held = true;
    for (uint32_t i = 0; i < b->combo.count && held; ++i)
        held = IsSatisfied(GetValue(b->combo.codes[i]), b->thresholds[i]);
    // A held longer combination suppresses the shorter ones it contains
    // (Shift+A held: A is not).
    if (held && b->combo.count < 4) held = !IsSuppressed(b);

    if (!held) {
        // A binding that was down until this event also counts the step leading up to it as down
        // time.
        if (b->down) b->downTime += step;
        b->heldTime = 0.0f;
        b->down = false;
        return false;
    }
    if (b->down) {
        // Down through the step: it counts towards both times.
        b->heldTime += step;
        b->downTime += step;
    } else {
        ++b->pressesThisFrame;
        b->downTime = 0.0f;
        b->down = true;
    }
    return true;
}

void fInputSystem::EvaluateBindings(float step) {
    for (uint32_t i = 0; i < 4; ++i) {
        while (fListNode* n = m_down[i].PopFront()) m_up[i].Append(n);
        m_downCodeBits[i] = 0;
    }
    // Longest first, so a held longer combination is in its down list
    // before the shorter ones it contains are evaluated.
    for (uint32_t i = 4; i-- > 0;) {
        ForEach<fInputBinding>(m_up[i], [&](fInputBinding* b) {
            if (!EvaluateBinding(b, step)) return;
            // The binding moves to m_down[i] while m_up[i] is still being walked. It is on a
            // different list, so it is not visited twice.
            b->systemLink.Unlink();
            m_down[i].Append(&b->systemLink);
            for (uint32_t c = 0; c < b->combo.count; ++c) m_downCodeBits[i] |= CodeBit(b->combo.codes[c]);
        });
    }
}

// ---------------------------------------------------------------------------
// The frame

void fInputSystem::Update(float frameTime) {
    for (uint32_t i = 0; i < 4; ++i) {
        for (const fSentinelList* list : {&m_down[i], &m_up[i]})
            ForEach<fInputBinding>(*list, [](fInputBinding* b) {
                b->pressesThisFrame = 0;
                b->downTime = 0.0f;
            });
    }

    const float remainder = Poll(frameTime);
    MergeContacts();

    for (uint32_t i = 0; i < 4; ++i) {
        for (const fSentinelList* list : {&m_down[i], &m_up[i]})
            ForEach<fInputBinding>(*list, [remainder](fInputBinding* b) {
                if (!b->down) return;
                // Example: a key pressed at an event 0.004 s into a 0.016 s frame is counted as a
                // press with both times 0. This remainder of 0.012 then makes heldTime and
                // downTime 0.012 each.
                b->heldTime += remainder;
                b->downTime += remainder;
            });
    }

    // Key listeners are summed only after the remainder is added, so their times cover the whole
    // frame.
    UpdateCodeListeners();
    UpdateListeners();
    UpdateCharListeners();
    UpdateChangeListeners();
}

void fInputSystem::MergeContacts() {
    uint32_t kept = 0;
    // Contacts whose stored phase ended are dropped before the new records are applied. A contact
    // first seen through an ending record therefore stays in the list for exactly one merge.
    for (uint32_t i = 0; i < m_contactCount; ++i)
        if (!EndsContact(m_contacts[i].words[1])) m_contacts[kept++] = m_contacts[i];
    m_contactCount = kept;

    for (uint32_t r = 0; r < m_newContactCount; ++r) {
        const fInputContact& record = m_newContacts[r];
        uint32_t match = 0;
        while (match < m_contactCount && m_contacts[match].words[0] != record.words[0]) ++match;
        if (match == m_contactCount) {
            // Once 16 contacts are tracked, records for new identifiers are dropped.
            if (m_contactCount < kMaxContacts) m_contacts[m_contactCount++] = record;
        } else if (EndsContact(record.words[1])) {
            // The remaining contacts shift down, so the list keeps its arrival order.
            for (uint32_t i = match + 1; i < m_contactCount; ++i) m_contacts[i - 1] = m_contacts[i];
            --m_contactCount;
        } else {
            m_contacts[match] = record;
        }
    }
    m_newContactCount = 0;
}

bool fInputSystem::AddContactRecord(const fInputContact& record) {
    // The buffer holds 4096 / 32 = 128 records. Further records are refused until MergeContacts
    // empties it.
    if (m_newContactCount == kMaxNewContacts) return false;
    m_newContacts[m_newContactCount++] = record;
    return true;
}

void fInputSystem::UpdateCodeListeners() {
    ForEach<fInputCodeListener>(m_codeListeners, [this](fInputCodeListener* l) {
        float value = l->m_count ? GetValue(l->m_codes[0]) : 0.0f;
        for (uint32_t i = 1; i < l->m_count; ++i) {
            const float v = GetValue(l->m_codes[i]);
            // The code with the largest magnitude wins, keeping its sign, and an earlier code wins
            // a tie. Values -0.8 and 0.5 give -0.8, and a listener with no codes reads 0.
            if ((v < 0.0f ? -v : v) > (value < 0.0f ? -value : value)) value = v;
        }
        l->m_value = value;
    });
}

void fInputSystem::UpdateListeners() {
    ForEach<fInputListener>(m_listeners, [](fInputListener* l) {
        l->m_heldTime = l->m_downTime = 0.0f;
        l->m_pressesThisFrame = 0;
        l->m_down = false;
        ForEach<fInputBinding>(l->m_bindings, [l](fInputBinding* b) {
            l->m_pressesThisFrame += b->pressesThisFrame;
            l->m_totalPresses += b->pressesThisFrame;
            // A listener is down if any of its bindings is down. Its times are the maxima over its
            // bindings, not sums.
            l->m_down = l->m_down || b->down;
            if (b->heldTime > l->m_heldTime) l->m_heldTime = b->heldTime;
            if (b->downTime > l->m_downTime) l->m_downTime = b->downTime;
        });
    });
}

void fInputSystem::UpdateCharListeners() {
    const uint32_t* text = TakeTypedText();
    if (!text) return;
    // Each character reaches every character listener before the next character is sent, so every
    // listener sees the text in order.
    for (; *text; ++text)
        ForEach<fInputCharListener>(m_charListeners, [text](fInputCharListener* l) { l->PutChar(*text); });
}

void fInputSystem::UpdateChangeListeners() {
    if (m_changeListeners.IsEmpty()) return;
    fInputCode codes[fInputChangeListener::kMaxPairs];
    float values[fInputChangeListener::kMaxPairs];
    uint32_t count = GetActiveCodes(codes, values, fInputChangeListener::kMaxPairs);
    // The count is clamped in case the subclass reports more pairs than it was allowed to fill.
    if (count > fInputChangeListener::kMaxPairs) count = fInputChangeListener::kMaxPairs;
    ForEach<fInputChangeListener>(m_changeListeners, [&](fInputChangeListener* l) {
        for (uint32_t i = 0; i < count; ++i) l->m_pairs[i] = fInputCodeValue{codes[i], values[i]};
        l->m_count = count;
    });
}

// ---------------------------------------------------------------------------
// Registration

void fInputSystem::RegisterListener(fInputListener* listener) {
    if (!listener || listener->m_registered) return;
    m_listeners.Append(&listener->m_link);
    listener->m_system = this;
    listener->m_registered = true;
    // A combination held already is down at once; the press it counts in
    // its binding is cleared before the next update sums the listener.
    bool down = false;
    ForEach<fInputBinding>(listener->m_bindings, [&](fInputBinding* b) {
        // A combination with no codes goes into list 0, where EvaluateBinding keeps it up.
        // Suppression here sees the down lists as the last EvaluateBindings left them, and the
        // binding stays in its up list until the next evaluation moves it.
        m_up[b->combo.count ? b->combo.count - 1 : 0].Append(&b->systemLink);
        EvaluateBinding(b, 0.0f);
        down = down || b->down;
    });
    listener->m_down = down;
}

void fInputSystem::UnregisterListener(fInputListener* listener) {
    // A listener registered with another system is left alone, so its links in that system's lists
    // stay intact.
    if (!listener || !listener->m_registered || listener->m_system != this) return;
    listener->m_link.Unlink();
    ForEach<fInputBinding>(listener->m_bindings, [](fInputBinding* b) { b->systemLink.Unlink(); });
    listener->m_system = nullptr;
    listener->m_registered = false;
    // The per-frame results are cleared but m_totalPresses is kept.
    listener->m_heldTime = listener->m_downTime = 0.0f;
    listener->m_pressesThisFrame = 0;
    listener->m_down = false;
}

void fInputSystem::RegisterCodeListener(fInputCodeListener* listener) {
    if (!listener || listener->m_registered) return;
    m_codeListeners.Append(&listener->m_link);
    listener->m_system = this;
    listener->m_registered = true;
}

void fInputSystem::UnregisterCodeListener(fInputCodeListener* listener) {
    if (!listener || !listener->m_registered || listener->m_system != this) return;
    listener->m_link.Unlink();
    listener->m_system = nullptr;
    listener->m_registered = false;
    listener->m_value = 0.0f;
}

void fInputSystem::RegisterCharListener(fInputCharListener* listener) {
    // For character and change listeners, a non-null m_system is the only registration flag.
    if (!listener || listener->m_system) return;
    m_charListeners.Append(&listener->m_link);
    listener->m_system = this;
}

void fInputSystem::UnregisterCharListener(fInputCharListener* listener) {
    if (!listener || listener->m_system != this) return;
    listener->m_link.Unlink();
    listener->m_system = nullptr;
}

void fInputSystem::RegisterChangeListener(fInputChangeListener* listener) {
    if (!listener || listener->m_system) return;
    m_changeListeners.Append(&listener->m_link);
    listener->m_system = this;
}

void fInputSystem::UnregisterChangeListener(fInputChangeListener* listener) {
    if (!listener || listener->m_system != this) return;
    listener->m_link.Unlink();
    listener->m_system = nullptr;
}

void fInputSystem::RemoveAllListeners() {
    while (fListNode* n = m_listeners.First()) n->Owner<fInputListener>()->RemoveAllBindings();
    while (fListNode* n = m_codeListeners.First()) {
        auto* listener = n->Owner<fInputCodeListener>();
        listener->m_count = 0;
        UnregisterCodeListener(listener);
    }
    while (fListNode* n = m_charListeners.First()) UnregisterCharListener(n->Owner<fInputCharListener>());
    while (fListNode* n = m_changeListeners.First()) UnregisterChangeListener(n->Owner<fInputChangeListener>());
}

// ---------------------------------------------------------------------------
// Mouse records

bool fInputSystem::ReserveMouseRecords(uint32_t capacity) {
    // The buffer never shrinks. A request at or below the current capacity succeeds without
    // allocating.
    if (capacity <= m_recordCapacity) return true;
    // This guard keeps capacity times the 20-byte record size within 32 bits.
    if (capacity > 0xFFFFFFFFu / sizeof(fInputMouseRecord)) return false;
    const uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(fInputMouseRecord));
    void* grown = m_records ? MemRealloc(m_records, 16, bytes, 0) : MemAllocAligned(16, bytes, 0);
    if (!grown) return false;
    m_records = static_cast<fInputMouseRecord*>(grown);
    m_recordCapacity = capacity;
    return true;
}

void fInputSystem::QueueMouseRecord(uint32_t message, uint32_t wParam, int32_t x, int32_t y, float wheel) {
    m_latestRecord = fInputMouseRecord{message, wParam, x, y, wheel};
    // Consecutive moves collapse into one record holding the newest position. A move after a
    // button record is appended.
    if (m_recordCount > 0 && message == kMouseMoveMessage && m_records[m_recordCount - 1].message == kMouseMoveMessage) {
        m_records[m_recordCount - 1] = m_latestRecord;
        return;
    }
    if (m_recordCount == m_recordCapacity) {
        // The capacity starts at 64 records and then grows by half each time: 64, 96, 144.
        const uint32_t capacity = m_recordCapacity ? m_recordCapacity + m_recordCapacity / 2 : 64;
        if (!ReserveMouseRecords(capacity)) return;
    }
    m_records[m_recordCount++] = m_latestRecord;
}
