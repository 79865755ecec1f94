// Base of the document's nodes: one string.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

// Base of nodes: one string, an element's name or an attribute's value.
class XmlNode {
public:
    const fString& GetText() const { return m_text; }
    fString& GetText() { return m_text; }

protected:
    fString m_text;
};
