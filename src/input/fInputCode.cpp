/*
 * Holds the press threshold table indexed by a code's top four bits, and the key combination's
 * packing and comparison.
 */
#include "input/fInputCode.h"

#include <initializer_list>

const float kInputPressThresholds[16] = {0.5f,  0.1f,  0.2f,  0.4f,  0.6f,  0.8f,  0.9f,  1.0f,
                                         -1.0f, -0.9f, -0.8f, -0.6f, -0.5f, -0.4f, -0.2f, -0.1f};

fInputKeyCombo::fInputKeyCombo(fInputCode code1, fInputCode code2, fInputCode code3, fInputCode code4)
    : codes{}, count(0) {
    // Zero codes are skipped, so (A, 0, B) gives codes {A, B, 0, 0} with a count of 2.
    for (fInputCode code : {code1, code2, code3, code4})
        if (code) codes[count++] = code;
}

bool fInputKeyCombo::operator==(const fInputKeyCombo& other) const {
    if (count != other.count) return false;
    // Order matters, so (A, B) and (B, A) differ, while IsContainedIn ignores order.
    for (uint32_t i = 0; i < count; ++i)
        if (codes[i] != other.codes[i]) return false;
    return true;
}
