// The input system: the one instance (a concrete system that reads the
// devices) is reached through a global pointer. Once per frame Update
// polls the devices, which dispatch their events in the order they happened
// and evaluate every registered binding at each one, so presses and held
// times are exact to the event inside the frame; then it sums the
// listeners, feeds the code, character and change listeners and merges the
// frame's contact records. It also keeps the window mouse records of the
// frame for the frame loop.
//
// Bindings live in twelve intrusive lists and move between the down and up
// lists of their length without allocating.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "input/fInputCode.h"
#include "input/fInputCodeListener.h"
#include "input/fInputListener.h"

class fInputDevice;
class fInputTextInput;

// One queued window mouse message.
struct fInputMouseRecord {
    uint32_t message;
    uint32_t wParam;
    int32_t  x;      // client position
    int32_t  y;
    float    wheel;  // wheel notches (mouse-wheel messages), else 0
};
static_assert(sizeof(fInputMouseRecord) == 20, "a mouse record is 20 bytes");

// One contact: word 0 its identifier, word 1 its phase (2 and 3 end it),
// the rest its data.
struct fInputContact {
    uint32_t words[8];
};

class fInputSystem {
public:
    static constexpr uint32_t kMaxContacts = 16;
    static constexpr uint32_t kNewContactBytes = 4096;
    static constexpr uint32_t kMaxNewContacts = kNewContactBytes / sizeof(fInputContact);
    static constexpr uint32_t kMouseMoveMessage = 512;

    // The input singleton; null when no input system runs.
    static fInputSystem* Get();
    // Publishes a system as the singleton (null withdraws it); a system
    // withdraws itself when it is destroyed.
    static void SetInstance(fInputSystem* system);

    fInputSystem();
    fInputSystem(const fInputSystem&) = delete;
    fInputSystem& operator=(const fInputSystem&) = delete;

    // The devices' side, in this order.
    virtual fInputTextInput* GetTextInput();  // null unless a keyboard takes text
    // Removes every listener's bindings and empties every code listener.
    virtual ~fInputSystem();
    // Reads the devices and runs EvaluateBindings at the frame's events
    // (once with step 0 when there are none); returns the part of the frame
    // after the last evaluation.
    virtual float Poll(float frameTime) = 0;
    // The value a code names; threshold bits are ignored.
    virtual float GetValue(fInputCode code) = 0;
    // Fills up to max (code, value) pairs of the values that are not near 0.
    virtual uint32_t GetActiveCodes(fInputCode* codes, float* values, uint32_t max) = 0;
    // The frame's typed character codes ending in a 0 code, and forgets
    // them; null when there are none.
    virtual const uint32_t* TakeTypedText() = 0;
    // The device of an instance and sub-index; null when there is none
    // (a system without devices has none).
    virtual fInputDevice* FindDevice(uint32_t instance, uint32_t subIndex);

    // The per-frame update, from the frame loop.
    void Update(float frameTime);

    // Whether the binding's combination is held, suppressed by a held
    // longer combination that contains it; updates the binding by step.
    bool EvaluateBinding(fInputBinding* binding, float step);
    // Evaluates every registered binding, longest combinations first.
    void EvaluateBindings(float step);
    void MergeContacts();
    void RemoveAllListeners();

    void RegisterListener(fInputListener* listener);
    void UnregisterListener(fInputListener* listener);
    void RegisterCodeListener(fInputCodeListener* listener);
    void UnregisterCodeListener(fInputCodeListener* listener);
    void RegisterCharListener(fInputCharListener* listener);
    void UnregisterCharListener(fInputCharListener* listener);
    void RegisterChangeListener(fInputChangeListener* listener);
    void UnregisterChangeListener(fInputChangeListener* listener);

    // Window mouse records: queued only while accepting (the frame loop
    // sets it every frame), taken by the frame loop after the update.
    void SetAcceptingMessages(bool accepting) { m_acceptingMouseRecords = accepting; }
    bool IsAcceptingMessages() const { return m_acceptingMouseRecords; }
    fInputMouseRecord* GetMessages() const { return m_records; }
    uint32_t GetMessageCount() const { return m_recordCount; }
    void ClearMessages() { m_recordCount = 0; }
    // The record becomes the latest and is appended, except that a mouse
    // move right after a queued mouse move replaces it. A record that finds
    // no memory is dropped (it is still the latest).
    void QueueMouseRecord(uint32_t message, uint32_t wParam, int32_t x, int32_t y, float wheel);
    const fInputMouseRecord& GetLatestMouseRecord() const { return m_latestRecord; }
    bool ReserveMouseRecords(uint32_t capacity);

    // Contacts: new records wait in a fixed buffer until the next merge;
    // false when it is full.
    bool AddContactRecord(const fInputContact& record);
    uint32_t GetContactCount() const { return m_contactCount; }
    const fInputContact& GetContact(uint32_t i) const { return m_contacts[i]; }
    uint32_t GetNewContactCount() const { return m_newContactCount; }

    // Whether the devices may drive pad vibration.
    bool IsVibrationAllowed() const { return m_vibrationAllowed; }
    void SetVibrationAllowed(bool allowed) { m_vibrationAllowed = allowed; }

private:
    void UpdateCodeListeners();
    void UpdateListeners();
    void UpdateCharListeners();
    void UpdateChangeListeners();
    bool IsSuppressed(const fInputBinding* binding) const;

    bool              m_acceptingMouseRecords = false;
    fInputMouseRecord* m_records = nullptr;
    uint32_t          m_recordCount = 0;
    uint32_t          m_recordCapacity = 0;
    fInputMouseRecord m_latestRecord{kMouseMoveMessage, 0, 0, 0, 0.0f};

    fInputContact m_contacts[kMaxContacts] = {};
    uint32_t      m_contactCount = 0;
    fInputContact m_newContacts[kMaxNewContacts] = {};
    uint32_t      m_newContactCount = 0;

    fSentinelList m_codeListeners;
    fSentinelList m_listeners;
    fSentinelList m_charListeners;
    fSentinelList m_changeListeners;
    fSentinelList m_down[4];  // bindings held, by combination length 1 to 4
    fSentinelList m_up[4];
    // One bit per code (hashed) of the bindings put into each down list
    // since the last EvaluateBindings emptied it: a code without its bit
    // is in no binding of that list, which spares most containment tests.
    uint64_t      m_downCodeBits[4] = {};

    bool m_vibrationAllowed = true;
};
