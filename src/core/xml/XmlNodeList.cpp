/*
 * Keeps an element's owned children in an array that grows by doubling, taken from the arena or
 * the heap; clearing the list destroys every child's subtree.
 */
#include "core/xml/XmlNodeList.h"

#include "core/xml/XmlElement.h"
#include "core/xml/XmlNodeArray.h"

using namespace XmlNodeArray;

void XmlNodeList::Clear() {
    for (uint32_t i = 0; i < m_count; ++i) XmlElement::Destroy(m_items[i]);
    ArrayFree(m_arena, m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
}

bool XmlNodeList::Append(XmlElement* element) {
    // On failure the list is unchanged and the caller keeps ownership of the element.
    if (!GrowArray(m_arena, m_items, m_count, m_capacity, m_count + 1)) return false;
    m_items[m_count++] = element;
    return true;
}

// Only unlinks the element and never destroys it; returns null when the list is empty.
XmlElement* XmlNodeList::PopLast() { return m_count ? m_items[--m_count] : nullptr; }

int32_t XmlNodeList::IndexOf(const XmlElement* element) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_items[i] == element) return int32_t(i);
    return -1;
}
