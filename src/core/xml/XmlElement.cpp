#include "core/mem/fMemory.h"
#include "core/xml/XmlDocument.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Node arrays: from the arena when there is one, else from the heap. They
// grow to twice their capacity (at least 4 entries) by a new block and a copy.
void* ArrayAlloc(XmlArena* arena, uint32_t bytes) { return arena ? arena->AllocRaw(bytes) : MemAlloc(bytes); }

void ArrayFree(XmlArena* arena, void* p) {
    if (!p) return;
    if (arena) arena->FreeRaw(p);
    else MemFree(p);
}

template <class T>
bool GrowArray(XmlArena* arena, T**& items, uint32_t count, uint32_t& capacity, uint32_t needed) {
    if (needed <= capacity) return true;
    uint64_t grown = capacity ? uint64_t(capacity) * 2 : 4;
    while (grown < needed) grown *= 2;
    if (grown * sizeof(T*) > 0x7FFF0000u) return false;
    auto** fresh = static_cast<T**>(ArrayAlloc(arena, uint32_t(grown * sizeof(T*))));
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, count * sizeof(T*));
    ArrayFree(arena, items);
    items = fresh;
    capacity = uint32_t(grown);
    return true;
}

void DestroyAttribute(XmlAttribute* a) {
    XmlArena* arena = a->GetArena();
    a->~XmlAttribute();
    if (arena) arena->FreeAttribute(a);
    else MemFree(a);
}

}  // namespace

// ---- XmlNodeList ------------------------------------------------------------

void XmlNodeList::Clear() {
    for (uint32_t i = 0; i < m_count; ++i) XmlElement::Destroy(m_items[i]);
    ArrayFree(m_arena, m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
}

bool XmlNodeList::Append(XmlElement* element) {
    if (!GrowArray(m_arena, m_items, m_count, m_capacity, m_count + 1)) return false;
    m_items[m_count++] = element;
    return true;
}

XmlElement* XmlNodeList::PopLast() { return m_count ? m_items[--m_count] : nullptr; }

int32_t XmlNodeList::IndexOf(const XmlElement* element) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_items[i] == element) return int32_t(i);
    return -1;
}

// ---- XmlAttributeList -------------------------------------------------------

void XmlAttributeList::Clear() {
    for (uint32_t i = 0; i < m_count; ++i) DestroyAttribute(m_items[i]);
    ArrayFree(m_arena, m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
}

bool XmlAttributeList::Reserve(uint32_t count) {
    return GrowArray(m_arena, m_items, m_count, m_capacity, count);
}

XmlAttribute* XmlAttributeList::Append(const fString& name, const fString& value) {
    if (!Reserve(m_count + 1)) return nullptr;
    void* mem = m_arena ? m_arena->AllocAttribute() : MemAlloc(sizeof(XmlAttribute));
    if (!mem) return nullptr;
    auto* a = new (mem) XmlAttribute(m_arena);
    a->SetName(name);
    a->SetValue(value);
    m_items[m_count++] = a;
    return a;
}

// ---- XmlAttribute -----------------------------------------------------------

bool XmlAttribute::ToBool(bool* ok) const {
    if (ok) *ok = true;
    const char* v = GetValue().CStr();
    if (strcasecmp(v, "true") == 0 || std::strcmp(v, "1") == 0) return true;
    if (strcasecmp(v, "false") == 0 || std::strcmp(v, "0") == 0) return false;
    if (ok) *ok = false;
    return false;
}

uint32_t XmlAttribute::ToUInt(bool* ok) const {
    const char* v = GetValue().CStr();
    errno = 0;
    unsigned long long r = std::strtoull(v, nullptr, 0);
    // Values beyond 32 bits (a minus sign wraps to one) saturate, as a
    // 32-bit unsigned conversion does.
    const bool overflow = errno == ERANGE || r > 0xFFFFFFFFull;
    const uint32_t result = overflow ? 0xFFFFFFFFu : uint32_t(r);
    if (!ok) return result;
    *ok = true;
    if (overflow) {
        *ok = false;
        return 0;
    }
    bool hex = false;
    for (uint32_t i = 0; v[i]; ++i) {
        char c = v[i];
        if (c >= '0' && c <= '9') continue;
        if (i == 1 && c == 'x') {
            hex = true;
            continue;
        }
        if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) continue;
        *ok = false;
        return 0;
    }
    return result;
}

// ---- XmlElement -------------------------------------------------------------

XmlElement* XmlElement::Create(XmlArena* arena) {
    void* mem = arena ? arena->AllocElement() : MemAlloc(sizeof(XmlElement));
    return mem ? new (mem) XmlElement(arena) : nullptr;
}

void XmlElement::Destroy(XmlElement* element) {
    // Post-order and without recursion, so a deeply nested tree cannot
    // exhaust the stack: descend to a leaf, unlink it, free it, go up.
    XmlElement* e = element;
    while (e) {
        if (uint32_t n = e->m_children.Count()) {
            e = e->m_children.At(n - 1);
            continue;
        }
        XmlElement* parent = e == element ? nullptr : e->m_parent;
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
    XmlAttribute* a = const_cast<XmlAttributeList&>(m_attributes).Append(fString(name), fString());
    if (out) *out = a;
    return a != nullptr;
}
