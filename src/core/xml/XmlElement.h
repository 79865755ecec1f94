// An element of a document: its name, attributes, child elements, own text
// and the source lines where it starts and ends.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeList.h"
#include "core/xml/XmlNode.h"
#include "core/xml/XmlNodeList.h"
#include "core/xml/XmlValue.h"

class XmlArena;

class XmlElement : public XmlNode {
public:
    explicit XmlElement(XmlArena* arena) : m_arena(arena), m_children(arena), m_attributes(arena) {}

    // A new element from the arena's pool (or the heap without an arena);
    // null when out of memory.
    static XmlElement* Create(XmlArena* arena);
    // Deletes the element with its whole subtree.
    static void Destroy(XmlElement* element);

    const fString& GetName() const { return m_text; }
    void SetName(const fString& name) { m_text = name; }
    XmlElement* GetParent() const { return m_parent; }
    // The element's own character data after the whitespace rule.
    const fString& GetElementText() const { return m_value.GetValue(); }
    XmlValue& GetTextValue() { return m_value; }
    uint32_t GetStartLine() const { return m_startLine; }
    uint32_t GetEndLine() const { return m_endLine; }
    XmlNodeList& GetChildren() { return m_children; }
    const XmlNodeList& GetChildren() const { return m_children; }
    XmlAttributeList& GetAttributes() { return m_attributes; }
    const XmlAttributeList& GetAttributes() const { return m_attributes; }

    bool FirstChild(XmlElement** out) const;
    bool NextSibling(XmlElement** out) const;
    bool ChildAt(uint32_t index, XmlElement** out) const;
    // Searches the attributes in order (ignoring case unless caseSensitive);
    // when none matches and create is set, appends an empty one of that name.
    bool FindAttribute(const char* name, XmlAttribute** out, bool create, bool caseSensitive) const;

    // Tree building (used by the parser).
    bool AppendChild(XmlElement* child);
    void SetParent(XmlElement* parent) { m_parent = parent; }
    void SetLines(uint32_t start, uint32_t end) { m_startLine = start; m_endLine = end; }
    void SetEndLine(uint32_t end) { m_endLine = end; }

private:
    XmlArena* m_arena;
    XmlElement* m_parent = nullptr;
    XmlNodeList m_children;
    XmlValue m_value;
    XmlAttributeList m_attributes;
    uint32_t m_startLine = 0;
    uint32_t m_endLine = 0;
};
