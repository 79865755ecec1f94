// Owns every live game object: makes them with fresh handles, keeps one
// list per kind and a map from handle to object, advances them in a fixed
// order of passes each frame, draws the 3D kinds and the 2D kinds (2D
// objects and 2D trails merged back to front by depth), destroys them, and
// owns the 2D collision grid. The most recently made manager is the
// current one.
#pragma once
#include <cstdint>

#include "core/res/fResHash.h"
#include "core/res/fResHashTable.h"
#include "objects/core/GameObjectList.h"

class LuaGameObject;
class LuaGameObject2D;
class LuaTextureTrail2D;
class LuaTextureTrail3D;
class SpriteCollisionGrid;

class LuaGameObjectManager {
public:
    static constexpr uint32_t kInitialBuckets = 1031;  // the smallest prime not below 1025
    static constexpr uint32_t kRandomSerials = 32768;

    struct HandleNode : fResHashNodeU32 {
        LuaGameObject* object;
    };

    // Hooks installed by the game: the animation system's deferred-free
    // flush (pass 5 of AdvanceAll), and what must forget a destroyed object
    // (its script boxes). A trace, for tests, sees each per-object call.
    using FlushHook = void (*)();
    using ForgetHook = void (*)(LuaGameObject* object);
    using PassTrace = void (*)(const char* operation, void* object);
    static void SetDeferredFreeFlush(FlushHook hook);
    static void SetForgetHook(ForgetHook hook);
    static void SetPassTrace(PassTrace trace);

    LuaGameObjectManager();
    ~LuaGameObjectManager();
    LuaGameObjectManager(const LuaGameObjectManager&) = delete;
    LuaGameObjectManager& operator=(const LuaGameObjectManager&) = delete;

    static LuaGameObjectManager* GetCurrent();

    // A new object of kind 2, 3, 7 or 8; null (reported) when no serial is
    // free or the kind is unknown.
    LuaGameObject* Create(int32_t kind, int32_t type, bool mirrored, bool delayCreationMessage);
    LuaGameObject* CreateObject(uint32_t handle, int32_t kind, int32_t type, bool mirrored,
                                bool delayCreationMessage);
    // A 16-bit serial; -1 when every random serial is live.
    int32_t NewHandle(uint8_t context);

    LuaGameObject* Find(uint32_t handle) const {
        const HandleNode* node = FindNode(handle);
        return node ? node->object : nullptr;
    }
    bool Contains(uint32_t handle) const { return FindNode(handle) != nullptr; }
    // The node of the handle, inserted with a null object when absent.
    HandleNode* InsertHandle(uint32_t handle);
    uint32_t EraseHandle(uint32_t handle);

    void Destroy(LuaGameObject* object);
    void DestroyHelper(LuaGameObject* object) { Destroy(object); }
    // Destroys every object of the four kinds, empties the handle map and
    // gives the manager a fresh grid; the 3D trail records stay linked.
    void DestroyAll();

    void AdvanceAll(float dt, float unpausedDt);
    void PostAdvanceAll();
    void Render3D(void* view, bool flag);
    // Neither argument is read.
    void Render2D(const void* parameters = nullptr, uint32_t flag = 0);

    void LinkTrail3D(LuaTextureTrail3D* record);
    void RepositionObject2D(LuaGameObject2D* object);
    void RepositionTrail2D(LuaTextureTrail2D* trail);
    // Creation messages are not sent in this system.
    void SendCreateMsgs(LuaGameObject*, bool) {}

    // The running script context of the current subgame (0 without one).
    static int32_t GetRunningContext();
    static void SetRunningContext(int32_t context);

    GameObjectList       objects2D;
    GameObjectList       objects3D;
    GameObjectList       bloomModels;
    GameObjectList       trails2D;
    GameObjectList       trails3D;
    fResHashTable        handleMap;
    uint32_t             nextSerial = 0;
    uint8_t              serialsExhausted = 0;
    SpriteCollisionGrid* grid = nullptr;

private:
    // The bucket count the reciprocal was made for, and the reciprocal
    // (see BucketOf). Never 0: a table without buckets always differs from
    // it, so one compare covers both the empty table and a rebuilt one.
    mutable uint32_t bucketDivisor = 0xFFFFFFFFu;
    mutable uint64_t bucketReciprocal = ReciprocalOf(0xFFFFFFFFu);

    // Inline, as Find is called per message and per script call.
    HandleNode* FindNode(uint32_t handle) const {
        const uint32_t n = handleMap.bucketCount;
        if (__builtin_expect(n != bucketDivisor, 0)) {
            if (n == 0) return nullptr;
            RenewReciprocal(n);
        }
        const uint32_t b = ReduceToBucket(handle, n);
        fResHashNode* const end = reinterpret_cast<fResHashNode*>(&handleMap.buckets[b]);
        for (fResHashNode* node = handleMap.buckets[b]; node != end; node = node->next) {
            if (static_cast<HandleNode*>(node)->key == handle) return static_cast<HandleNode*>(node);
        }
        return nullptr;
    }
    // The bucket of a handle: its key mix modulo the bucket count, by a
    // multiply with the count's reciprocal (exact for every 32-bit value and
    // count), renewed whenever the count differs from the one it was made
    // for. The count must not be 0.
    uint32_t BucketOf(uint32_t handle) const {
        const uint32_t n = handleMap.bucketCount;
        if (__builtin_expect(n != bucketDivisor, 0)) RenewReciprocal(n);
        return ReduceToBucket(handle, n);
    }
    static constexpr uint64_t ReciprocalOf(uint32_t n) { return ~uint64_t(0) / n + 1; }
    void RenewReciprocal(uint32_t n) const {
        bucketDivisor = n;
        bucketReciprocal = ReciprocalOf(n);
    }
    uint32_t ReduceToBucket(uint32_t handle, uint32_t n) const {
        const uint64_t low = bucketReciprocal * fRes::HashU32(handle);
        return (uint32_t)(((unsigned __int128)low * n) >> 64);
    }
    void DeleteObject(LuaGameObject* object);
    template <class T>
    void DestroyList(GameObjectList& list);
};
