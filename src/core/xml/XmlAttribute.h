// An attribute of an element: its name and value, with the value's readings
// as a flag and as a number.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/xml/XmlValue.h"

class XmlArena;

class XmlAttribute : public XmlValue {
public:
    explicit XmlAttribute(XmlArena* arena) : m_arena(arena) {}
    const fString& GetName() const { return m_name; }
    void SetName(const fString& name) { m_name = name; }

    // "true" or "1" give true, "false" or "0" false (any case); any other
    // value gives false and sets ok false. ok is set true first.
    bool ToBool(bool* ok = nullptr) const;
    // The value as an unsigned number in base-prefix notation (0x hex, 0
    // octal); reading stops at the first character not of the number and
    // values of 2^32 or more give 0xFFFFFFFF. With ok given the text is
    // checked: overflow or any character that is not a digit (or the x at
    // index 1 and, after it, a hex letter) gives ok false and 0.
    uint32_t ToUInt(bool* ok = nullptr) const;

    XmlArena* GetArena() const { return m_arena; }

private:
    XmlArena* m_arena;
    fString m_name;
};
