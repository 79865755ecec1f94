// A small set of input codes: the codes one binding pass has already given
// a slot, so that a code bound twice in a file is bound once.
#pragma once
#include <cstdint>

#include "input/fInputCode.h"

class CodeSet {
public:
    static constexpr uint32_t kCapacity = 32;

    void Clear() { m_count = 0; }
    // Adds the code; false when it is in the set already. A full set
    // remembers no more codes and answers true.
    bool AddUnique(fInputCode code) {
        for (uint32_t i = 0; i < m_count; ++i)
            if (m_codes[i] == code) return false;
        if (m_count < kCapacity) m_codes[m_count++] = code;
        return true;
    }
    uint32_t GetCount() const { return m_count; }

private:
    fInputCode m_codes[kCapacity] = {};
    uint32_t   m_count = 0;
};
