// The orientation pushes of the result list, apart from the plain ones so
// that only handlers that push orientations bring in the class.
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"

int LuaReturnList::PushOrientation(const Matrix34& value) {
    LuaClass<Matrix34>::PushValue(m_state, value);
    return ++m_count;
}

int LuaReturnList::PushOrientationPtr(const Matrix34* value) {
    if (!value) {
        lua_pushnil(m_state);
        return ++m_count;
    }
    return PushOrientation(*value);
}

int LuaReturnList::PushPositionOrientation(const Vector4& position, const Matrix34& value) {
    PushVector3(&position.x);
    return PushOrientation(value);
}
