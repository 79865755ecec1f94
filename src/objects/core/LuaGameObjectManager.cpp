/*
 * Owns every script game object: creation puts each into a list for its kind and records its
 * handle in a hash map, Destroy undoes both once the reference count falls to zero, and the frame
 * methods walk the lists in a fixed order. 2D objects and 2D trails are kept ordered by falling
 * depth so Render2D can merge them; 3D trail records are only linked and unlinked here. The
 * current manager and three optional hooks (deferred flush, forget, pass trace) are file-level
 * pointers shared by every manager and set by the static setters.
 */
#include "objects/core/LuaGameObjectManager.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/math/fRandom.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "gui/subgame/SubgameView.h"
#include "objects/core/GameObjectShells.h"
#include "objects/core/LuaGameObject.h"
#include "objects/grid/SpriteCollisionGrid.h"
#include "objects/obj2d/LuaGameObject2D.h"
#include "objects/trails/LuaTextureTrail2D.h"

namespace {

// Set by each constructor; a destructor clears it only when it still names that manager.
LuaGameObjectManager*              g_current = nullptr;
// Each hook may stay null; every use tests it before calling.
LuaGameObjectManager::FlushHook    g_flush = nullptr;
LuaGameObjectManager::ForgetHook   g_forget = nullptr;
LuaGameObjectManager::PassTrace    g_trace = nullptr;

inline void Trace(const char* op, void* object) {
    if (g_trace) g_trace(op, object);
}

template <class T>
T* ObjectOf(GameObjectListNode* node) {
    return static_cast<T*>(node->object);
}

// Moves a node through its list until its depth is not above the previous
// real node's and not below the next real node's; an object never passes a
// neighbour of equal depth. before/after stand in for missing neighbours.
template <class T>
void Reposition(GameObjectListNode* node, float before, float after) {
    // The list runs from the largest depth at the head to the smallest at the tail: a node steps
    // past its next neighbour while that one's depth is larger, and before its previous one while
    // its own depth is larger.
    const float d = ObjectOf<T>(node)->depth;
    for (;;) {
        GameObjectListNode* next = node->next;
        GameObjectListNode* prev = node->prev;
        if (!next || !prev) return;  // not linked
        const bool nextReal = next->IsReal();
        // Only the head sentinel has a null prev, so prev is real when its own prev is set; next
        // is real when its own next is set.
        const bool prevReal = prev->prev != nullptr;
        const float nd = nextReal ? ObjectOf<T>(next)->depth : after;
        const float pd = prevReal ? ObjectOf<T>(prev)->depth : before;
        if (nd > d) {
            if (!nextReal) return;
            GameObjectList::Unlink(node);
            GameObjectList::InsertAfter(next, node);
        } else if (d > pd) {
            if (!prevReal) return;
            GameObjectList::Unlink(node);
            GameObjectList::InsertBefore(prev, node);
        }
        if (!(nd > d || pd < d)) return;
    }
}

}  // namespace

void LuaGameObjectManager::SetDeferredFreeFlush(FlushHook hook) { g_flush = hook; }
void LuaGameObjectManager::SetForgetHook(ForgetHook hook) { g_forget = hook; }
void LuaGameObjectManager::SetPassTrace(PassTrace trace) { g_trace = trace; }

LuaGameObjectManager* LuaGameObjectManager::GetCurrent() { return g_current; }

// Context 0 when no subgame view exists, which makes ContextVisibilityMask 0 and hides every 2D
// trail in Render2D.
int32_t LuaGameObjectManager::GetRunningContext() {
    const SubgameView* view = SubgameView::Get();
    return view ? view->GetRunningContext() : 0;
}

void LuaGameObjectManager::SetRunningContext(int32_t context) {
    if (SubgameView* view = SubgameView::Get()) view->SetRunningContext(context);
}

LuaGameObjectManager::LuaGameObjectManager() {
    handleMap.Rehash(kInitialBuckets);
    g_current = this;  // the participants of new 2D objects register in this grid
    grid = new SpriteCollisionGrid;
    LuaGameObject2D::InitGlowLight();
}

LuaGameObjectManager::~LuaGameObjectManager() {
    // Objects still here would be lost with the map: destroy them.
    DestroyAll();
    delete grid;
    grid = nullptr;
    while (!trails3D.IsEmpty()) GameObjectList::Unlink(trails3D.First());
    if (g_current == this) g_current = nullptr;
    handleMap.Clear();
    handleMap.FreeBuckets();
}

// Returns the existing node for a handle already present, or null if the first bucket table or the
// node allocation fails; a new node starts with a null object.
LuaGameObjectManager::HandleNode* LuaGameObjectManager::InsertHandle(uint32_t handle) {
    if (HandleNode* found = FindNode(handle)) return found;
    if (handleMap.bucketCount == 0 && !handleMap.Rehash(kInitialBuckets)) return nullptr;
    auto* node = static_cast<HandleNode*>(MemAllocAligned(16, sizeof(HandleNode), 0));
    if (!node) return nullptr;
    node->key = handle;
    node->object = nullptr;
    // Appended at the end of its chain.
    const uint32_t b = BucketOf(handle);
    // A chain ends at the bucket's end marker rather than at null, so the walk stops at that
    // marker and the new node takes it as its next.
    fResHashNode* const end = handleMap.BucketEnd(b);
    fResHashNode** link = &handleMap.buckets[b];
    while (*link != end) link = &(*link)->next;
    node->next = end;
    *link = node;
    ++handleMap.count;
    handleMap.GrowForInsert();
    return node;
}

// Unlinks and frees every node carrying the handle and returns how many; 0 when no bucket table
// exists yet.
uint32_t LuaGameObjectManager::EraseHandle(uint32_t handle) {
    if (handleMap.bucketCount == 0) return 0;
    const uint32_t b = BucketOf(handle);
    fResHashNode* const end = handleMap.BucketEnd(b);
    uint32_t removed = 0;
    for (fResHashNode** link = &handleMap.buckets[b]; *link != end;) {
        auto* node = static_cast<HandleNode*>(*link);
        if (node->key == handle) {
            *link = node->next;
            MemFree(node);
            --handleMap.count;
            ++removed;
        } else {
            link = &node->next;
        }
    }
    return removed;
}

// Hands out serials 0 to 0xFFFE in order without consulting the map; when 0xFFFF comes up it is
// not returned and serialsExhausted is set, after which up to kRandomSerials random serials are
// tried against the map with the context in bits 8-15, then an in-order scan, and finally -1.
int32_t LuaGameObjectManager::NewHandle(uint8_t context) {
    while (!serialsExhausted) {
        const uint32_t v = nextSerial & 0xFFFFu;
        ++nextSerial;
        if (v != 0xFFFFu) return (int32_t)v;
        serialsExhausted = 1;
    }
    const uint32_t low = (uint32_t)context << 8;
    for (uint32_t tries = 0; tries < kRandomSerials; ++tries) {
        const uint32_t r = CrtRand();
        if (!Contains(r << 16 | low)) return (int32_t)r;
    }
    // Every draw was live: look for a free serial in order.
    for (uint32_t r = 0; r < kRandomSerials; ++r)
        if (!Contains(r << 16 | low)) return (int32_t)r;
    return -1;
}

LuaGameObject* LuaGameObjectManager::Create(int32_t kind, int32_t type, bool mirrored, bool delayCreationMessage) {
    // Context 0 leaves the handle's owner bits 8-15 at zero; serial 7 gives handle 0x70000.
    const int32_t serial = NewHandle(0);
    if (serial < 0) {
        ReportMessage(kReportError, nullptr, "no free game-object handle: the object is not created", "GameObjects",
                      0, __FILE__, __LINE__, "LuaGameObjectManager::Create");
        return nullptr;
    }
    return CreateObject((uint32_t)serial << 16, kind, type, mirrored, delayCreationMessage);
}

// Each kind is linked into its own list; 2D objects and 2D trails start at the tail when their
// depth is at least 0.5 and at the head otherwise, then walk to their ordered place.
LuaGameObject* LuaGameObjectManager::CreateObject(uint32_t handle, int32_t kind, int32_t type, bool mirrored,
                                                  bool delayCreationMessage) {
    LuaGameObject* object = nullptr;
    switch (kind) {
        case kGameObject2D: {
            auto* o = new LuaGameObject2D(handle, type, mirrored, delayCreationMessage);
            if (o->depth >= 0.5f)
                objects2D.PushBack(&o->listNode);
            else
                objects2D.PushFront(&o->listNode);
            RepositionObject2D(o);
            object = o;
            break;
        }
        case kGameObject3D: {
            auto* o = new LuaGameObject3D(handle, kind, type, mirrored, delayCreationMessage);
            objects3D.PushBack(&o->listNode);
            object = o;
            break;
        }
        case kTextureTrail2D: {
            auto* o = new LuaTextureTrail2D(handle, type, mirrored, delayCreationMessage);
            if (o->depth >= 0.5f)
                trails2D.PushBack(&o->listNode);
            else
                trails2D.PushFront(&o->listNode);
            RepositionTrail2D(o);
            object = o;
            break;
        }
        case kGameObjectBloomModel: {
            auto* o = new LuaGameObjectBloomModel(handle, kind, type, mirrored, delayCreationMessage);
            bloomModels.PushBack(&o->listNode);
            object = o;
            break;
        }
        default:
            ReportMessage(kReportError, nullptr, TempFormat("unknown game-object kind %d", kind), "GameObjects", 0,
                          __FILE__, __LINE__, "LuaGameObjectManager::CreateObject");
            // An unknown kind allocates nothing and returns before any handle is recorded.
            return nullptr;
    }
    object->SetRefCount(1);
    HandleNode* node = InsertHandle(handle);
    if (!node) {
        // Reset to 1 so Destroy's decrement reaches 0 and the object is unlinked and deleted; its
        // handle was never stored, so erasing it removes nothing.
        object->SetRefCount(1);
        Destroy(object);
        return nullptr;
    }
    node->object = object;
    return object;
}

void LuaGameObjectManager::RepositionObject2D(LuaGameObject2D* object) {
    // Head and tail stand in as depths 1.0 and 0.0, so a 2D object of depth 1.5 at the head stays
    // there.
    Reposition<LuaGameObject2D>(&object->listNode, 1.0f, 0.0f);
}

void LuaGameObjectManager::RepositionTrail2D(LuaTextureTrail2D* trail) {
    Reposition<LuaTextureTrail2D>(&trail->listNode, 1e9f, -1e9f);
}

// 3D trail records are only linked here; the destructor unlinks them without deleting them.
void LuaGameObjectManager::LinkTrail3D(LuaTextureTrail3D* record) { trails3D.PushBack(&record->listNode); }

// The forget hook runs before the delete, so it still sees a live object.
void LuaGameObjectManager::DeleteObject(LuaGameObject* object) {
    if (g_forget) g_forget(object);
    delete object;
}

void LuaGameObjectManager::Destroy(LuaGameObject* object) {
    // Null objects, and objects still referenced after the decrement, are left as they are.
    if (!object || object->DecRef() != 0) return;
    switch (object->kind) {
        case kGameObject2D: {
            auto* o = static_cast<LuaGameObject2D*>(object);
            // Colliding-object iterations standing on it go on with the next object.
            SpriteCollisionParticipant::ForgetCursorsOn(grid, o);
            GameObjectList::Unlink(&o->listNode);
            o->ClearCollisionLinks(this);
            break;
        }
        case kGameObject3D: GameObjectList::Unlink(&static_cast<LuaGameObject3D*>(object)->listNode); break;
        case kTextureTrail2D: GameObjectList::Unlink(&static_cast<LuaTextureTrail2D*>(object)->listNode); break;
        case kGameObjectBloomModel:
            GameObjectList::Unlink(&static_cast<LuaGameObjectBloomModel*>(object)->listNode);
            break;
        default: break;
    }
    // Handle removal and deletion run for every kind, including kinds with no list here.
    EraseHandle(object->handle);
    DeleteObject(object);
}

template <class T>
void LuaGameObjectManager::DestroyList(GameObjectList& list) {
    // The next node is saved before Unlink nulls the links; reference counts are forced to 0
    // without decrements, and handles are left for DestroyAll to clear from the map.
    for (GameObjectListNode* n = list.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        T* o = ObjectOf<T>(n);
        GameObjectList::Unlink(n);
        o->SetRefCount(0);
        DeleteObject(o);
        n = next;
    }
}

void LuaGameObjectManager::DestroyAll() {
    // 2D objects are handled apart from DestroyList because each one also drops its collision
    // links before deletion.
    for (GameObjectListNode* n = objects2D.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        auto* o = ObjectOf<LuaGameObject2D>(n);
        GameObjectList::Unlink(n);
        o->SetRefCount(0);
        o->ClearCollisionLinks(this);
        DeleteObject(o);
        n = next;
    }
    DestroyList<LuaGameObject3D>(objects3D);
    DestroyList<LuaGameObjectBloomModel>(bloomModels);
    DestroyList<LuaTextureTrail2D>(trails2D);
    handleMap.Clear();
    if (grid) {
        grid->ClearAllSlots();
        delete grid;
        grid = nullptr;
    }
    // A fresh grid keeps the manager usable.
    grid = new SpriteCollisionGrid;
}

// Runs the frame in a fixed order: advance 2D objects, 2D trails, 3D objects and bloom models,
// then the deferred-free flush, then 3D animation requests, 3D motion, bloom animation finish, and
// last the grid's frame end.
void LuaGameObjectManager::AdvanceAll(float dt, float unpausedDt) {
    // The 2D step runs no script and leaves the running context alone, so
    // the context is switched only where the owner changes.
    int32_t running = -1;
    LuaGameObject2D::DirectionMemo memo;
    for (GameObjectListNode* n = objects2D.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        auto* o = ObjectOf<LuaGameObject2D>(n);
        const int32_t owner = o->GetOwner();
        if (owner != running) {
            SetRunningContext(owner);
            running = owner;
        }
        Trace("2d advance", o);
        o->AdvanceInPass(dt, &memo);
        n = next;
    }
    for (GameObjectListNode* n = trails2D.First(); n->IsReal(); n = n->next) {
        auto* o = ObjectOf<LuaTextureTrail2D>(n);
        // Trails and 3D objects set the running context every time, whatever the previous owner
        // was; bloom models leave it unchanged.
        SetRunningContext(o->GetOwner());
        Trace("trail2d advance", o);
        o->Advance(dt, unpausedDt);
    }
    for (GameObjectListNode* n = objects3D.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        auto* o = ObjectOf<LuaGameObject3D>(n);
        SetRunningContext(o->GetOwner());
        Trace("3d advance", o);
        o->Advance(dt, unpausedDt);
        n = next;
    }
    for (GameObjectListNode* n = bloomModels.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        Trace("bloom advance", ObjectOf<LuaGameObjectBloomModel>(n));
        ObjectOf<LuaGameObjectBloomModel>(n)->Advance(dt);
        n = next;
    }
    Trace("flush", nullptr);
    // The flush falls between the advance passes and the animation passes.
    if (g_flush) g_flush();
    for (GameObjectListNode* n = objects3D.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        Trace("3d request animate", ObjectOf<LuaGameObject3D>(n));
        ObjectOf<LuaGameObject3D>(n)->RequestAnimate();
        n = next;
    }
    for (GameObjectListNode* n = objects3D.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        Trace("3d apply motion", ObjectOf<LuaGameObject3D>(n));
        ObjectOf<LuaGameObject3D>(n)->ApplyMotion();
        n = next;
    }
    for (GameObjectListNode* n = bloomModels.First(); n->IsReal();) {
        GameObjectListNode* next = n->next;
        Trace("bloom finish animate", ObjectOf<LuaGameObjectBloomModel>(n));
        ObjectOf<LuaGameObjectBloomModel>(n)->FinishAnimate(dt);
        n = next;
    }
    Trace("end frame", grid);
    if (grid) grid->EndFrame();
}

void LuaGameObjectManager::PostAdvanceAll() {
    for (GameObjectListNode* n = objects3D.First(); n->IsReal(); n = n->next) {
        Trace("3d post advance", ObjectOf<LuaGameObject3D>(n));
        ObjectOf<LuaGameObject3D>(n)->PostAdvance();
    }
    for (GameObjectListNode* n = bloomModels.First(); n->IsReal(); n = n->next) {
        Trace("bloom post advance", ObjectOf<LuaGameObjectBloomModel>(n));
        ObjectOf<LuaGameObjectBloomModel>(n)->PostAdvance();
    }
}

// Draws 3D objects, then bloom models, then 3D trail records; only the trails receive flag.
void LuaGameObjectManager::Render3D(void* view, bool flag) {
    for (GameObjectListNode* n = objects3D.First(); n->IsReal(); n = n->next) {
        Trace("3d render", ObjectOf<LuaGameObject3D>(n));
        ObjectOf<LuaGameObject3D>(n)->Render(view);
    }
    for (GameObjectListNode* n = bloomModels.First(); n->IsReal(); n = n->next) {
        Trace("bloom render", ObjectOf<LuaGameObjectBloomModel>(n));
        ObjectOf<LuaGameObjectBloomModel>(n)->Render(view);
    }
    for (GameObjectListNode* n = trails3D.First(); n->IsReal(); n = n->next) {
        Trace("trail3d render", ObjectOf<LuaTextureTrail3D>(n));
        ObjectOf<LuaTextureTrail3D>(n)->Render(view, flag);
    }
}

void LuaGameObjectManager::Render2D(const void*, uint32_t) {
    constexpr float kNone = -1e9f;
    // Only 2D trails are filtered by the running context's visibility bit; 2D objects are rendered
    // whatever their flags.
    const uint32_t mask = ContextVisibilityMask(GetRunningContext());
    GameObjectListNode* o = objects2D.First();
    GameObjectListNode* t = trails2D.First();
    float od = o->IsReal() ? ObjectOf<LuaGameObject2D>(o)->depth : kNone;
    float td = t->IsReal() ? ObjectOf<LuaTextureTrail2D>(t)->depth : kNone;
    for (;;) {
        // Both lists run from high to low depth, so taking the larger head depth merges them; on a
        // tie the trail comes first, so a trail at 0.8 and an object at 0.8 draw the trail, then
        // the object.
        const float m = td >= od ? td : od;
        // kNone marks an exhausted list; when both heads hold it the walk ends.
        if (m == kNone) return;
        if (m == td && t->IsReal()) {
            auto* trail = ObjectOf<LuaTextureTrail2D>(t);
            if (trail->flags & mask) {
                Trace("trail2d render", trail);
                trail->Render();
            }
            t = t->next;
            td = t->IsReal() ? ObjectOf<LuaTextureTrail2D>(t)->depth : kNone;
        } else if (o->IsReal()) {
            auto* object = ObjectOf<LuaGameObject2D>(o);
            Trace("2d render", object);
            object->Render(nullptr);
            o = o->next;
            od = o->IsReal() ? ObjectOf<LuaGameObject2D>(o)->depth : kNone;
        } else {
            return;
        }
    }
}
