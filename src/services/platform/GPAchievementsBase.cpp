/*
 * Achievement progress is kept per name and sent to a back end one step at a time. UpdateProgress
 * records a rise and queues it, and ClearAll asks for a reset. While m_busy is 0, ProcessQueue
 * starts the next step, with a reset before any update. BackEndDone or FirstUpdateDone then clear
 * m_busy and call ProcessQueue again. A nested call only sets m_processAgain, and the outer loop
 * runs once more.
 */
#include "services/platform/GPAchievementsBase.h"

#include "services/platform/GamingPlatformBase.h"

void GamingPlatformBase::Update(float dt) {
    if (GPAchievementsBase* achievements = GetAchievements()) achievements->Update(dt);
}

void GPAchievementsBase::Update(float /*dt*/) {
    if (m_owner && m_owner->GetLocalPlayer(nullptr)) ProcessQueue();
}

void GPAchievementsBase::OnLocalPlayerChanged(bool /*flag*/) { m_busy = 0; }

bool GPAchievementsBase::OpenGui() {
    // Nothing to show: the list is only walked.
    for (const auto& entry : m_entries) (void)entry;
    return false;
}

void GPAchievementsBase::ResetAll() { BackEndDone(true); }

void GPAchievementsBase::UpdateProgress(const char* name, float progress) {
    if (!name) return;
    auto it = m_entries.try_emplace(name).first;
    Entry& entry = it->second;
    // Only rises are kept; a NaN fails the test.
    if (!(progress > entry.progress)) return;
    entry.progress = progress;
    entry.complete = progress >= 100.0f ? 1 : 0;
    entry.reported = 0;
    m_pending.push_back({it->first, progress});
    OnChanged();
    ProcessQueue();
}

void GPAchievementsBase::ClearAll() {
    m_entries.clear();
    m_clearPending = 1;
    ProcessQueue();
}

void GPAchievementsBase::ProcessQueue() {
    if (m_processing) {
        m_processAgain = true;
        return;
    }
    m_processing = true;
    do {
        m_processAgain = false;
        if (m_busy) break;
        if (m_clearPending) {
            m_busy = 1;
            // GPAchievementsBase::ResetAll calls BackEndDone(true) at once. That clears
            // m_clearPending and re-enters, so the loop runs again for pending updates.
            ResetAll();
        } else if (!m_pending.empty()) {
            m_busy = 1;
            const PendingUpdate first = m_pending.front();
            StoreProgress(first.name, first.progress);
        }
    } while (m_processAgain);
    m_processing = false;
}

void GPAchievementsBase::BackEndDone(bool success) {
    m_busy = 0;
    if (!success) return;
    m_clearPending = 0;
    ProcessQueue();
}

void GPAchievementsBase::FirstUpdateDone() {
    m_busy = 0;
    if (!m_pending.empty()) m_pending.pop_front();
    OnChanged();
    ProcessQueue();
}
