/*
 * Keeps a fixed 64-slot table of source addresses and labels behind one spin lock that every
 * member takes, so any thread may register, remove or read labels. Lookups copy the label out
 * while the lock is still held.
 */
#include "core/job/fWorkSourceLabels.h"

#include <cstdio>
#include <cstring>

namespace {
// snprintf cuts the text to outSize − 1 characters and always terminates it.
void Copy(char* out, uint32_t outSize, const char* text) {
    if (!out || outSize == 0) return;
    std::snprintf(out, outSize, "%s", text);
}
}  // namespace

void fWorkSourceLabels::Register(const void* source, const char* name) {
    if (!source) return;
    SpinLockAcquire(&m_lock);
    Entry* e = nullptr;
    for (uint32_t i = 0; i < m_count && !e; ++i)
        if (m_entries[i].source == source) e = &m_entries[i];
    // A known source keeps its slot and is relabelled. The anonymous number only grows, so an
    // unnamed re-registration turns "Anon 3" into "Anon 4".
    if (!e && m_count < kMaxEntries) e = &m_entries[m_count++];
    if (e) {
        e->source = source;
        if (name && *name) Copy(e->label, kLabelSize, name);
        else std::snprintf(e->label, kLabelSize, "Anon %u", ++m_anonymous);
    }
    SpinLockRelease(&m_lock);
}

void fWorkSourceLabels::Unregister(const void* source) {
    SpinLockAcquire(&m_lock);
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_entries[i].source != source) continue;
        // The last entry fills the gap, so entry order is not kept.
        m_entries[i] = m_entries[--m_count];
        m_entries[m_count] = Entry{};
        break;
    }
    SpinLockRelease(&m_lock);
}

void fWorkSourceLabels::GetLabel(const void* source, char* out, uint32_t outSize) {
    if (!source) {
        Copy(out, outSize, "no worksource.");
        return;
    }
    SpinLockAcquire(&m_lock);
    const char* label = "Worksource";
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_entries[i].source == source) label = m_entries[i].label;
    // The label is copied under the lock because it points into the table, which Register or
    // Unregister may rewrite.
    Copy(out, outSize, label);
    SpinLockRelease(&m_lock);
}

uint32_t fWorkSourceLabels::GetCount() {
    SpinLockAcquire(&m_lock);
    uint32_t n = m_count;
    SpinLockRelease(&m_lock);
    return n;
}
