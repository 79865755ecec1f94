// The keyboard: one value per key (0 or 1) at the key's index in the key
// table, which lists the keyboard scan codes that have keys (0 to 83, then
// the rest packed densely); a reverse table maps a scan code to its index.
// Key events come from the window layer's key messages; the keyboard also
// collects the frame's typed text.
#pragma once
#include "input/fInputDevice.h"
#include "input/fInputTextInput.h"

class fDIKeyboard : public fDIDevice, public fInputTextInput {
public:
    static constexpr uint32_t kInstance = 6;
    static constexpr uint32_t kMaxTyped = 63;

    // The key table (147 entries, the last two 0) and its reverse.
    static const uint8_t* KeyTable();
    static uint32_t KeyIndexOfScanCode(uint32_t scan);
    // The text control code of a key going down, by scan code; 0 for none.
    static uint32_t TextControlCode(uint32_t scan);

    fDIKeyboard(platform::input::InputBackend* backend, const platform::input::DeviceDesc& desc);

    uint32_t HandleEvent(const Event& event) override;

    // Records a key change for the next poll while fewer than 64 are waiting.
    void RecordKey(uint32_t scan, bool down, uint32_t time, uint32_t sequence);

    void AddChar(uint32_t code) override;
    void OnKeyMessage(uint32_t key, bool down) override;

    // The typed codes ending in 0, and forgets them.
    const uint32_t* TakeTypedText();
    uint32_t GetTypedCount() const { return m_typedCount; }

    // Whether typed text comes from the window's messages (else from the
    // key events, control keys only).
    bool textFromMessages = true;

protected:
    uint32_t ReadBuffered(Event* buffer, uint32_t max) override { return m_recorded.Take(buffer, max); }
    void DropBuffered() override { m_recorded.Clear(); }

private:
    uint32_t     m_typed[kMaxTyped + 1] = {};
    uint32_t     m_typedCount = 0;
    fDIEventList m_recorded;
};
