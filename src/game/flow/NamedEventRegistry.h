// Named timers: flags with a running time, registered by name (hashed
// without regard to case) and started, restarted and reset by name by the
// game flow and the scripts. The registry is made on first use and reached
// through NamedEventRegistry::Get().
//
// Entry flags: bit 0 started this frame, bit 1 running. EndFrame turns
// every running entry into running only, so "started" holds for the frame
// of the start.
#pragma once
#include <cstdint>

class NamedEventRegistry {
public:
    static constexpr uint32_t kStarted = 1;
    static constexpr uint32_t kRunning = 2;
    static constexpr int32_t kNoEntry = -1;

    // Whether time may advance for the entry this frame.
    using Condition = bool (*)();

    struct Entry {
        uint32_t  nameHash;
        uint32_t  flags;
        float     time;  // seconds
        uint32_t  word;
        Condition condition;  // null: always
    };

    // The registry, made on first use; null only when out of memory.
    static NamedEventRegistry* Get();

    // The entry index of the name, added (flags 0, time 0) when it is new;
    // kNoEntry for a null name or when out of memory.
    int32_t Register(const char* name, Condition condition = nullptr);
    // The index of a registered name, or kNoEntry.
    int32_t Find(const char* name) const;

    // By name; an unregistered name does nothing.
    // Start: an entry not started gets flags 1 and time 0.0.
    void Start(const char* name);
    // Reset: keeps only bit 1 of the flags.
    void Reset(const char* name);
    // Restart: time 0.0 and flags 3.
    void Restart(const char* name);
    // By index (kNoEntry or out of range does nothing).
    void StartAt(int32_t index);
    void ResetAt(int32_t index);
    void RestartAt(int32_t index);

    // Once per frame: unless paused or skipping once (the skip flag is then
    // cleared), adds dt to every started or running entry whose condition
    // is absent or true.
    void Advance(float dt);
    // After the frame's work: every running entry gets flags 2.
    void EndFrame();

    void SetPaused(bool paused) { m_paused = paused ? 1 : 0; }
    bool IsPaused() const { return m_paused != 0; }
    void SkipNextAdvance() { m_skipOnce = 1; }

    // The entry of an index, null when out of range.
    const Entry* GetEntry(int32_t index) const;
    uint32_t GetCount() const { return m_count; }

private:
    NamedEventRegistry() = default;

    [[maybe_unused]] uint32_t m_words[2] = {};
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    Entry*   m_entries = nullptr;
    uint8_t  m_paused = 0;
    uint8_t  m_skipOnce = 0;
};

// A static object that registers one name at construction and keeps its
// entry index.
class NamedEvent {
public:
    explicit NamedEvent(const char* name, NamedEventRegistry::Condition condition = nullptr);
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    int32_t GetIndex() const { return m_index; }
    void Start();
    void Reset();
    void Restart();
    bool IsStarted() const;
    bool IsRunning() const;
    // Seconds since the start; 0.0 without an entry.
    float GetTime() const;

private:
    const NamedEventRegistry::Entry* GetEntry() const;
    int32_t m_index;
};

// "OnSubGameReady": started when a subgame has been initialised.
NamedEvent& GetOnSubGameReadyEvent();
// "ScreenFadedIn": restarted whenever a fade-in completes.
NamedEvent& GetScreenFadedInEvent();
