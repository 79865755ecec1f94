/*
 * Replaces [[key]] markers in a UTF-16 text with values from a TextParameters provider, building
 * the result in a unit vector that is terminated and turned into a string at the end. A marker the
 * provider rejects is written back as it was, and NumberTextParameters answers only "%s" or "%S"
 * with a whole number.
 */
#include "gui/text/TextParameters.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr fWChar kOpen = u'[';
constexpr fWChar kClose = u']';

void Put(std::vector<fWChar>& out, fWChar unit, uint32_t count = 1) { out.insert(out.end(), count, unit); }

void Put(std::vector<fWChar>& out, const fWString& text) {
    out.insert(out.end(), text.CStr(), text.CStr() + text.Length());
}

// The terminator is appended, so the size given to FromBuffer includes it.
fWString ToString(std::vector<fWChar>& units) {
    units.push_back(0);
    return fWString::FromBuffer(units.data(), (uint32_t)units.size());
}

}  // namespace

bool NumberTextParameters::Lookup(const fWString& key, fWString& value) {
    if (key.Length() != 2 || key[0] != u'%' || (key[1] != u's' && key[1] != u'S')) return false;
    if (!std::isfinite(m_number)) {
        value = fWString("0");
        return true;
    }
    // Printed from the double, so a magnitude beyond any integer type keeps
    // its exact digits.
    char text[64];
    // The fraction is cut toward zero before printing: -2.7 gives "-2" and 3.9 gives "3".
    std::snprintf(text, sizeof text, "%s%.0f", m_number < 0.0f ? "-" : "", std::trunc(std::fabs((double)m_number)));
    value = fWString(text);
    return true;
}

void SubstituteTextParameters(const fWString& source, TextParameters* parameters, fWString& out) {
    const fWChar* s = source.CStr();
    const uint32_t n = source.Length();
    if (n < 5) {
        out = source;
        return;
    }
    std::vector<fWChar> o;
    o.reserve(n);
    uint32_t i = 0;
    uint32_t pending = 0;  // opening brackets seen and not yet written
    // A position is only examined while five units remain from it; the tail after that is copied
    // unchanged, after any pending '['.
    while (i + 5 <= n) {
        if (s[i] != kOpen) {
            Put(o, kOpen, pending);
            pending = 0;
            Put(o, s[i]);
            ++i;
            continue;
        }
        // A single '[' is held back, not written, until the next unit shows whether it opens a
        // marker.
        if (++pending < 2) {
            ++i;
            continue;
        }
        // "[[": read the key up to "]]".
        pending = 0;
        std::vector<fWChar> key;
        uint32_t closing = 0;
        uint32_t j = i + 1;
        // A lone ']' inside the key is put back into it, so "[[a]b]]" has the key "a]b".
        for (; j < n; ++j) {
            if (s[j] == kClose) {
                if (++closing == 2) break;
                continue;
            }
            Put(key, kClose, closing);
            closing = 0;
            Put(key, s[j]);
        }
        if (j == n) {
            // Unclosed: the marker stays as written and the source is used up.
            Put(key, kClose, closing);
            Put(o, kOpen, 2);
            o.insert(o.end(), key.begin(), key.end());
            i = n;
            break;
        }
        const fWString keyText = ToString(key);
        fWString value;
        if (parameters && parameters->Lookup(keyText, value)) {
            Put(o, value);
        } else {
            Put(o, kOpen, 2);
            Put(o, keyText);
            Put(o, kClose, 2);
        }
        // Resumes after the second closing bracket: for "a[[x]]b", j is 5 and i becomes 6.
        i = j + 1;
    }
    Put(o, kOpen, pending);
    for (; i < n; ++i) Put(o, s[i]);
    out = ToString(o);
}
