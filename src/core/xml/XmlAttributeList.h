// The list of an element's attributes.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class XmlArena;
class XmlAttribute;

// The attributes of an element, in document order; owns them.
class XmlAttributeList {
public:
    explicit XmlAttributeList(XmlArena* arena) : m_arena(arena) {}
    ~XmlAttributeList() { Clear(); }
    XmlAttributeList(const XmlAttributeList&) = delete;
    XmlAttributeList& operator=(const XmlAttributeList&) = delete;

    void Clear();
    bool Reserve(uint32_t count);
    // A new attribute with that name and value at the end; null when out of memory.
    XmlAttribute* Append(const fString& name, const fString& value);
    uint32_t Count() const { return m_count; }
    XmlAttribute* At(uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }

private:
    XmlArena* m_arena;
    XmlAttribute** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
