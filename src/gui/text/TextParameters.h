// Values for the [[key]] markers of a localised text, and the substitution
// that puts them in. A provider that does not know a key leaves its marker
// in the text, so markup that the GUI reads later passes through.
#pragma once
#include "core/str/fWString.h"

class TextParameters {
public:
    // True when the key is known and its value written.
    virtual bool Lookup(const fWString& key, fWString& value) = 0;
    virtual ~TextParameters() = default;
};

// One number, answered for the key "%s" in any letter case: the integer
// part of its absolute value in decimal, with '-' for a negative number; a
// NaN or an infinity gives "0".
class NumberTextParameters : public TextParameters {
public:
    explicit NumberTextParameters(float number) : m_number(number) {}
    bool Lookup(const fWString& key, fWString& value) override;

private:
    float m_number;
};

// Replaces each [[key]] marker of the source whose key the provider knows by
// its value. A source under 5 units is copied unchanged, and so is a marker
// that starts in the last four units.
void SubstituteTextParameters(const fWString& source, TextParameters* parameters, fWString& out);
