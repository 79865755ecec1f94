// The list of an element's child elements.
#pragma once
#include <cstdint>

class XmlArena;
class XmlElement;

// The child elements of an element, in document order; owns them.
class XmlNodeList {
public:
    explicit XmlNodeList(XmlArena* arena) : m_arena(arena) {}
    ~XmlNodeList() { Clear(); }
    XmlNodeList(const XmlNodeList&) = delete;
    XmlNodeList& operator=(const XmlNodeList&) = delete;

    void Clear();
    bool Append(XmlElement* element);
    uint32_t Count() const { return m_count; }
    XmlElement* At(uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }
    int32_t IndexOf(const XmlElement* element) const;
    // Takes the last element out of the list without deleting it.
    XmlElement* PopLast();

private:
    XmlArena* m_arena;
    XmlElement** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
