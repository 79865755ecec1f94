/*
 * Creating a record clears both owner words and initialises its lock; destroying it re-initialises
 * the lock.
 */
#include "core/sync/fCriticalSection.h"

fCriticalSection::~fCriticalSection() = default;

void CritSecCreate(CritSecRecord* record) {
    record->word0 = 0;
    record->word1 = 0;
    record->cs.Init(0);
}

void CritSecDestroy(CritSecRecord* record) { record->cs.Init(0); }
