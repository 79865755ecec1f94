/*
 * Manages the owned attribute pointers of an element: each attribute is placement-constructed in
 * arena or heap memory, and its pointer is kept in a growable array.
 */
#include "core/xml/XmlAttributeList.h"

#include <new>

#include "core/mem/fMemory.h"
#include "core/xml/XmlArena.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlNodeArray.h"

using namespace XmlNodeArray;

namespace {

void DestroyAttribute(XmlAttribute* a) {
    // The arena is read before the destructor runs, because the object is gone afterwards.
    XmlArena* arena = a->GetArena();
    a->~XmlAttribute();
    if (arena) arena->FreeAttribute(a);
    else MemFree(a);
}

}  // namespace

void XmlAttributeList::Clear() {
    for (uint32_t i = 0; i < m_count; ++i) DestroyAttribute(m_items[i]);
    // The array goes back to the arena only when it was the arena's last raw allocation; otherwise
    // it stays until the arena dies.
    ArrayFree(m_arena, m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
}

bool XmlAttributeList::Reserve(uint32_t count) {
    return GrowArray(m_arena, m_items, m_count, m_capacity, count);
}

XmlAttribute* XmlAttributeList::Append(const fString& name, const fString& value) {
    // The slot is reserved before the attribute is made, so a full array never leaves an unlisted
    // attribute behind.
    if (!Reserve(m_count + 1)) return nullptr;
    void* mem = m_arena ? m_arena->AllocAttribute() : MemAlloc(sizeof(XmlAttribute));
    if (!mem) return nullptr;
    auto* a = new (mem) XmlAttribute(m_arena);
    a->SetName(name);
    a->SetValue(value);
    m_items[m_count++] = a;
    return a;
}
