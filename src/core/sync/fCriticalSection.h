// Critical sections: fCriticalSection is the kit's lock object (spin count
// 2048, re-entrant for its holder) with a depth counter that the lock
// wrappers built on it keep; CritSecRecord is the plain record that owners
// embed (no spin count, two words for the owner).
#pragma once
#include <cstdint>
#include "platform/sys/CritSec.h"

class fCriticalSection {
public:
    static constexpr uint32_t kSpinCount = 2048;

    constexpr fCriticalSection() : m_cs(kSpinCount) {}
    virtual ~fCriticalSection();
    fCriticalSection(const fCriticalSection&) = delete;
    fCriticalSection& operator=(const fCriticalSection&) = delete;

    void Enter() { m_cs.Enter(); }
    bool TryEnter() { return m_cs.TryEnter(); }
    void Leave() { m_cs.Leave(); }
    bool IsHeldByCurrentThread() const { return m_cs.IsHeldByCurrentThread(); }

    // Entry count kept by the lock wrappers (0 at construction); the critical
    // section itself never reads or changes it.
    uint32_t m_depth = 0;

private:
    plat::CritSec m_cs;
};

// The plain critical-section record: the lock followed by two words that
// CritSecCreate clears for the owner.
struct CritSecRecord {
    plat::CritSec cs;
    uint32_t      word0;
    uint32_t      word1;
};

void CritSecCreate(CritSecRecord* record);
void CritSecDestroy(CritSecRecord* record);
inline void CritSecEnter(CritSecRecord* record) { record->cs.Enter(); }
inline bool CritSecTryEnter(CritSecRecord* record) { return record->cs.TryEnter(); }
inline void CritSecLeave(CritSecRecord* record) { record->cs.Leave(); }
