// The native objects behind the scripts' physics handles: a body handle
// (LuaPhyBody), the joint handles (LuaPhyJoint and its two kinds) and the
// collision user-data value (LuaPhyUserdata). The script physics library
// makes and frees the handles; their methods are bound in the wrap_ files.
//
// Handles are plain heap objects the script state only names through boxes.
// When a handle is freed, the forget hook (installed by the game with its
// script state) empties the handle's box, so a script that kept it gets no
// answer instead of reaching freed memory.
#pragma once
#include <cstdint>

#include <box2d/b2_math.h>

class PhyBody;
class PhyJoint;
class SharedPhyWorld;

namespace LuaPhyHandles {
using ForgetHook = void (*)(void* handle);
// Null removes the hook.
void SetForgetHook(ForgetHook hook);
// Calls the hook (when one is installed) for a handle being freed.
void Forget(void* handle);
}  // namespace LuaPhyHandles

class LuaPhyBody {
public:
    LuaPhyBody() = default;
    // Forgets the handle's boxes. A body still held loses its link to this
    // handle (it stays in the world).
    ~LuaPhyBody();
    LuaPhyBody(const LuaPhyBody&) = delete;
    LuaPhyBody& operator=(const LuaPhyBody&) = delete;

    // Makes the body in the world (category null: the default 1); its user
    // data is objectId and phyBody is the slot the world nulls when it frees
    // the body. Nothing when the handle already holds a body.
    void CreateBody(SharedPhyWorld* world, bool fixedRotation, const uint32_t* category);
    // Switches the body off for the world to free at its next step; the
    // handle lets go of it.
    void DestroyBody(SharedPhyWorld* world);

    PhyBody* phyBody = nullptr;
    uint32_t objectId = 0;
};

// A copy of a body's object id handed to scripts.
struct LuaPhyUserdata {
    uint32_t objectId;
};

class LuaPhyJoint {
public:
    LuaPhyJoint() = default;
    // Forgets the handle's boxes and deletes a wrapper still held (its
    // library joint, when one is left, stays in the world).
    virtual ~LuaPhyJoint();
    LuaPhyJoint(const LuaPhyJoint&) = delete;
    LuaPhyJoint& operator=(const LuaPhyJoint&) = delete;

    // The world destroys the joint; the pointer becomes null.
    void DestroyJoint(SharedPhyWorld* world);

    PhyJoint* joint = nullptr;
};

class LuaPhyJoint_Revolute : public LuaPhyJoint {
public:
    // Stores the world's new revolute joint (a null body is the ground);
    // false when none was made.
    bool CreateJoint(SharedPhyWorld* world, PhyBody* a, PhyBody* b, const b2Vec2& anchor);
};

class LuaPhyJoint_Prismatic : public LuaPhyJoint {
public:
    bool CreateJoint(SharedPhyWorld* world, PhyBody* a, PhyBody* b, const b2Vec2& anchor, const b2Vec2& axis,
                     bool collideConnected);
};
