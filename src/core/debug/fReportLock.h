// The report lock: one recursive lock that serialises report dispatch, set
// up by the memory system's start-up (ReportSystemStartup) and torn down at
// exit (ReportSystemShutdown), after which reporting stays suppressed.
#pragma once
#include <cstdint>

// Enters the lock; false (and nothing entered) when the lock is not set up
// yet or reporting is suppressed.
bool ReportLockEnter();
void ReportLockLeave();
// Nesting count of the lock (0 when free or not set up).
uint32_t ReportLockNesting();

// Holds the lock for a scope when it exists.
class ReportLockGuard {
public:
    ReportLockGuard() : m_entered(ReportLockEnter()) {}
    ~ReportLockGuard() { if (m_entered) ReportLockLeave(); }
    ReportLockGuard(const ReportLockGuard&) = delete;
    ReportLockGuard& operator=(const ReportLockGuard&) = delete;
private:
    bool m_entered;
};
