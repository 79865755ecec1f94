/*
 * Builds and frees element trees. Elements come from the arena's pool or the heap, children are
 * kept in an XmlNodeList with back-pointers to their parent, and whole subtrees are destroyed
 * iteratively. Sibling and child queries go through the parent's list.
 */
#include "core/xml/XmlElement.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "core/mem/fMemory.h"
#include "core/xml/XmlArena.h"

XmlElement* XmlElement::Create(XmlArena* arena) {
    void* mem = arena ? arena->AllocElement() : MemAlloc(sizeof(XmlElement));
    return mem ? new (mem) XmlElement(arena) : nullptr;
}

void XmlElement::Destroy(XmlElement* element) {
    // Post-order and without recursion, so a deeply nested tree cannot
    // exhaust the stack: descend to a leaf, unlink it, free it, go up.
    XmlElement* e = element;
    // A null element does nothing. The top element is not removed from its own parent's list;
    // callers such as SetRoot only drop their pointer. For example, with root A and children B and
    // C, it frees C, then B, then A.
    while (e) {
        if (uint32_t n = e->m_children.Count()) {
            e = e->m_children.At(n - 1);
            continue;
        }
        XmlElement* parent = e == element ? nullptr : e->m_parent;
        // Popping the child keeps the parent's list shrinking, so each element's list is empty by
        // the time it is destroyed.
        if (parent) parent->m_children.PopLast();
        XmlArena* arena = e->m_arena;
        e->~XmlElement();
        if (arena) arena->FreeElement(e);
        else MemFree(e);
        e = parent;
    }
}

bool XmlElement::AppendChild(XmlElement* child) {
    if (!child || !m_children.Append(child)) return false;
    child->m_parent = this;
    return true;
}

bool XmlElement::FirstChild(XmlElement** out) const { return ChildAt(0, out); }

bool XmlElement::ChildAt(uint32_t index, XmlElement** out) const {
    XmlElement* e = m_children.At(index);
    if (out) *out = e;
    return e != nullptr;
}

bool XmlElement::NextSibling(XmlElement** out) const {
    XmlElement* next = nullptr;
    if (m_parent) {
        // IndexOf scans the whole list, so walking n siblings this way costs on the order of n
        // squared comparisons.
        int32_t i = m_parent->m_children.IndexOf(this);
        if (i >= 0) next = m_parent->m_children.At(uint32_t(i) + 1);
    }
    if (out) *out = next;
    return next != nullptr;
}

bool XmlElement::FindAttribute(const char* name, XmlAttribute** out, bool create, bool caseSensitive) const {
    if (out) *out = nullptr;
    if (!name) return false;
    for (uint32_t i = 0; i < m_attributes.Count(); ++i) {
        XmlAttribute* a = m_attributes.At(i);
        const char* n = a->GetName().CStr();
        if (caseSensitive ? std::strcmp(n, name) == 0 : strcasecmp(n, name) == 0) {
            if (out) *out = a;
            return true;
        }
    }
    if (!create) return false;
    // When create is set, this const method still adds the attribute, using the same allocation
    // path as the parser's appends.
    XmlAttribute* a = const_cast<XmlAttributeList&>(m_attributes).Append(fString(name), fString());
    if (out) *out = a;
    return a != nullptr;
}
