// The base of every script game object: handle, type, kind, reference
// count, visibility and state flags, and a debug name. Objects are made and
// destroyed only by the game-object manager.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

enum GameObjectKind : int32_t {
    kGameObject2D = 2,
    kGameObject3D = 3,
    kTextureTrail2D = 7,
    kGameObjectBloomModel = 8,
};

// The visibility bit of a script context: 2 << ((min(c, 5) - 1) & 31) on
// 32 bits, which is 0 for context 0 (the server shows nothing).
inline uint32_t ContextVisibilityMask(int32_t context) {
    const int32_t c = context > 5 ? 5 : context;
    return 2u << ((uint32_t)(c - 1) & 31u) & 0xFFFFFFFFu;
}

class LuaGameObject {
public:
    enum Flag : uint32_t {
        kVisible = 1u,
        kVisibleOnPlayers = 30u,  // players 1 to 4
        kDestroyRequested = 32u,
        kCreateMsgsPending = 64u,
    };

    LuaGameObject(uint32_t handle, int32_t kind, int32_t type, bool mirrored, bool delayCreationMessage);
    virtual ~LuaGameObject() = default;
    LuaGameObject(const LuaGameObject&) = delete;
    LuaGameObject& operator=(const LuaGameObject&) = delete;

    // Two kind operations nothing calls; only their results are fixed.
    virtual int32_t KindValue(int32_t) { return 0; }
    virtual bool KindTest(int32_t) { return true; }

    void SetRefCount(int32_t count) { refCount = count; }
    int32_t DecRef() { return --refCount; }

    // The owning script context: handle bits 8 to 15.
    int32_t GetOwner() const { return (int32_t)((handle >> 8) & 0xFFu); }
    bool IsVisibleInContext(int32_t context) const { return (flags & ContextVisibilityMask(context)) != 0; }

    uint8_t  mirrored;
    uint32_t handle;
    int32_t  type;
    int32_t  kind;
    int32_t  refCount = 0;
    uint32_t flags;
    fString  debugName;
};
