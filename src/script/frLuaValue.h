// frLuaValue: a counted handle that keeps one script value alive outside
// the stack. Handles share a node (frLuaValueImpl, from a fixed pool); every
// handle to one collectable value shares the one node that the state's
// strong value map names, so the value stays alive until the last handle
// goes. Nil, booleans, light userdata, numbers and vectors live only as
// copies in their nodes. A node belongs to the main state of its frLua,
// whatever thread the handle was made on; handles must be released before
// that state closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "script/lua.h"

class frLuaValueImpl;

class frLuaValue {
public:
    frLuaValue() = default;
    frLuaValue(const frLuaValue& other) { Copy(other); }
    frLuaValue(frLuaValue&& other) noexcept : m_impl(other.m_impl) { other.m_impl = nullptr; }
    ~frLuaValue() { Release(); }
    frLuaValue& operator=(const frLuaValue& other) {
        Assign(other);
        return *this;
    }
    frLuaValue& operator=(frLuaValue&& other) noexcept;

    // A handle to the value at index of L; empty when no node is left.
    static frLuaValue FromStack(lua_State* L, int index);
    static frLuaValue FromStackPair(const std::pair<lua_State*, int>& slot) {
        return FromStack(slot.first, slot.second);
    }

    // Refers to other's node (this handle must be empty or is released first).
    void Copy(const frLuaValue& other);
    // Releases this node and refers to other's; nothing when they are one node.
    void Assign(const frLuaValue& other);
    // Drops the reference and empties the handle.
    void Release();

    // The main state the value belongs to; null for the empty handle.
    lua_State* GetState() const;
    // Pushes the value onto L, or onto the node's state when L is null. The
    // empty handle pushes nil.
    void Push(lua_State* L = nullptr) const;

    bool IsNil() const;   // the empty handle or nil
    bool IsNone() const { return IsNil(); }
    bool IsBoolean() const;
    bool IsNumber() const;   // a number or a string that converts to one
    bool IsString() const;   // a string or a number
    bool IsVector2() const;
    bool IsEmpty() const { return m_impl == nullptr; }

    bool ToBoolean() const;
    lua_Number ToNumber() const;
    lua_Integer ToInteger() const;
    // The text of a string value stays valid while the handle lives; a
    // number's text is held by nothing once this returns.
    const char* ToString(size_t* length = nullptr) const;
    // The first two or three floats of the cell, whatever the tag.
    void ToVector2(float out[2]) const;
    void ToVector3(float out[3]) const;
    // The value's metatable, or a handle to nil.
    frLuaValue GetMetatable() const;

    // The node, for identity checks.
    const frLuaValueImpl* GetImpl() const { return m_impl; }

private:
    frLuaValueImpl* m_impl = nullptr;
};
