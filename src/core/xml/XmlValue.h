// A node holding a value: an attribute's value or an element's own text.
#pragma once
#include <cstdint>

#include "core/xml/XmlNode.h"

class XmlValue : public XmlNode {
public:
    const fString& GetValue() const { return m_text; }
    void SetValue(const fString& value) { m_text = value; }
};
