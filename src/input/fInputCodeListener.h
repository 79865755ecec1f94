// The listeners that read raw values rather than combinations: a code
// listener reports the strongest value of up to four codes each frame; a
// character listener receives the frame's typed text in a ring of 32 codes;
// a change listener receives the frame's active (code, value) pairs.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "input/fInputCode.h"

class fInputSystem;

class fInputCodeListener {
public:
    // Unregistered, enabled, no codes, value 0.
    fInputCodeListener();
    // Clears the codes, which unregisters it.
    virtual ~fInputCodeListener();
    fInputCodeListener(const fInputCodeListener&) = delete;
    fInputCodeListener& operator=(const fInputCodeListener&) = delete;

    // Adds the code without its threshold bits, unless it is held already
    // or four codes are held; then registers the listener while it is
    // enabled and has codes.
    void AddCode(fInputCode code);
    void ClearCodes();
    void UpdateRegistration();

    // The value of its first code, replaced by each further code's value
    // of strictly greater magnitude; 0 while unregistered.
    float      GetValue() const { return m_value; }
    uint32_t   GetCodeCount() const { return m_count; }
    fInputCode GetCode(uint32_t i) const { return i < m_count ? m_codes[i] : 0; }
    bool       IsRegistered() const { return m_registered; }
    bool       IsEnabled() const { return m_enabled; }

private:
    friend class fInputSystem;

    fListNode     m_link{this};
    fInputSystem* m_system = nullptr;
    bool          m_registered = false;
    bool          m_enabled = true;
    fInputCode    m_codes[4] = {};
    uint32_t      m_count = 0;
    float         m_value = 0.0f;
};

class fInputCharListener {
public:
    static constexpr uint32_t kRingSize = 32;

    fInputCharListener() = default;
    // Leaves the input system it is registered with.
    virtual ~fInputCharListener();
    fInputCharListener(const fInputCharListener&) = delete;
    fInputCharListener& operator=(const fInputCharListener&) = delete;

    // Takes the oldest unread character code; false when there is none.
    bool TakeChar(uint32_t* code);
    // Writes a code; a full ring drops its oldest code.
    void PutChar(uint32_t code);
    bool IsRegistered() const { return m_system != nullptr; }

private:
    friend class fInputSystem;

    fListNode     m_link{this};
    fInputSystem* m_system = nullptr;
    uint32_t      m_ring[kRingSize] = {};
    uint32_t      m_read = 0;
    uint32_t      m_write = 0;
};

struct fInputCodeValue {
    fInputCode code;
    float      value;
};

class fInputChangeListener {
public:
    static constexpr uint32_t kMaxPairs = 32;

    fInputChangeListener() = default;
    // Leaves the input system it is registered with.
    virtual ~fInputChangeListener();
    fInputChangeListener(const fInputChangeListener&) = delete;
    fInputChangeListener& operator=(const fInputChangeListener&) = delete;

    uint32_t               GetCount() const { return m_count; }
    const fInputCodeValue& GetPair(uint32_t i) const { return m_pairs[i]; }
    bool                   IsRegistered() const { return m_system != nullptr; }

private:
    friend class fInputSystem;

    fListNode       m_link{this};
    fInputSystem*   m_system = nullptr;
    fInputCodeValue m_pairs[kMaxPairs] = {};
    uint32_t        m_count = 0;
};
