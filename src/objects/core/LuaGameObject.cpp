/*
 * Builds the base object's flags: visible from the start, plus pending creation messages when
 * delayed and player visibility when mirrored.
 */
#include "objects/core/LuaGameObject.h"

LuaGameObject::LuaGameObject(uint32_t handle_, int32_t kind_, int32_t type_, bool mirrored_,
                             bool delayCreationMessage)
    : mirrored(mirrored_ ? 1 : 0), handle(handle_), type(type_), kind(kind_) {
    flags = delayCreationMessage ? (kVisible | kCreateMsgsPending) : kVisible;
    if (mirrored_) flags |= kVisibleOnPlayers;
}
