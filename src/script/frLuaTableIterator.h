// frLuaTableIterator: the table, key and value of one step of a walk over a
// script table, each held by a handle; released value, key, table.
#pragma once

#include "script/frLuaValue.h"

// Walks a table through handles: Begin gives the first pair, Next the
// following one, and a walk has ended when key and value are nil (End).
class frLuaTableIterator {
public:
    frLuaTableIterator() = default;
    frLuaTableIterator(const frLuaTableIterator&) = default;
    frLuaTableIterator& operator=(const frLuaTableIterator&) = default;

    static frLuaTableIterator Begin(const frLuaValue& table);
    static frLuaTableIterator End(const frLuaValue& table);
    // Moves to the pair after the current key; nil key and value at the end.
    void Next();

    const frLuaValue& GetTable() const { return m_table; }
    const frLuaValue& GetKey() const { return m_key; }
    const frLuaValue& GetValue() const { return m_value; }

    // Equal in content: the three values are raw-equal.
    bool operator==(const frLuaTableIterator& other) const;

private:
    // Pushes the table and the key and takes the pair lua_next gives.
    void Step();

    frLuaValue m_table;
    frLuaValue m_key;
    frLuaValue m_value;
};
