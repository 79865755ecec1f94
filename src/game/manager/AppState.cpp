/*
 * Runs the application state machine. A request sets a pending id. Update, called once per frame,
 * removes the game manager's current mode and enters the requested state through EnterState. It
 * clears the pending flag only on success, so a failed entry is tried again next frame. NextState
 * reads the successor table that AdvanceState uses. The destructor forces a last update with kNone
 * requested, then dumps the script call counters to a file.
 */
#include "game/manager/AppState.h"

#include <cstdio>
#include <cstdlib>

#include "core/debug/fReport.h"
#include "game/manager/GameFlowServices.h"
#include "game/manager/GameManager.h"

namespace {

// Set by the constructor; the destructor clears it only when it still points at that instance.
AppState* g_appState = nullptr;

// Successor of each state id, indexed by id; -1 means no successor. Example: AdvanceState in state
// 1 requests kNext[1], which is state 13.
constexpr int8_t kNext[AppState::kStateCount] = {1,  13, 5, -1, 5,  5,  -1, -1, 6, 6,
                                                 12, 5,  7, 11, 7, 16, -1, 5,  5};

bool NeedsPorting(int32_t id) {
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "AppState", 0, __FILE__, __LINE__,
                  TempFormat("AppState::EnterState(%d)", static_cast<int>(id)));
    return false;
}

}  // namespace

AppState::AppState() {
    g_appState = this;
    // m_pending starts at 0, so this request is accepted and the first Update enters state 1.
    RequestState(1);
}

AppState::~AppState() {
    // Requesting kNone with pending set makes Update remove the current mode and then enter -1,
    // which EnterState accepts, so nothing stays pending. m_wait is cleared first so this update
    // does not pass a wait value to SetOverlay.
    m_requested = kNone;
    m_pending = 1;
    m_wait = kNone;
    Update();
    std::free(m_owned);
    m_owned = nullptr;
    WriteCallCountDump(kCallCountFile);
    CallCounters().clear();
    StopAllGameSounds();
    if (g_appState == this) g_appState = nullptr;
}

AppState* AppState::Get() { return g_appState; }

bool AppState::RequestState(int32_t id) {
    // One request at a time: a second request before Update enters the first is refused, not
    // replacing it.
    if (m_pending) return false;
    m_requested = id;
    m_pending = 1;
    return true;
}

bool AppState::RequestStateWithValue(uint32_t value, int32_t id) {
    // The value is stored only when the request was accepted, so a refused request keeps the
    // earlier value.
    if (!RequestState(id)) return false;
    m_value = value;
    return true;
}

bool AppState::SetWait(int32_t value) {
    if (m_wait != kNone) return false;
    m_wait = value;
    return true;
}

int32_t AppState::NextState(int32_t id) { return id >= 0 && id < kStateCount ? kNext[id] : kNone; }

bool AppState::AdvanceState() {
    // Resolved from m_current, so while no state is entered (kNone) there is no next state.
    const int32_t next = NextState(m_current);
    return next != kNone && RequestState(next);
}

int32_t AppState::GetOverlayKind() const {
    GameManager* m = GameManager::Get();
    return m ? m->GetOverlayKind() : 0;
}

bool AppState::EnterState(int32_t id) {
    GameManager* m = GameManager::Get();
    switch (id) {
    case 0:
    case 1:
    // The Start calls fail when no game manager exists or a mode is still set, which leaves the
    // request pending.
    case 2: return m && m->StartBootMode();
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 16: return NeedsPorting(id);
    case 4:
    case 8:
    case 10:
    case 14:
    case 18: return false;
    case 11: return m && m->StartPlayMode(5);
    case 12: return m && m->StartPlayMode(7);
    case 13: return m && m->StartLogoMode(2, "", 0.0f, true, 0.0f, 0.0f, nullptr, false);
    default: return true;  // 15, 17, above 18 and -1
    }
}

void AppState::Update() {
    GameManager* m = GameManager::Get();
    // The wait value is cleared only when SetOverlay accepts it, so a refused overlay is retried
    // every frame, pending change or not.
    if (m_wait != kNone && m && m->SetOverlay(m_wait)) m_wait = kNone;
    if (!m_pending) return;
    StopAllGameSounds();
    // m_current is kNone while EnterState runs and stays kNone if entry fails.
    if (m_current != kNone && m) m->RemoveMode();
    m_current = kNone;
    if (EnterState(m_requested)) {
        m_current = m_requested;
        m_pending = 0;
    }
}

std::vector<ScriptCallCounter>& AppState::CallCounters() {
    static std::vector<ScriptCallCounter> counters;
    return counters;
}

bool AppState::WriteCallCountDump(const char* path) {
    const std::vector<ScriptCallCounter>& list = CallCounters();
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    for (const ScriptCallCounter& c : list)
        std::fprintf(f, "%s : %s - %i \n", c.first.c_str(), c.second.c_str(), static_cast<int>(c.count));
    std::fclose(f);
    return true;
}
