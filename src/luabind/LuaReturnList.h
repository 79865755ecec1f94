// LuaReturnList: the results a handler pushes. Each member pushes one or two
// values, adds their number to the count and returns the new count, which
// the handler returns.
#pragma once

#include <cstdint>

#include "luabind/LuaClass.h"
#include "script/lua.h"

struct GUIQuad;
struct Matrix34;
struct Vector4;
struct fRect;

class LuaReturnList {
public:
    explicit LuaReturnList(lua_State* L) : m_state(L) {}

    lua_State* GetState() const { return m_state; }
    int GetCount() const { return m_count; }

    int PushInt(int32_t value);
    int PushBool(uint8_t value);   // non-zero is true
    int PushFloat(float value);
    int PushNumber(lua_Number value);
    // A light userdata whose pointer bits are the value (a mask word).
    int PushBits(uint32_t bits);
    int PushFloat2(float first, float second);
    int PushVector2(const float* xy);    // two consecutive floats
    int PushVector3(const float* xyzw);  // the first three floats of a 16-byte vector

    // A new orientation copy (a box holding null when no block was had).
    int PushOrientation(const Matrix34& value);
    // As PushOrientation; nil for null, still one result.
    int PushOrientationPtr(const Matrix34* value);
    // The position as a vector3, then a new orientation copy: two results.
    int PushPositionOrientation(const Vector4& position, const Matrix34& value);

    // A new fRect copy (a box holding null when no block was had).
    int PushRect(const fRect& value);
    // A new textureregion copy of the quad; defined with the textureregion
    // class in the script function library, where GUIQuad is known.
    int PushTextureRegion(const GUIQuad& value);
    // A new LuaPhyUserdata copy of the 4-byte value, or nil for null (one
    // result either way); defined with the physics classes.
    int PushPhyUserdataPtr(const uint32_t* value);

    // The object's box with identity, or nil for null.
    template <class T>
    int PushObject(T* object) {
        LuaClass<T>::PushObject(m_state, object);
        return ++m_count;
    }

private:
    lua_State* m_state;
    int m_count = 0;
};
