// The application state machine: which game mode the game manager runs. A
// requested state is entered on the next update, after the previous mode
// has been removed; a state that cannot be entered stays requested and is
// tried again every frame. It also carries the wait value through which
// modes open and close the game manager's overlays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One entry of the script-function call counters written at exit.
struct ScriptCallCounter {
    std::string first;
    std::string second;  // empty for a missing name
    int32_t     count = 0;
};

class AppState {
public:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kStateCount = 19;  // ids 0 to 18 have table entries
    static constexpr const char* kCallCountFile = "LuaFuncCallCount.txt";

    // Sets the global pointer and requests state 1.
    AppState();
    // Runs a last update with nothing requested (removing the mode), writes
    // the call-count dump, clears the counters, stops all sounds and clears
    // the global pointer.
    virtual ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    static AppState* Get();

    virtual int32_t GetState() const { return m_current; }
    // Refused while a change is pending; otherwise the id is requested.
    virtual bool RequestState(int32_t id);
    virtual bool RequestState12() { return RequestState(12); }
    // Requests the id and, when accepted, keeps the value.
    virtual bool RequestStateWithValue(uint32_t value, int32_t id);
    // Refused while a wait value is set.
    virtual bool SetWait(int32_t value);
    // Requests the next state of the current one; false when there is none
    // or the request is refused.
    virtual bool AdvanceState();
    // The game manager's overlay kind (0 without a manager).
    virtual int32_t GetOverlayKind() const;
    virtual bool GetQueryByte() const { return m_query != 0; }

    // Enters a state; true when it was entered.
    bool EnterState(int32_t id);
    // Once per frame, first in the game manager's advance.
    void Update();

    int32_t GetRequested() const { return m_requested; }
    bool IsChangePending() const { return m_pending != 0; }
    int32_t GetWait() const { return m_wait; }
    uint32_t GetValue() const { return m_value; }
    void SetQueryByte(bool set) { m_query = set ? 1 : 0; }

    // The next state of an id; kNone when it has none.
    static int32_t NextState(int32_t id);

    // The script-function call counters written to the dump at exit.
    static std::vector<ScriptCallCounter>& CallCounters();
    // Writes the dump into path, replacing an old file, one line per entry
    // (an empty file for an empty list); nothing when the file cannot be
    // opened. True when a file was written.
    static bool WriteCallCountDump(const char* path);

private:
    int32_t  m_current = kNone;
    int32_t  m_requested = kNone;
    uint8_t  m_pending = 0;
    int32_t  m_wait = kNone;
    uint32_t m_value = 0;
    [[maybe_unused]] uint32_t m_word = 0;
    [[maybe_unused]] uint8_t  m_byte = 0;
    void*    m_owned = nullptr;
    uint8_t  m_query = 0;
};
