/*
 * Keeps named timers in one lazily allocated registry. Each timer is an entry with a
 * case-insensitive name hash, a flag word, a running time and an optional condition. Static
 * NamedEvent objects register their names when they are constructed and keep the returned index.
 * Calls by name first look up the index with Find, then act on it through the At methods. Advance
 * adds time each frame, and EndFrame afterwards clears the started bit of running entries.
 */
#include "game/flow/NamedEventRegistry.h"

#include <new>

#include "core/mem/fMemory.h"
#include "core/statics/fStaticGroup.h"
#include "core/str/fHash.h"

namespace {

NamedEventRegistry* g_registry = nullptr;

}  // namespace

// The game flow's own events, registered before any code of the game runs.
static NamedEvent g_onSubGameReady FE_STATIC_GROUP(1)("OnSubGameReady");
static NamedEvent g_screenFadedIn FE_STATIC_GROUP(7)("ScreenFadedIn");

NamedEvent& GetOnSubGameReadyEvent() { return g_onSubGameReady; }
NamedEvent& GetScreenFadedInEvent() { return g_screenFadedIn; }

NamedEventRegistry* NamedEventRegistry::Get() {
    // The registry is never freed. If the allocation fails, Get returns null and tries again on
    // the next call.
    if (!g_registry) {
        void* memory = MemAlloc(sizeof(NamedEventRegistry));
        if (memory) g_registry = new (memory) NamedEventRegistry();
    }
    return g_registry;
}

int32_t NamedEventRegistry::Find(const char* name) const {
    if (!name) return kNoEntry;
    // Only the hashes are compared, so two names that differ only in case find the same entry.
    const uint32_t hash = HashStringNoCase(name);
    // The search is linear over the registered entries.
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].nameHash == hash) return (int32_t)i;
    return kNoEntry;
}

int32_t NamedEventRegistry::Register(const char* name, Condition condition) {
    if (!name) return kNoEntry;
    const int32_t existing = Find(name);
    // Registering a name a second time returns the first index and keeps the first condition.
    if (existing != kNoEntry) return existing;
    if (m_count == m_capacity) {
        // Capacity grows from 0 to 8, then 12, then 18, and so on, by half each time.
        const uint32_t capacity = m_capacity ? m_capacity + m_capacity / 2 : 8;
        void* grown = m_entries ? MemRealloc(m_entries, 16, capacity * (uint32_t)sizeof(Entry), 0)
                                : MemAlloc(capacity * (uint32_t)sizeof(Entry));
        // If the allocation fails, the count and capacity are left unchanged.
        if (!grown) return kNoEntry;
        m_entries = static_cast<Entry*>(grown);
        m_capacity = capacity;
    }
    // A new entry gets flags 0, time 0.0, word 0 and the given condition.
    m_entries[m_count] = {HashStringNoCase(name), 0, 0.0f, 0, condition};
    return (int32_t)m_count++;
}

const NamedEventRegistry::Entry* NamedEventRegistry::GetEntry(int32_t index) const {
    return index >= 0 && (uint32_t)index < m_count ? &m_entries[index] : nullptr;
}

void NamedEventRegistry::StartAt(int32_t index) {
    if (index < 0 || (uint32_t)index >= m_count) return;
    Entry& e = m_entries[index];
    // Starting an entry that is already started keeps its time.
    if (e.flags & kStarted) return;
    // The whole flag word is assigned, so an entry that was only running (flags 2) becomes started
    // only (flags 1).
    e.flags = kStarted;
    e.time = 0.0f;
}

void NamedEventRegistry::ResetAt(int32_t index) {
    if (index < 0 || (uint32_t)index >= m_count) return;
    // The started bit is cleared and the running bit is left as it was; the time is untouched.
    m_entries[index].flags &= kRunning;
}

void NamedEventRegistry::RestartAt(int32_t index) {
    if (index < 0 || (uint32_t)index >= m_count) return;
    m_entries[index].time = 0.0f;
    m_entries[index].flags = kStarted | kRunning;
}

void NamedEventRegistry::Start(const char* name) { StartAt(Find(name)); }
void NamedEventRegistry::Reset(const char* name) { ResetAt(Find(name)); }
void NamedEventRegistry::Restart(const char* name) { RestartAt(Find(name)); }

void NamedEventRegistry::Advance(float dt) {
    if (m_paused) return;
    // The skip drops the whole of one frame's dt for every entry.
    if (m_skipOnce) {
        m_skipOnce = 0;
        return;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        Entry& e = m_entries[i];
        // An entry advances with either bit set, so a started but not running entry still gains
        // time.
        if (!(e.flags & (kStarted | kRunning))) continue;
        // The condition is called each frame for every entry that is started or running.
        if (e.condition && !e.condition()) continue;
        e.time += dt;
    }
}

void NamedEventRegistry::EndFrame() {
    // Entries that have only the started bit set are left as they are.
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].flags & kRunning) m_entries[i].flags = kRunning;
}

// ---- NamedEvent ------------------------------------------------------------

NamedEvent::NamedEvent(const char* name, NamedEventRegistry::Condition condition) {
    NamedEventRegistry* registry = NamedEventRegistry::Get();
    // Without a registry, the index is kNoEntry, and every call through this object then does
    // nothing or reads 0.
    m_index = registry ? registry->Register(name, condition) : NamedEventRegistry::kNoEntry;
}

const NamedEventRegistry::Entry* NamedEvent::GetEntry() const {
    NamedEventRegistry* registry = NamedEventRegistry::Get();
    return registry ? registry->GetEntry(m_index) : nullptr;
}

void NamedEvent::Start() {
    if (NamedEventRegistry* r = NamedEventRegistry::Get()) r->StartAt(m_index);
}
void NamedEvent::Reset() {
    if (NamedEventRegistry* r = NamedEventRegistry::Get()) r->ResetAt(m_index);
}
void NamedEvent::Restart() {
    if (NamedEventRegistry* r = NamedEventRegistry::Get()) r->RestartAt(m_index);
}
bool NamedEvent::IsStarted() const {
    const NamedEventRegistry::Entry* e = GetEntry();
    return e && (e->flags & NamedEventRegistry::kStarted);
}
bool NamedEvent::IsRunning() const {
    const NamedEventRegistry::Entry* e = GetEntry();
    return e && (e->flags & NamedEventRegistry::kRunning);
}
float NamedEvent::GetTime() const {
    const NamedEventRegistry::Entry* e = GetEntry();
    return e ? e->time : 0.0f;
}
