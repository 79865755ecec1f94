/*
 * Binds LuaGameObject3D methods to Lua script calls. Each handler takes the object through
 * Take3DSelf, which removes it so the script's own arguments start at index 1. It then reads its
 * arguments with small helpers, changes or queries the object, and pushes its results. Material
 * setters write the object's MaterialOverrideBlock fields and flags, and bone and animation
 * handlers go through the skeleton and the slot leaves. kObj3DMethods maps script names to
 * handlers; RegisterLua registers each entry, and MethodNames reports the names in table order.
 */
#include <cstring>

#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"

#include "core/debug/fReport.h"
#include "lauxlib.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaError.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "luabind/LuaStubs.h"
#include "luabind/NameRegistry.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "objects/model3d/LuaGameObject3DClass.h"
#include "script/frLuaStack.h"

namespace {
// Handler names repeat other classes' (unity builds join their files).
namespace obj3dwrap {

// Self from argument 1, which is removed; null when it is no 3D-object
// instance or its object was destroyed (the method then returns nothing).
LuaGameObject3D* Take3DSelf(lua_State* L) {
    LuaGameObject3D* self = LuaClass<LuaGameObject3D>::GetPtr(L, 1);
    // Removing the object shifts the other arguments down one place; the stack check keeps
    // lua_remove off an empty stack.
    if (lua_gettop(L) >= 1) lua_remove(L, 1);
    return self;
}

#define OBJ3D_SELF                             \
    LuaGameObject3D* self = Take3DSelf(L);     \
    if (!self) return 0

float Num3D(lua_State* L, int i) { return (float)LuaArg(L, i).Number(); }
int Int3D(lua_State* L, int i) { return LuaArg(L, i).Integer(); }
bool Bool3D(lua_State* L, int i) { return LuaArg(L, i).Boolean(); }
const char* Str3D(lua_State* L, int i) {
    const char* s = LuaArg(L, i).String();
    // A null string becomes empty text, so name lookups and fString construction never get null.
    return s ? s : "";
}
// A vector3 argument as (x, y, z, 0); (0, 0, 0, 0) when it is none.
Vector4 Vec3D(lua_State* L, int i) {
    if (lua_type(L, i) != LUA_TVECTOR3) {
        LuaArg::TypeError(L, i, "vector3");
        return Vector4();
    }
    const float* v = static_cast<const float*>(lua_tovector(L, i));
    // The fourth component is always set to 0, whatever the vector holds.
    return Vector4(v[0], v[1], v[2], 0.0f);
}
int PushVec3D(lua_State* L, const Vector4& v) {
    lua_pushvector3(L, v.x, v.y, v.z);
    return 1;
}
void SetFlag3D(LuaGameObject3D* self, uint32_t flag, bool on) {
    if (on)
        self->objectFlags |= flag;
    else
        self->objectFlags &= ~flag;
}
void SetOrientationFrom3D(lua_State* L, LuaGameObject3D* self, int i) {
    // A value that is no orientation is ignored.
    if (const Matrix34* o = LuaClass<Matrix34>::GetPtr(L, i))
        self->SetOrientationRows(o->row[0], o->row[1], o->row[2]);
}

// Transform, layer and model.
int SetPosition(lua_State* L) {
    OBJ3D_SELF;
    const Vector4 p = Vec3D(L, 1);
    self->SetPosition(p.x, p.y, p.z);
    return 0;
}
int GetPosition(lua_State* L) { OBJ3D_SELF; return PushVec3D(L, self->position); }
int SetOrientation(lua_State* L) {
    OBJ3D_SELF;
    SetOrientationFrom3D(L, self, 1);
    return 0;
}
int GetOrientation(lua_State* L) {
    OBJ3D_SELF;
    return LuaReturnList(L).PushOrientation(self->orientation);
}
int SetPositionAndOrientation(lua_State* L) {
    OBJ3D_SELF;
    const Vector4 p = Vec3D(L, 1);
    self->SetPosition(p.x, p.y, p.z);
    SetOrientationFrom3D(L, self, 2);
    return 0;
}
int GetPositionAndOrientation(lua_State* L) {
    OBJ3D_SELF;
    return LuaReturnList(L).PushPositionOrientation(self->position, self->orientation);
}
int SetLayer(lua_State* L) {
    OBJ3D_SELF;
    // The cast through uint8_t keeps the low 8 bits and reads them as signed: 200 is stored as -56
    // and 256 as 0.
    self->layer = (int8_t)(uint8_t)Int3D(L, 1);
    return 0;
}
int GetLayer(lua_State* L) {
    OBJ3D_SELF;
    // A hidden object reports layer -1 whatever layer it stores.
    lua_pushinteger(L, (self->flags & LuaGameObject::kVisible) ? self->layer : -1);
    return 1;
}
int SetModel(lua_State* L) {
    OBJ3D_SELF;
    const char* name = Str3D(L, 1);
    NameRegistry* registry = NameRegistry::GetCurrent();
    // With no current registry the index is 0, and SetModelByIndex decides whether that succeeds.
    const int32_t index = registry ? (int32_t)registry->LookupCStr(name, kNameRegistryModel) : 0;
    if (self->SetModelByIndex(index)) return 0;
    {
        // The text is on the stack before the error unwinds past this frame,
        // so the formatted string is released first.
        fString message;
        fString::Format(message, "SetModel(%s) failed! Check model has been registered.", name);
        lua_pushstring(L, message.CStr());
    }
    // lua_error raises the pushed message and does not return to this function.
    return lua_error(L);
}

// Flags and settings.
int BlockRender(lua_State* L) { OBJ3D_SELF; SetFlag3D(self, LuaGameObject3D::kRenderBlocked, Bool3D(L, 1)); return 0; }
int SetFrustumClipping(lua_State* L) {
    OBJ3D_SELF;
    SetFlag3D(self, LuaGameObject3D::kFrustumClipping, Bool3D(L, 1));
    return 0;
}
int SetVerticalMirror(lua_State* L) { OBJ3D_SELF; SetFlag3D(self, LuaGameObject3D::kVerticalMirror, Bool3D(L, 1)); return 0; }
int SetPosAndOrientMirroring(lua_State* L) {
    OBJ3D_SELF;
    SetFlag3D(self, LuaGameObject3D::kPosOrientMirroring, Bool3D(L, 1));
    return 0;
}
int SetAnimMirroring(lua_State* L) { OBJ3D_SELF; SetFlag3D(self, LuaGameObject3D::kAnimMirroring, Bool3D(L, 1)); return 0; }
int EnableAnimOffScreen(lua_State* L) {
    OBJ3D_SELF;
    SetFlag3D(self, LuaGameObject3D::kAnimateOffScreen, Bool3D(L, 1));
    return 0;
}
// Stored as 1 or 0.
int SetAdvanceWhenPaused(lua_State* L) { OBJ3D_SELF; self->advanceWhenPaused = Bool3D(L, 1) ? 1 : 0; return 0; }
int SetScale(lua_State* L) { OBJ3D_SELF; self->scale = Num3D(L, 1); return 0; }
int GetScale(lua_State* L) { OBJ3D_SELF; lua_pushnumber(L, self->scale); return 1; }
int SetProjectsShadow(lua_State* L) {
    OBJ3D_SELF;
    SetFlag3D(self, LuaGameObject3D::kProjectsShadow, Bool3D(L, 1));
    // An absent second argument gives the default radius; any given value is read as a number.
    self->shadowRadius = lua_isnone(L, 2) ? LuaGameObject3D::kDefaultShadowRadius : Num3D(L, 2);
    return 0;
}
int SetShadowPriority(lua_State* L) { OBJ3D_SELF; self->shadowPriority = (int8_t)(uint8_t)Int3D(L, 1); return 0; }
int SetShadowRadiusExtension(lua_State* L) { OBJ3D_SELF; self->shadowRadiusExtension = Num3D(L, 1); return 0; }
int SetShadowTrackBone(lua_State* L) {
    OBJ3D_SELF;
    self->shadowTrackBoneName = fString(Str3D(L, 1));
    // Resetting the index to kNoBone means no bone index from the previous name stays paired with
    // the new name.
    self->shadowTrackBone = LuaGameObject3D::kNoBone;
    return 0;
}
int SetShadowCaster(lua_State* L) {
    OBJ3D_SELF;
    ReportMessage(kReportMessage, nullptr, "Needs Porting:", "LuaGameObject3D", 0, "Code\\LuaGameObject3D", 2789,
                  "LuaGameObject3D::SetShadowCaster");
    return 0;
}
int SetDebugRenderHitCheck(lua_State* L) {
    OBJ3D_SELF;
    (void)Bool3D(L, 1);
    return 0;
}
int ClearHitPrimDisabledFlags(lua_State* L) { OBJ3D_SELF; self->hitPrimDisabledFlags = 0; return 0; }

// Hit checks: this object answers no hit.
int RayHitCheck(lua_State* L) {
    OBJ3D_SELF;
    // Only argument 4 is read; it decides whether three or four fixed values come back: false,
    // empty text, the zero vector, and a zero normal when asked.
    const bool wantNormal = Bool3D(L, 4);
    lua_pushboolean(L, 0);
    lua_pushstring(L, "");
    PushVec3D(L, Vector4());
    if (!wantNormal) return 3;
    PushVec3D(L, Vector4());
    return 4;
}
int RayHitCheckID(lua_State* L) {
    OBJ3D_SELF;
    const Vector4 from = Vec3D(L, 1), to = Vec3D(L, 2);
    const bool flag = Bool3D(L, 3), wantNormal = Bool3D(L, 4);
    Vector4 hit, normal;
    int32_t id = 0;
    // A normal is asked for only when the script wants one; the id stays 0 unless the check writes
    // it.
    const bool result = self->RayHitCheck(from, to, &hit, &id, flag, wantNormal ? &normal : nullptr);
    lua_pushboolean(L, result);
    lua_pushinteger(L, id);
    PushVec3D(L, hit);
    if (!wantNormal) return 3;
    PushVec3D(L, normal);
    return 4;
}
int SphereSweepObject(lua_State* L) {
    OBJ3D_SELF;
    // The fourth argument is returned as a number, unchanged.
    lua_pushnumber(L, Num3D(L, 4));
    return 1;
}
int SphereHitCheck(lua_State* L) {
    OBJ3D_SELF;
    // The third argument comes back as the contact point, together with false, 0 and empty text.
    const Vector4 v = Vec3D(L, 3);
    lua_pushboolean(L, 0);
    PushVec3D(L, v);
    lua_pushnumber(L, 0);
    lua_pushstring(L, "");
    return 4;
}

// Materials.
int SetRenderStyle(lua_State* L) {
    OBJ3D_SELF;
    self->SetRenderStyleString(fString(Str3D(L, 1)));
    return 0;
}
int SetAlpha(lua_State* L) { OBJ3D_SELF; self->alpha = Num3D(L, 1); return 0; }
int SetVariableTexture(lua_State* L) {
    OBJ3D_SELF;
    const char* param = Str3D(L, 1);
    // An empty parameter name clears both the name and kTexture; the texture from argument 2 is
    // looked up either way.
    if (*param) {
        self->overrides.textureParamName = fString(param);
        self->overrides.flags |= MaterialOverrideBlock::kTexture;
    } else {
        self->overrides.textureParamName = fString();
        self->overrides.flags &= ~uint32_t(MaterialOverrideBlock::kTexture);
    }
    LuaGameObject3D::LookUpTexture(&self->overrides, Str3D(L, 2));
    return 0;
}
int SetTexture(lua_State* L) {
    OBJ3D_SELF;
    LuaGameObject3D::LookUpTexture(&self->overrides, Str3D(L, 1));
    return 0;
}
int SetIrradVolSamplingPos(lua_State* L) {
    OBJ3D_SELF;
    self->overrides.samplingPosition = Vec3D(L, 1);
    // Nothing in this file clears flag 8 again, so from now on Apply samples at this position
    // rather than at the object.
    self->overrides.flags |= MaterialOverrideBlock::kSamplingPosition;
    return 0;
}
int GetIrradVolSamplingPos(lua_State* L) { OBJ3D_SELF; return PushVec3D(L, self->overrides.samplingPosition); }

// Fixed answers: the orientation by name is the identity, a bone's name
// the empty text.
int AlwaysTrue3D(lua_State* L) { OBJ3D_SELF; lua_pushboolean(L, 1); return 1; }
int IdentityOrientation3D(lua_State* L) { OBJ3D_SELF; return LuaReturnList(L).PushOrientation(Matrix34::Identity()); }
int EmptyBoneName3D(lua_State* L) { OBJ3D_SELF; lua_pushstring(L, ""); return 1; }
// Bones. An index argument is kept in 16 bits.
uint16_t Bone3D(lua_State* L, int i) { return (uint16_t)Int3D(L, i); }
// v's x, y, z turned by the object's orientation rows.
Vector4 Turn3D(const LuaGameObject3D* self, const Vector4& v) {
    const Matrix34& o = self->orientation;
    // Treats the rows as axes: the result is x·row0 + y·row1 + z·row2, so (1, 0, 0) gives row 0
    // back.
    return Vector4(v.x * o.row[0].x + v.y * o.row[1].x + v.z * o.row[2].x,
                   v.x * o.row[0].y + v.y * o.row[1].y + v.z * o.row[2].y,
                   v.x * o.row[0].z + v.y * o.row[1].z + v.z * o.row[2].z, 0.0f);
}
Vector4 Add3D(const Vector4& a, const Vector4& b) { return Vector4(a.x + b.x, a.y + b.y, a.z + b.z, 0.0f); }
int GetAnimBonePosition(lua_State* L) {
    OBJ3D_SELF;
    const frSkeletonData* skeleton = self->GetSkeleton(0);
    // An unknown bone or a missing skeleton gives kNoBone, narrowed to 16 bits like other indices.
    const uint32_t bone = skeleton ? skeleton->FindBoneByName(Str3D(L, 1)) : LuaGameObject3D::kNoBone;
    return PushVec3D(L, self->GetBoneModelPosition((uint16_t)bone));
}
int GetAnimBonePositionFromIdx(lua_State* L) { OBJ3D_SELF; return PushVec3D(L, self->GetBoneModelPosition(Bone3D(L, 1))); }
int GetAnimBoneWorldPositionFromIdx(lua_State* L) {
    OBJ3D_SELF;
    return PushVec3D(L, self->GetBoneWorldPosition(Bone3D(L, 1)));
}
int GetAnimBoneOrientationFromIdx(lua_State* L) {
    OBJ3D_SELF;
    Matrix34 o;
    self->GetBoneOrientation(&o, Bone3D(L, 1));
    return LuaReturnList(L).PushOrientation(o);
}
int GetBonePosOrient(lua_State* L) {
    OBJ3D_SELF;
    const bool world = Bool3D(L, 2);
    Matrix44 m;
    // No bone: the object's own position and orientation.
    if (!self->GetBoneModelMatrix(Bone3D(L, 1), &m))
        return LuaReturnList(L).PushPositionOrientation(self->position, self->orientation);
    // Row 3 of the bone matrix is its model-space translation; turned by the object's orientation
    // it is relative to the object, and the world flag adds the object's position.
    Vector4 pos = Turn3D(self, m.row[3]);
    if (world) pos = Add3D(pos, self->position);
    Matrix34 r;
    // Each bone axis is turned the same way, giving the bone's orientation in object-rotated
    // space.
    for (int k = 0; k < 3; ++k) r.row[k] = Turn3D(self, m.row[k]);
    return LuaReturnList(L).PushPositionOrientation(pos, r);
}
int GetBonePosFromSkeleton(lua_State* L) {
    OBJ3D_SELF;
    const uint16_t bone = Bone3D(L, 1);
    const bool world = Bool3D(L, 2);
    const frSkeletonData* skeleton = self->GetSkeleton(0);
    const Matrix44* matrices = skeleton ? skeleton->BoneMatrices() : nullptr;
    // A missing skeleton, missing matrices or a bone index at or past boneCount all give the zero
    // vector.
    if (!matrices || bone >= skeleton->boneCount) return PushVec3D(L, Vector4());
    // The translation is read from row 3 of the stored matrix after inverting it, then turned and
    // offset like GetBonePosOrient.
    const Matrix44 s = Matrix44Inverse(matrices[bone]);
    Vector4 v = Turn3D(self, s.row[3]);
    if (world) v = Add3D(v, self->position);
    return PushVec3D(L, v);
}
int FindVisibilityFlagByName(lua_State* L) {
    OBJ3D_SELF;
    const frSkeletonData* skeleton = self->GetSkeleton(0);
    // Pushed as a number; kNotFound when there is no skeleton.
    lua_pushnumber(L, skeleton ? skeleton->FindFlagByName(Str3D(L, 1)) : frSkeletonData::kNotFound);
    return 1;
}
int FindBoneByName(lua_State* L) {
    OBJ3D_SELF;
    const frSkeletonData* skeleton = self->GetSkeleton(0);
    // Unlike the other bone queries, a missing skeleton raises a script error here.
    if (!skeleton) return LuaRaiseMessage(L, "`GameObject3D:Lua_FindBoneByName': no model to work on!");
    lua_pushinteger(L, (lua_Integer)skeleton->FindBoneByName(Str3D(L, 1)));
    return 1;
}

// Animation slots.
// Argument i when given (then read as its type), else the default.
float OptNum3D(lua_State* L, int i, float def) { return lua_gettop(L) >= i ? Num3D(L, i) : def; }
bool OptBool3D(lua_State* L, int i, bool def) { return lua_gettop(L) >= i ? Bool3D(L, i) : def; }

int CreateAnimManager(lua_State* L) { OBJ3D_SELF; self->CreateAnimManager(Int3D(L, 1)); return 0; }
int DestroyAnimManager(lua_State* L) { OBJ3D_SELF; self->DestroyAnimManager(); return 0; }
int SetAnimation(lua_State* L) {
    OBJ3D_SELF;
    const int slot = Int3D(L, 1);
    NameRegistry* registry = NameRegistry::GetCurrent();
    const int32_t index = registry ? (int32_t)registry->LookupCStr(Str3D(L, 2), kNameRegistryModelAnim) : 0;
    lua_pushboolean(L, self->SetSlotAnimation(slot, index));
    return 1;
}
int PlayAnimation(lua_State* L) {
    OBJ3D_SELF;
    const int slot = Int3D(L, 1);
    frAnimPlayParams p{};
    if (OptBool3D(L, 2, false)) p.flags |= kAnimPlayLoop;
    // With only a slot given: no loop, priority 1, forwards, fade 0, start 0, rate 1, no hold,
    // weight 1, not mirrored.
    p.priority = (uint32_t)(lua_gettop(L) >= 3 ? Int3D(L, 3) : 1);
    if (OptBool3D(L, 4, true)) p.flags |= kAnimPlayForwards;
    p.fadeTime = OptNum3D(L, 5, 0.0f);
    p.startPosition = OptNum3D(L, 6, 0.0f);
    p.rate = OptNum3D(L, 7, 1.0f);
    if (OptBool3D(L, 8, false)) p.flags |= LuaGameObject3D::kPlayHold;
    p.weight = OptNum3D(L, 9, 1.0f);
    if (OptBool3D(L, 10, false)) p.flags |= kAnimPlayMirrored;
    self->PlayInSlot(slot, p);
    return 0;
}
int StopAnimation(lua_State* L) {
    OBJ3D_SELF;
    self->StopSlot(Int3D(L, 1), OptNum3D(L, 2, 0.0f), OptBool3D(L, 3, false));
    return 0;
}
int StopAllAnimations(lua_State* L) { OBJ3D_SELF; self->StopAllAnimations(); return 0; }
int IsAnimPlaying(lua_State* L) { OBJ3D_SELF; lua_pushboolean(L, self->SlotLeaf(Int3D(L, 1)) != nullptr); return 1; }
// A slot number at or past the slots answers `outside`; an empty slot 0.
bool SlotInRange3D(LuaGameObject3D* self, int slot) { return slot >= 0 && slot < self->slotCount; }
int GetAnimWeight(lua_State* L) {
    OBJ3D_SELF;
    const int slot = Int3D(L, 1);
    const frAnimLeaf* leaf = self->SlotLeaf(slot);
    // A slot outside the slots reports 1, an empty slot inside reports 0: with slotCount 2, slot 5
    // gives 1 and an empty slot 1 gives 0.
    lua_pushnumber(L, !SlotInRange3D(self, slot) ? 1.0f : leaf ? leaf->weight : 0.0f);
    return 1;
}
int SetAnimWeight(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1))) {
        // The leaf stops being marked as fading before its weight is set by hand.
        leaf->cursor.flags &= ~kAnimLeafFading;
        leaf->weight = Num3D(L, 2);
    }
    return 0;
}
int DoAnimFade(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1))) leaf->SetFade(Num3D(L, 2), Num3D(L, 3), OptBool3D(L, 4, false));
    return 0;
}
int GetDuration(lua_State* L) {
    OBJ3D_SELF;
    const frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1));
    // 0 when the slot is empty or its leaf has no animation.
    lua_pushnumber(L, leaf && leaf->animation ? leaf->animation->duration : 0.0f);
    return 1;
}
int GetAnimPriority(lua_State* L) {
    OBJ3D_SELF;
    const frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1));
    lua_pushinteger(L, leaf ? (lua_Integer)leaf->priority : 0);
    return 1;
}
int GetAnimPropThrough(lua_State* L) {
    OBJ3D_SELF;
    const frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1));
    lua_pushnumber(L, leaf ? leaf->cursor.position : 0.0f);
    return 1;
}
int SetAnimPropThrough(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1))) leaf->SetPropThrough(Num3D(L, 2));
    return 0;
}
int GetAnimPlaybackRate(lua_State* L) {
    OBJ3D_SELF;
    const int slot = Int3D(L, 1);
    const frAnimLeaf* leaf = self->SlotLeaf(slot);
    // Same rule as GetAnimWeight: 1 outside the slots, 0 for an empty slot.
    lua_pushnumber(L, !SlotInRange3D(self, slot) ? 1.0f : leaf ? leaf->rate : 0.0f);
    return 1;
}
int SetAnimPlaybackRate(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1))) leaf->rate = Num3D(L, 2);
    return 0;
}
int SetPlayDirection(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimLeaf* leaf = self->SlotLeaf(Int3D(L, 1))) {
        // A true argument sets the backwards flag; false clears it.
        if (Bool3D(L, 2))
            leaf->cursor.flags |= kAnimCursorBackwards;
        else
            leaf->cursor.flags &= ~kAnimCursorBackwards;
    }
    return 0;
}
int ResetVisibilityFlags(lua_State* L) {
    OBJ3D_SELF;
    if (frAnimManagerRoot* root = self->animRoot) {
        frAnimBoneMask& m = root->visibilityOverridden;
        // Clears only the words that cover count bits, never more than kWordCount words.
        for (uint32_t w = 0; w < frAnimBoneMask::WordsFor(m.count) && w < frAnimBoneMask::kWordCount; ++w) m.words[w] = 0;
    }
    return 0;
}
int SetOverrideVisibilityFlags(lua_State* L) {
    OBJ3D_SELF;
    const double flag = LuaArg(L, 1).Number();
    const bool value = Bool3D(L, 2);
    frAnimManagerRoot* root = self->animRoot;
    // Flags past the bit sets (65535 included: no flag) change nothing.
    if (!root || !(flag > -1.0) || flag >= double(frAnimBoneMask::kCapacity)) return 0;
    const uint32_t bit = (uint32_t)flag;
    // The bit is always marked as overridden, and its value bit follows the argument.
    frAnimBoneMask::Set(&root->visibilityOverridden, bit);
    if (value)
        frAnimBoneMask::Set(&root->visibilityOverrideValue, bit);
    else
        frAnimBoneMask::Clear(&root->visibilityOverrideValue, bit);
    return 0;
}

// Order here is the order MethodNames reports; some names share fixed-answer handlers or
// LuaStubNoResults.
const luaL_Reg kObj3DMethods[] = {
    {"SetPosition", &SetPosition},
    {"GetPosition", &GetPosition},
    {"SetOrientation", &SetOrientation},
    {"GetOrientation", &GetOrientation},
    {"SetPositionAndOrientation", &SetPositionAndOrientation},
    {"GetPositionAndOrientation", &GetPositionAndOrientation},
    {"SetLayer", &SetLayer},
    {"GetLayer", &GetLayer},
    {"SetModel", &SetModel},
    {"SetRenderStyle", &SetRenderStyle},
    {"PlayAnimation", &PlayAnimation},
    {"StopAnimation", &StopAnimation},
    {"IsAnimPlaying", &IsAnimPlaying},
    {"CreateAnimManager", &CreateAnimManager},
    {"DestroyAnimManager", &DestroyAnimManager},
    {"SetAnimation", &SetAnimation},
    {"GetAnimWeight", &GetAnimWeight},
    {"SetAnimWeight", &SetAnimWeight},
    {"DoAnimFade", &DoAnimFade},
    {"GetDuration", &GetDuration},
    {"GetAnimPriority", &GetAnimPriority},
    {"GetAnimPropThrough", &GetAnimPropThrough},
    {"SetAnimPropThrough", &SetAnimPropThrough},
    {"GetAnimPlaybackRate", &GetAnimPlaybackRate},
    {"SetAnimPlaybackRate", &SetAnimPlaybackRate},
    {"GetAnimBonePosition", &GetAnimBonePosition},
    {"GetAnimBonePositionFromIdx", &GetAnimBonePositionFromIdx},
    {"GetAnimBoneWorldPositionFromIdx", &GetAnimBoneWorldPositionFromIdx},
    {"GetAnimBoneOrientation", &IdentityOrientation3D},
    {"GetAnimBoneOrientationFromIdx", &GetAnimBoneOrientationFromIdx},
    {"GetBonePosOrient", &GetBonePosOrient},
    {"GetBonePosFromSkeleton", &GetBonePosFromSkeleton},
    {"SetFrustumClipping", &SetFrustumClipping},
    {"SetShadowCaster", &SetShadowCaster},
    {"RayHitCheck", &RayHitCheck},
    {"RayHitCheckID", &RayHitCheckID},
    {"SphereSweepObject", &SphereSweepObject},
    {"GetBoneName", &EmptyBoneName3D},
    {"SetDebugRenderHitCheck", &SetDebugRenderHitCheck},
    {"SetPosAndOrientMirroring", &SetPosAndOrientMirroring},
    {"SetAnimMirroring", &SetAnimMirroring},
    {"ResetVisibilityFlags", &ResetVisibilityFlags},
    {"SetOverrideVisibilityFlags", &SetOverrideVisibilityFlags},
    {"FindVisibilityFlagByName", &FindVisibilityFlagByName},
    {"StopAllAnimations", &StopAllAnimations},
    {"FindHitcheckWalls", &LuaStubNoResults},
    {"FindHitcheckCushions", &LuaStubNoResults},
    {"FindHitcheckPockets", &LuaStubNoResults},
    {"SetPlayDirection", &SetPlayDirection},
    {"GetPlayDirection", &AlwaysTrue3D},
    {"SetHitPrimDisabledFlag", &LuaStubNoResults},
    {"ClearHitPrimDisabledFlags", &ClearHitPrimDisabledFlags},
    {"FindBoneByName", &FindBoneByName},
    {"BlockRender", &BlockRender},
    {"SphereHitCheck", &SphereHitCheck},
    {"SetVerticalMirror", &SetVerticalMirror},
    {"SetAdvanceWhenPaused", &SetAdvanceWhenPaused},
    {"SetScale", &SetScale},
    {"GetScale", &GetScale},
    {"SetProjectsShadow", &SetProjectsShadow},
    {"SetShadowPriority", &SetShadowPriority},
    {"SetShadowRadiusExtension", &SetShadowRadiusExtension},
    {"SetShadowTrackBone", &SetShadowTrackBone},
    {"SetAlpha", &SetAlpha},
    {"SetVariableTexture", &SetVariableTexture},
    {"SetTexture", &SetTexture},
    {"EnableAnimOffScreen", &EnableAnimOffScreen},
    {"SetIrradVolSamplingPos", &SetIrradVolSamplingPos},
    {"GetIrradVolSamplingPos", &GetIrradVolSamplingPos},
};
constexpr int kObj3DMethodCount = int(sizeof(kObj3DMethods) / sizeof(kObj3DMethods[0]));
// Pins the entry count, so adding or removing an entry means updating this number.
static_assert(kObj3DMethodCount == 69);

}  // namespace obj3dwrap
}  // namespace

using obj3dwrap::kObj3DMethodCount;
using obj3dwrap::kObj3DMethods;

const char* const* LuaGameObject3DClass::MethodNames(int* count) {
    // The static array is refilled on each call with the same names, so the returned pointer stays
    // valid between calls.
    static const char* names[kObj3DMethodCount];
    for (int i = 0; i < kObj3DMethodCount; ++i) names[i] = kObj3DMethods[i].name;
    *count = kObj3DMethodCount;
    return names;
}

void LuaGameObject3D::RegisterLua(lua_State* L) {
    LuaClass<LuaGameObject3D>::CreateClassTable(L);
    frLuaStack stack(L);
    // Each handler is registered by name at stack index -1.
    for (const luaL_Reg& m : kObj3DMethods) stack.RegisterFunction(m.name, m.func, -1);
}

int LuaGameObject3D::luaopen(lua_State* L) {
    RegisterLua(L);
    // Returns one result, the value RegisterLua leaves on the stack.
    return 1;
}
