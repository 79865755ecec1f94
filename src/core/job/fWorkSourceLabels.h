// Display names of the job system's work sources, for diagnostics only.
// A source registers its own name, or gets "Anon " and a running number.
#pragma once
#include <cstdint>

#include "core/sync/fSpinLock.h"

class fWorkSourceLabels {
public:
    static constexpr uint32_t kMaxEntries = 64;
    static constexpr uint32_t kLabelSize = 32;

    constexpr fWorkSourceLabels() = default;

    // A full table drops the registration (the labels are only diagnostics).
    void Register(const void* source, const char* name);
    void Unregister(const void* source);
    // Copies the label into out: the registered label, "Worksource" for a
    // source without one, "no worksource." for null.
    void GetLabel(const void* source, char* out, uint32_t outSize);
    uint32_t GetCount();

private:
    struct Entry {
        const void* source = nullptr;
        char        label[kLabelSize] = {};
    };
    fSpinLock m_lock;
    Entry     m_entries[kMaxEntries] = {};
    uint32_t  m_count = 0;
    uint32_t  m_anonymous = 0;
};

// The process's registry (a static object of the last construction group).
fWorkSourceLabels& GetWorkSourceLabels();
