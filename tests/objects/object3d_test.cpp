// The 3D model game object over the manager and its script class: model
// and instance lifecycle, transforms, flags, the shadow settings, material
// overrides and render styles. Models are records in resource memory
// reached through a registry over a small resource scope; instances are
// real, on a model render node whose draw records count the submissions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "anim/AnimSampleRef.h"
#include "anim/module/frAnimModule.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/root/frAnimLeaf.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/mem/fHeap.h"
#include "core/math/Matrix34.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemorySpace.h"
#include "core/name/fName.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResScope.h"
#include "core/res/fResScopeSet.h"
#include "core/debug/fReport.h"
#include "lualib/support/SubgameScript.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "luabind/NameRegistry.h"
#include "model/instance/frModelInstance.h"
#include "model/node/frModelRenderNode.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/support/SkeletonBuilder.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObject3DClass.h"
#include "objects/model3d/LuaGameObjectBloomModelClass.h"
#include "objects/model3d/Object3DServices.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxProbeVolume.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"
#include "render/res/Texture.h"
#include "render/scene/SceneRenderContext.h"
#include "support/PhysicsFixture.h"

namespace {

// Resource memory for the model records and texture headers.
struct Obj3DArena {
    static constexpr size_t kSize = 4u << 20;
    Obj3DArena() : heap(kSize, fArena::ReserveRange(kSize), kMemSpaceVirtual) {}
    // The locked heap is pushed around the allocation so MemAllocAligned draws 16-byte-aligned
    // blocks from this arena. The block is then zeroed, so every record field starts at 0.
    // TearDown frees each block with MemFree.
    void* Alloc(uint32_t n) {
        PushHeap(&heap);
        void* p = MemAllocAligned(16, n, 0);
        PopHeap();
        std::memset(p, 0, n);
        return p;
    }
    fLockedHeap heap;
};

// Finds "name:ext" in a table of entries the test owns.
class Obj3DScope : public fResScope {
public:
    // Entries are keyed "name:ext", for example "box:mdl2". The third argument is ignored, and an
    // unknown key gives null.
    fResEntry* FindRecord(const fString& name, const fString& ext, uint32_t) override {
        auto it = entries.find(std::string(name.CStr()) + ":" + ext.CStr());
        return it == entries.end() ? nullptr : it->second;
    }
    void VisitOverlays(fResOverlayVisitor*) override {}
    std::map<std::string, fResEntry*> entries;
};

// The scope hook is a plain function pointer, so the scope set it returns lives in this global.
fResScopeSet* g_obj3dScope = nullptr;
fResScopeSet* Obj3DCurrentScope() { return g_obj3dScope; }

class Obj3DNode : public frModelRenderNode {
public:
    using frModelRenderNode::frModelRenderNode;
    // Passes do nothing here, so no device is touched. Draws remain as records in the node's layer
    // bindings, which Records counts.
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass*) override {}
};

class Obj3DScene : public SceneRenderContext {
public:
    f3dDevice* GetDevice() override { return nullptr; }
    fGeometryNode* GetGeometryLayer() override { return nullptr; }
    fGeometryNode* GetSecondGeometryLayer() override { return nullptr; }
    fRenderNode* GetModelLayer() override { return node; }
    void RegisterWithLayer(fRenderNodeBinding*) override {}
    // PrepareForModel is counted; one model instance made by an advance leaves the count at 1.
    void PrepareForModel(frModelInstance*) override { ++prepared; }
    fRenderNode* node = nullptr;
    int prepared = 0;
};

// The default model system, recording what reaches it.
class Obj3DModels : public Object3DModelSystem {
public:
    // Records the parameter block and the style map, as "key=value;" text, that the instance is
    // created with, and then forwards to the default system.
    frModelInstance* CreateInstance(const frModelData* m, frAnimPoseSource* root, fFragmentMaterialParams* params,
                                    StringTreeMap* map) override {
        lastParams = params;
        lastMap = Keys(map);
        ++created;
        return Object3DModelSystem::CreateInstance(m, root, params, map);
    }
    // Every rebind of materials is recorded with its map and parameter block. The render-style
    // tests compare these records with those from creation.
    void BindMaterials(frModelInstance* instance, StringTreeMap* map, fFragmentMaterialParams* params) override {
        binds.push_back(Keys(map));
        bindParams.push_back(params);
        Object3DModelSystem::BindMaterials(instance, map, params);
    }
    void DeleteInstance(frModelInstance* instance) override {
        ++deleted;
        Object3DModelSystem::DeleteInstance(instance);
    }
    // Returns the fixture's object table, so texture handles named in headers resolve in it.
    f3dObjectTable* GetObjectTable() override { return table; }
    // Pairs come out in the map's iteration order. The expectations show that order is sorted:
    // 'wood=stone|cloth=silk' gives "cloth=silk;wood=stone;".
    static std::string Keys(StringTreeMap* map) {
        std::string out;
        for (auto it = map->Begin(); it != map->End(); ++it)
            out += std::string(it->key.CStr()) + "=" + it->value.CStr() + ";";
        return out;
    }
    fFragmentMaterialParams* lastParams = nullptr;
    std::string lastMap;
    std::vector<std::string> binds;
    std::vector<fFragmentMaterialParams*> bindParams;
    int created = 0, deleted = 0;
    f3dObjectTable* table = nullptr;
};

// Textures of the object table: a count each; the last release forgets it.
struct Obj3DTexture {
    // A texture starts with the one reference of its creator.
    int refs = 1;
};
struct Obj3DTextures {
    // Installs add-reference, release and count callbacks for the texture kind, with the table
    // itself as context. The release that reaches 0 calls Forget, after which table.Get on that
    // handle gives null.
    explicit Obj3DTextures(f3dObjectTable& t) : table(t) {
        f3dObjectKindOps ops{};
        ops.addRef = [](void*, void* o) { ++static_cast<Obj3DTexture*>(o)->refs; };
        ops.release = [](void* c, void* o) {
            if (--static_cast<Obj3DTexture*>(o)->refs == 0) static_cast<f3dObjectTable*>(c)->Forget(o);
        };
        ops.refCount = [](void*, const void* o) { return uint32_t(static_cast<const Obj3DTexture*>(o)->refs); };
        ops.context = &table;
        table.SetKindOps(kf3dObjectTexture, ops);
    }
    f3dObjectTable& table;
};

// The animation stages run in place: source advances advance, Animate
// work is dropped (the pose buffers keep the bind pose).
class Obj3DAnimStages : public frAnimStageHandlers {
public:
    void Decompress(frAnimTrackBlock*) override {}
    void WaitDecompress() override {}
    // Only source advance does work: it moves the root's time by dt. Decompression and Animate do
    // nothing, so the pose buffers keep the bind pose, and the bone queries read bind values.
    void SourceAdvance(frAnimManagerRoot* root, const float* dt) override { root->SourceAdvance(*dt); }
    void WaitSourceAdvance() override {}
    void Animate(frAnimManagerRoot*, const frAnimBoneMask*, uint32_t, uint32_t, uint32_t) override {}
    void WaitAnimateQueue(uint32_t) override {}
    void WaitAnimate() override {}
};

// A light table that records the switches: "on2", "off0", "user1", ...
class Obj3DLights : public SceneLights {
public:
    bool IsLive() override { return live; }
    // Every light gets handle 7, which the destroyed list is checked against.
    uint32_t Create(const char* name) override {
        created.push_back(name);
        return 7;
    }
    // Each switch appends "on" or "off" with its mode, and a space, to the log.
    bool SetActive(uint32_t, bool on, uint32_t mode) override {
        log += (on ? "on" : "off") + std::to_string(mode) + " ";
        return true;
    }
    bool SetUserValue(uint32_t, uint32_t mode) override {
        log += "user" + std::to_string(mode) + " ";
        return true;
    }
    void Destroy(uint32_t h) override { destroyed.push_back(h); }
    bool SetPosition(uint32_t, const Vector4& p) override {
        position = p;
        return true;
    }
    bool SetColour(uint32_t, const Vector4& c) override {
        colour = c;
        return true;
    }
    bool SetRanges(uint32_t, float r, float f) override {
        range = r;
        falloff = f;
        return true;
    }
    bool live = true;
    std::vector<std::string> created;
    std::vector<uint32_t> destroyed;
    std::string log;
    Vector4 position, colour;
    float range = 0, falloff = 0;
};

struct Obj3DLevel : LevelLighting {
    // A null volume stands for a level with no probe volume.
    const f3dxProbeVolume* GetProbeVolume() override { return volume; }
    const f3dxProbeVolume* volume = nullptr;
};

class Object3D : public ::testing::Test {
protected:
    // Set-up runs in order: resource module and names, the test scope set behind the scope hook,
    // the two views on the layer, the node, the scene, the model system, the name registry, and
    // finally the three script classes.
    void SetUp() override {
        ModuleStartup(GetResModuleRef(), fRes::Init);
        fName::Init();
        Texture::RegisterType(nullptr);
        scope = new Obj3DScope;
        g_obj3dScope = fResScopeSet::Create(1);
        g_obj3dScope->SetMember(0, scope);
        SetGameResourceScopeHook(&Obj3DCurrentScope);
        layer.AddView(&view);
        layer.AddView(&view2);
        node = new Obj3DNode(&layer, nullptr, &counter);
        scene.node = node;
        SceneRenderContext::Install(&scene);
        models.table = &table;
        Object3DModelSystem::Install(&models);
        registry = new NameRegistry;
        s.Require("LuaGameObject", &LuaGameObjectClass::luaopen);
        s.Require("LuaGameObject3D", &LuaGameObject3D::luaopen);
        s.Require("LuaGameObjectBloomModel", &LuaGameObjectBloomModel::luaopen);
    }
    void TearDown() override {
        // DestroyAll runs first, so instances are deleted while the model system, scene and node
        // are still installed.
        manager.DestroyAll();
        // Clips and skeletons are released before the clip heap is deleted and before the
        // animation system is shut down.
        for (Animation* c : clips) frAnimBoneSet::ReleaseClip(c);
        for (frSkeletonData* sk : skeletons) {
            NotifySkeletonReleased(sk);
            test::ArenaFree(sk);
        }
        delete clipHeap;
        // The animation system was started only if AddClip ran.
        if (animUp) frAnim::Shutdown();
        delete registry;
        Object3DModelSystem::Install(nullptr);
        SceneLights::Install(nullptr);
        SceneRenderContext::Install(nullptr);
        LevelLighting::Install(nullptr);
        delete node;
        layer.RemoveView(&view2);
        layer.RemoveView(&view);
        {
            fResEnterGuard guard;
            g_obj3dScope->SetMember(0, nullptr);
            g_obj3dScope->Release();
            g_obj3dScope = nullptr;
            scope->Release();
        }
        SetGameResourceScopeHook(nullptr);
        // The entries are deleted only once the scope can no longer reach them. After that the
        // arena blocks are freed.
        for (auto& [name, entry] : entries) delete entry;
        for (void* p : blocks) MemFree(p);
        Texture::UnregisterType();
        fName::Shutdown();
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    }

    // A registered model: one loaded render item, `slots` material slots,
    // bounding sphere (0, 1, 0) radius 2.
    frModelData* AddModel(const char* name, uint16_t slots = 2) {
        // The set, model and render item records all come from the arena and are linked through
        // Ptr32 offsets. The set record holds the instanceCount that the tests read.
        auto* set = static_cast<frModelSetData*>(Alloc(sizeof(frModelSetData)));
        auto* data = static_cast<frModelData*>(Alloc(sizeof(frModelData)));
        auto* item = static_cast<frModelRenderItem*>(Alloc(sizeof(frModelRenderItem)));
        item->part = frModelRenderItem::kPartLoaded;
        data->set = Ptr32<frModelSetData>::Make(set);
        data->itemCount = 1;
        data->items = Ptr32<frModelRenderItem>::Make(item);
        data->slotCount = slots;
        data->slots = Ptr32<frModelMaterialSlot>::Make(
            static_cast<frModelMaterialSlot*>(Alloc(4u * (slots ? slots : 1))));
        const float sphere[4] = {0.0f, 1.0f, 0.0f, 2.0f};
        std::memcpy(data->sphere, sphere, sizeof sphere);
        // Stored under "name:mdl2" and registered as a model name, which lets SetModel('box')
        // resolve it.
        AddEntry(std::string(name) + ":mdl2", data);
        EXPECT_TRUE(registry->Register(fString(name), kNameRegistryModel));
        return data;
    }
    // A texture resource whose header names the device handle.
    void AddTexture(const char* name, uint32_t handle) {
        auto* header = static_cast<TextureHeader*>(Alloc(sizeof(TextureHeader)));
        header->texture = handle;
        AddEntry(std::string(name) + ":tex", header);
    }
    fResEntry* AddEntry(const std::string& key, void* data) {
        // The record holds the data as a Ptr32 offset. The fixture's map is used to delete the
        // entry, and the scope's map is used to find it. Tests set data to 1 afterwards to make an
        // entry that resolves to nothing.
        auto* e = new fResEntry{nullptr, Ptr32<void>::Make(data).offset, nullptr, nullptr, nullptr};
        entries[key] = e;
        scope->entries[key] = e;
        return e;
    }
    void* Alloc(uint32_t n) {
        void* p = arena.Alloc(n);
        blocks.push_back(p);
        return p;
    }

    // A skeleton for the model: a chain of `bones` with `flags` visibility
    // flags; `bind` (8 floats a bone) replaces the chain's bind records.
    frSkeletonData* AddSkeleton(frModelData* m, uint16_t bones, uint16_t flags = 0,
                                const std::vector<float>& bind = {}) {
        // The chain is built from its description, placed, and kept for release in TearDown. It
        // becomes the model's skeleton.
        test::SkeletonDesc d = test::ChainSkeleton(bones, flags, 0);
        if (!bind.empty()) d.bind = bind;
        frSkeletonData* sk = test::PlaceSkeleton(test::BuildSkeleton(d));
        EXPECT_NE(sk, nullptr);
        skeletons.push_back(sk);
        m->skeleton = Ptr32<frSkeletonData>::Make(sk);
        return sk;
    }
    // A registered, loaded animation of `duration` seconds (no bone tracks).
    Animation* AddClip(const char* name, float duration = 1.0f) {
        // The first clip starts the animation system with these stages and creates a 4 MiB clip
        // heap; the flag tells TearDown to shut both down.
        if (!animUp) {
            frAnim::Init(&stages);
            clipHeap = new fHeap(4u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
            animUp = true;
        }
        anw::SampleClipDesc d;
        d.tracks = anw::MakeTracks(11, 0, 0, 0, 0, anw::TrackShape::Constant, 1.0f, 3);
        d.decode = false;
        d.duration = duration;
        // The clip is placed in the clip heap, filed as "name:mani" and registered as an animation
        // name.
        Animation* clip = anw::PlaceSampleClip(d, clipHeap);
        EXPECT_NE(clip, nullptr);
        clips.push_back(clip);
        AddEntry(std::string(name) + ":mani", clip);
        EXPECT_TRUE(registry->Register(fString(name), kNameRegistryModelAnim));
        return clip;
    }
    // Runs the chunk and returns every result as a float, with booleans as 0 or 1. This is why
    // mixed results compare against vectors such as {0, 0, 1, 1, 1}. A load or run error adds a
    // failure with its message and gives an empty vector.
    std::vector<float> Numbers(const std::string& code) {
        std::vector<float> out;
        lua_settop(s.L(), 0);
        if (luaL_loadstring(s.L(), code.c_str()) || lua_pcall(s.L(), 0, LUA_MULTRET, 0)) {
            ADD_FAILURE() << lua_tostring(s.L(), -1);
            lua_settop(s.L(), 0);
            return out;
        }
        for (int i = 1; i <= lua_gettop(s.L()); ++i)
            out.push_back(lua_isboolean(s.L(), i) ? float(lua_toboolean(s.L(), i)) : float(lua_tonumber(s.L(), i)));
        lua_settop(s.L(), 0);
        return out;
    }
    float Number(const std::string& code) {
        const std::vector<float> v = Numbers(code);
        // An empty result gives -12345, which fails any expectation of a real value.
        return v.empty() ? -12345.0f : v[0];
    }

    LuaGameObject3D* Create(const char* global = "o") {
        auto* o = static_cast<LuaGameObject3D*>(manager.Create(kGameObject3D, 0, false, false));
        LuaClass<LuaGameObject3D>::PushObject(s.L(), o);
        lua_setglobal(s.L(), global);
        return o;
    }
    LuaGameObjectBloomModel* CreateBloom(const char* global, bool alphaParam = false) {
        // Bloom models are made with type 1. alphaParam is set before any instance exists, so it
        // is already in place when the instance is built.
        auto* b = static_cast<LuaGameObjectBloomModel*>(manager.Create(kGameObjectBloomModel, 1, false, false));
        b->alphaParam = alphaParam ? 1 : 0;
        LuaClass<LuaGameObjectBloomModel>::PushObject(s.L(), b);
        lua_setglobal(s.L(), global);
        return b;
    }
    // Counts the draw records in the node's binding for the view, or 0 when the view has none yet.
    // Records build up across renders, so counts grow from frame to frame.
    uint32_t Records(fRenderView* v) {
        frModelLayerBinding* b = node->GetLayerBinding(v);
        return b ? b->records.Count() : 0;
    }
    void RenderFrame() { manager.Render3D(&view, false); }
    void SetVector3(const char* name, float x, float y, float z) {
        lua_pushvector3(s.L(), x, y, z);
        lua_setglobal(s.L(), name);
    }

    Obj3DArena arena;
    std::vector<void*> blocks;
    std::map<std::string, fResEntry*> entries;
    Obj3DScope* scope = nullptr;
    fRenderLayerBase layer{4, 2, 0};
    fRenderView view{nullptr};
    fRenderView view2{nullptr};
    uint32_t counter = 0;
    Obj3DNode* node = nullptr;
    Obj3DScene scene;
    Obj3DModels models;
    f3dObjectTable table;
    NameRegistry* registry = nullptr;
    subgametest::ScriptSubgame s;
    LuaGameObjectManager manager;
    Obj3DAnimStages stages;
    bool animUp = false;
    fHeap* clipHeap = nullptr;
    std::vector<Animation*> clips;
    std::vector<frSkeletonData*> skeletons;
};

TEST_F(Object3D, ModelAndInstanceLifecycle) {
    frModelData* box = AddModel("box");
    AddModel("bare", 0);
    LuaGameObject3D* o = Create();
    EXPECT_EQ(o->objectFlags, 0x20Eu);
    EXPECT_EQ(s.Run("o:SetModel('box')"), "");
    EXPECT_EQ(o->model, box);
    // The instance is made by an advance, not by SetModel.
    RenderFrame();  // never advanced: no instance, nothing drawn
    EXPECT_EQ(o->instance, nullptr);
    EXPECT_EQ(Records(&view), 0u);

    // The first advance makes the instance, raises the set's instance count and prepares the model
    // once.
    manager.AdvanceAll(0.1f, 0.1f);
    ASSERT_NE(o->instance, nullptr);
    EXPECT_EQ(box->set->instanceCount, 1u);
    EXPECT_EQ(scene.prepared, 1);
    // Each view gets its own binding, with one record each.
    manager.Render3D(&view, false);
    manager.Render3D(&view2, false);
    EXPECT_EQ(Records(&view), 1u);
    EXPECT_EQ(Records(&view2), 1u);
    manager.AdvanceAll(0.1f, 0.1f);  // a second advance makes no second instance
    EXPECT_EQ(models.created, 1);

    // An unregistered name raises the exact text and keeps the instance.
    frModelInstance* kept = o->instance;
    // A failed SetModel keeps the instance and the model index.
    EXPECT_EQ(s.Run("o:SetModel('nothing')"), "SetModel(nothing) failed! Check model has been registered.");
    EXPECT_EQ(o->instance, kept);
    EXPECT_EQ(o->modelIndex, 0);
    // An entry whose resource went away: model null, the old instance draws on.
    entries["box:mdl2"]->data = 1;  // a state bit, no data
    // The model becomes null, yet the kept instance is still drawn: its second frame brings the
    // record count for the view to 2.
    EXPECT_EQ(s.Run("o:SetModel('box')"), "SetModel(box) failed! Check model has been registered.");
    EXPECT_EQ(o->model, nullptr);
    manager.AdvanceAll(0.1f, 0.1f);
    RenderFrame();
    EXPECT_EQ(o->instance, kept);
    EXPECT_EQ(Records(&view), 2u);
    // A model without material slots blocks drawing until BlockRender(false).
    EXPECT_EQ(s.Run("o:SetModel('bare')"), "");
    EXPECT_EQ(o->instance, nullptr);
    EXPECT_EQ(box->set->instanceCount, 0u);
    EXPECT_NE(o->objectFlags & LuaGameObject3D::kRenderBlocked, 0u);
    EXPECT_EQ(Records(&view), 0u);  // the deleted instance's draws went with it
    manager.AdvanceAll(0.1f, 0.1f);
    RenderFrame();
    EXPECT_EQ(Records(&view), 0u);
    // Once the block is cleared, the next render draws the new instance, giving one record.
    EXPECT_EQ(s.Run("o:BlockRender(false)"), "");
    RenderFrame();
    EXPECT_EQ(Records(&view), 1u);
    // A hidden object draws nothing.
    o->flags &= ~uint32_t(LuaGameObject::kVisible);
    RenderFrame();
    EXPECT_EQ(Records(&view), 1u);
}

TEST_F(Object3D, DestructionReleasesWhatTheObjectHolds) {
    frModelData* box = AddModel("box");
    LuaGameObject3D* o = Create();
    // The kAlpha override flag makes the object build a parameter block for its instance, which is
    // the block watched below.
    o->overrides.flags = MaterialOverrideBlock::kAlpha;
    EXPECT_EQ(s.Run("o:SetModel('box') o:SetVariableTexture('gTex', '') o:SetRenderStyle('a=b|c=d') "
                    "o:SetShadowTrackBone('spine')"),
              "");
    manager.AdvanceAll(0.1f, 0.1f);
    ASSERT_NE(models.lastParams, nullptr);
    fFragmentMaterialParams* params = models.lastParams;
    params->Retain();  // ours, to watch the object's go
    EXPECT_EQ(params->GetRefCount(), 2u);
    // The map from 'a=b|c=d' reaches instance creation as "a=b;c=d;".
    EXPECT_EQ(models.lastMap, "a=b;c=d;");
    EXPECT_EQ(box->set->instanceCount, 1u);
    // Destroying the object deletes the instance, drops box's count to 0 and releases the object's
    // reference to the block, leaving only the test's own.
    manager.Destroy(o);  // the names and the map go too (the sanitizer build's leak check)
    EXPECT_EQ(models.deleted, 1);
    EXPECT_EQ(box->set->instanceCount, 0u);
    EXPECT_EQ(params->GetRefCount(), 1u);
    params->Release();
}

TEST_F(Object3D, Transforms) {
    AddModel("box");
    LuaGameObject3D* o = Create();
    EXPECT_EQ(s.Run("o:SetModel('box')"), "");
    SetVector3("p", 1, 2, 3);
    EXPECT_EQ(s.Run("o:SetPosition(p)"), "");
    Matrix34 turned = Matrix34::Identity();
    turned.row[0] = Vector4(0, 0, -1, 0);
    turned.row[2] = Vector4(1, 0, 0, 0);
    // The rows are written directly on the object and reach the instance's world matrix at the
    // advance that creates it.
    o->SetOrientationRows(turned.row[0], turned.row[1], turned.row[2]);
    manager.AdvanceAll(0.1f, 0.1f);
    frModelInstance* inst = o->instance;
    ASSERT_NE(inst, nullptr);
    // The third axis row of the turned orientation, (1, 0, 0), and the position (1, 2, 3) with w =
    // 1 are copied into the world matrix.
    EXPECT_EQ(inst->world.row[2].x, 1.0f);
    EXPECT_EQ(inst->world.row[3].z, 3.0f);
    EXPECT_EQ(inst->world.row[3].w, 1.0f);

    // The stored position rewrites nothing; one differing component writes all three.
    inst->world.row[3] = Vector4(9, 9, 9, 9);
    EXPECT_EQ(s.Run("o:SetPosition(p)"), "");
    EXPECT_EQ(inst->world.row[3].x, 9.0f);
    SetVector3("q", 1, 2, 4);
    // q differs from p only in z, yet x and y are rewritten from 9 to 1 and 2, and w to 1.
    EXPECT_EQ(s.Run("o:SetPosition(q)"), "");
    EXPECT_EQ(s.Eval("o:GetPosition()"), "(1,2,4)");
    EXPECT_EQ(inst->world.row[3].x, 1.0f);
    EXPECT_EQ(inst->world.row[3].y, 2.0f);
    EXPECT_EQ(inst->world.row[3].z, 4.0f);
    EXPECT_EQ(inst->world.row[3].w, 1.0f);

    // SetTransform multiplies the axis rows by the instance's scale;
    // SetOrientation writes them as given.
    inst->scale = 2.0f;
    const Vector4 rows[4] = {Vector4(1, 0, 0, 5), Vector4(0, 1, 0, 5), Vector4(0, 0, 1, 5), Vector4(7, 8, 9, 5)};
    LuaGameObject3D::SetTransform(inst, rows);
    EXPECT_EQ(inst->world.row[0].x, 2.0f);
    EXPECT_EQ(inst->world.row[0].w, 0.0f);
    EXPECT_EQ(inst->world.row[3].x, 7.0f);
    EXPECT_EQ(inst->world.row[3].w, 1.0f);
    LuaReturnList(s.L()).PushOrientation(turned);
    lua_setglobal(s.L(), "r");
    // The rows arrive unscaled even though the instance's scale is still 2.
    EXPECT_EQ(s.Run("o:SetOrientation(r)"), "");
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(inst->world.row[k].x, turned.row[k].x) << k;
        EXPECT_EQ(inst->world.row[k].z, turned.row[k].z) << k;
    }
    EXPECT_EQ(inst->world.row[3].x, 7.0f);  // the translation stays
    // Something that is no orientation is ignored; the position still moves.
    SetVector3("z", 0, 0, 0);
    // A number given as the orientation is ignored. A string given as the orientation keeps the
    // turned rows, yet the position still moves to z.
    EXPECT_EQ(s.Run("o:SetOrientation(3) o:SetPositionAndOrientation(z, 'x')"), "");
    EXPECT_EQ(o->orientation.row[0].z, -1.0f);
    EXPECT_EQ(s.Eval("o:GetPositionAndOrientation()"), "(0,0,0) userdata");
    Matrix34* copy = nullptr;
    // GetOrientation returns a new Matrix34 box, read here through the global "c".
    EXPECT_EQ(s.Run("c = o:GetOrientation()"), "");
    copy = s.Global<Matrix34>("c");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->row[2].x, 1.0f);

    // Scale: stored for the render matrix only, skipped at exactly 1.
    EXPECT_EQ(s.Run("o:SetScale(2)"), "");
    EXPECT_EQ(s.Eval("o:GetScale()"), "2");
    Matrix44 m;
    o->GetRenderMatrix(&m);
    EXPECT_EQ(m.row[0].z, -2.0f);
    EXPECT_EQ(m.row[0].w, 0.0f);
    EXPECT_EQ(m.row[3].w, 1.0f);
    EXPECT_EQ(inst->world.row[0].z, -1.0f);  // the drawn model is not scaled by it
    // At scale 1 the multiply is skipped, yet the stray w of 3 on row 0 still comes out as 0 in
    // the render matrix.
    o->scale = 1.0f;
    o->orientation.row[0].w = 3.0f;
    o->GetRenderMatrix(&m);
    EXPECT_EQ(m.row[0].z, -1.0f);
    EXPECT_EQ(m.row[0].w, 0.0f);
}

TEST_F(Object3D, FlagsCullingAndShadowSettings) {
    AddModel("box");
    LuaGameObject3D* o = Create();
    // A layer of 300 reads back as 44, that is 300 - 256.
    EXPECT_EQ(s.Run("o:SetLayer(300)"), "");
    EXPECT_EQ(s.Eval("o:GetLayer()"), "44");
    EXPECT_EQ(s.Run("o:SetVisible(false)"), "");
    // An invisible object reports layer -1.
    EXPECT_EQ(s.Eval("o:GetLayer()"), "-1");
    // The priority is cut toward zero, so -2.7 is stored as -2.
    EXPECT_EQ(s.Run("o:SetVisible(true) o:SetShadowPriority(-2.7)"), "");
    EXPECT_EQ(o->shadowPriority, -2);

    // An explicit radius is stored as given. With no radius the default 0.3 is used, and a string
    // gives 0.
    EXPECT_EQ(s.Run("o:SetProjectsShadow(true, 1.5)"), "");
    EXPECT_EQ(o->shadowRadius, 1.5f);
    EXPECT_EQ(s.Run("o:SetProjectsShadow(true)"), "");
    EXPECT_EQ(o->shadowRadius, 0.3f);
    EXPECT_EQ(s.Run("o:SetProjectsShadow(true, 'x')"), "");
    EXPECT_EQ(o->shadowRadius, 0.0f);
    // The object is renderable only once it has an instance and projects a shadow. Turning
    // projection off makes it unrenderable again.
    EXPECT_FALSE(o->IsRenderable(0, 0));  // no instance yet
    // A table given as the bone name leaves the name empty, and the bone stays 255.
    EXPECT_EQ(s.Run("o:SetModel('box') o:SetShadowRadiusExtension(0.25) o:SetShadowTrackBone({})"), "");
    manager.AdvanceAll(0.1f, 0.1f);
    EXPECT_TRUE(o->IsRenderable(0, 0));
    EXPECT_EQ(o->shadowRadiusExtension, 0.25f);
    EXPECT_STREQ(o->shadowTrackBoneName.CStr(), "");
    EXPECT_EQ(o->shadowTrackBone, 255u);
    EXPECT_EQ(s.Run("o:SetProjectsShadow(false)"), "");
    EXPECT_FALSE(o->IsRenderable(0, 0));

    // Culling against one plane, x <= 10: the centre is moved by the
    // instance's transform, the radius (2) is not scaled.
    f3dxCamera camera;
    camera.frustum.planes = camera.frustumPlanes;
    camera.frustum.planes[0] = Vector4(1, 0, 0, 10);
    camera.frustum.planeCount = 1;
    camera.frustum.cornerCount = 0;
    fRenderView seen(&camera);
    layer.AddView(&seen);
    // The sphere centre (0, 1, 0) moves to x = 13, so with radius 2 its nearest x is 11, beyond
    // 10, and it is culled. At 11.5 the nearest x is 9.5, so the sphere crosses the plane and is
    // drawn. If the radius were scaled by 10, the sphere at 13 would reach back to x = -7 and be
    // drawn as well.
    SetVector3("far", 13, 0, 0);
    EXPECT_EQ(s.Run("o:SetPosition(far)"), "");
    o->instance->scale = 10.0f;  // the sphere would reach back if it were scaled
    manager.Render3D(&seen, false);
    EXPECT_EQ(Records(&seen), 0u);
    EXPECT_EQ(o->objectFlags & LuaGameObject3D::kDrawn, 0u);
    SetVector3("near", 11.5f, 0, 0);
    EXPECT_EQ(s.Run("o:SetPosition(near)"), "");
    manager.Render3D(&seen, false);
    EXPECT_EQ(Records(&seen), 1u);
    EXPECT_NE(o->objectFlags & LuaGameObject3D::kDrawn, 0u);
    // With frustum clipping off, the object at 13 is drawn anyway, bringing this view's records to
    // 2.
    EXPECT_EQ(s.Run("o:SetPosition(far) o:SetFrustumClipping(false)"), "");
    manager.Render3D(&seen, false);
    EXPECT_EQ(Records(&seen), 2u);
    EXPECT_NE(o->objectFlags & LuaGameObject3D::kDrawn, 0u);

    struct FlagRow {
        const char* method;
        uint32_t flag;
    };
    // Each method sets its bit for the truthy argument 1 and clears it for nil.
    for (const FlagRow& r : {FlagRow{"BlockRender", 0x10}, FlagRow{"SetFrustumClipping", 0x2},
                             FlagRow{"SetVerticalMirror", 0x20}, FlagRow{"SetPosAndOrientMirroring", 0x4},
                             FlagRow{"SetAnimMirroring", 0x8}, FlagRow{"EnableAnimOffScreen", 0x400}}) {
        EXPECT_EQ(s.Run(std::string("o:") + r.method + "(1)"), "");
        EXPECT_NE(o->objectFlags & r.flag, 0u) << r.method;
        EXPECT_EQ(s.Run(std::string("o:") + r.method + "(nil)"), "");
        EXPECT_EQ(o->objectFlags & r.flag, 0u) << r.method;
    }
    layer.RemoveView(&seen);
}

TEST_F(Object3D, ScriptClassAnswers) {
    int count = 0;
    const char* const* names = LuaGameObject3DClass::MethodNames(&count);
    const char* expected[] = {
        "SetPosition", "GetPosition", "SetOrientation", "GetOrientation", "SetPositionAndOrientation",
        "GetPositionAndOrientation", "SetLayer", "GetLayer", "SetModel", "SetRenderStyle", "PlayAnimation",
        "StopAnimation", "IsAnimPlaying", "CreateAnimManager", "DestroyAnimManager", "SetAnimation",
        "GetAnimWeight", "SetAnimWeight", "DoAnimFade", "GetDuration", "GetAnimPriority", "GetAnimPropThrough",
        "SetAnimPropThrough", "GetAnimPlaybackRate", "SetAnimPlaybackRate", "GetAnimBonePosition",
        "GetAnimBonePositionFromIdx", "GetAnimBoneWorldPositionFromIdx", "GetAnimBoneOrientation",
        "GetAnimBoneOrientationFromIdx", "GetBonePosOrient", "GetBonePosFromSkeleton", "SetFrustumClipping",
        "SetShadowCaster", "RayHitCheck", "RayHitCheckID", "SphereSweepObject", "GetBoneName",
        "SetDebugRenderHitCheck", "SetPosAndOrientMirroring", "SetAnimMirroring", "ResetVisibilityFlags",
        "SetOverrideVisibilityFlags", "FindVisibilityFlagByName", "StopAllAnimations", "FindHitcheckWalls",
        "FindHitcheckCushions", "FindHitcheckPockets", "SetPlayDirection", "GetPlayDirection",
        "SetHitPrimDisabledFlag", "ClearHitPrimDisabledFlags", "FindBoneByName", "BlockRender", "SphereHitCheck",
        "SetVerticalMirror", "SetAdvanceWhenPaused", "SetScale", "GetScale", "SetProjectsShadow",
        "SetShadowPriority", "SetShadowRadiusExtension", "SetShadowTrackBone", "SetAlpha", "SetVariableTexture",
        "SetTexture", "EnableAnimOffScreen", "SetIrradVolSamplingPos", "GetIrradVolSamplingPos"};
    // The class exposes exactly these 69 methods, in this order.
    ASSERT_EQ(count, 69);
    for (int i = 0; i < count; ++i) EXPECT_STREQ(names[i], expected[i]) << i;

    Create();
    SetVector3("a", 1, 2, 3);
    SetVector3("b", 4, 5, 6);
    // The hit checks find nothing and answer false with a string and zero vectors. A true fourth
    // argument adds a second vector.
    EXPECT_EQ(s.Eval("o:RayHitCheck(a, b, true, false)"), "false string (0,0,0)");
    EXPECT_EQ(s.Eval("o:RayHitCheck(a, b, true, true)"), "false string (0,0,0) (0,0,0)");
    EXPECT_EQ(s.Eval("o:RayHitCheckID(a, b, false, true)"), "false 0 (0,0,0) (0,0,0)");
    // A third argument given to SphereHitCheck is handed back as the second result; without one, a
    // zero vector is.
    EXPECT_EQ(s.Eval("o:SphereHitCheck(a, 2, b)"), "false (4,5,6) 0 string");
    EXPECT_EQ(s.Eval("o:SphereHitCheck(a, 2)"), "false (0,0,0) 0 string");
    // SphereSweepObject hands back its fourth argument when it is a number (7 here), and 0
    // otherwise.
    EXPECT_EQ(s.Eval("o:SphereSweepObject(a, b, 3, 7), o:SphereSweepObject(a, b, 3, 'x')"), "7 0");
    // Inherited methods, and what an object without an animation manager answers.
    EXPECT_EQ(s.Eval("o:GetSubType(), o:IsAnimPlaying(0), o:GetAnimWeight(0), o:GetAnimPlaybackRate(2)"),
              "3 false 1 1");
    // FindVisibilityFlagByName answers 65535 for an unknown name.
    EXPECT_EQ(s.Eval("o:GetBoneName(1), o:GetPlayDirection(0), o:FindVisibilityFlagByName('x')"),
              "string true 65535");
    EXPECT_EQ(s.Run("o:FindBoneByName('x')"), "`GameObject3D:Lua_FindBoneByName': no model to work on!");
    EXPECT_EQ(s.Run("o:FindHitcheckWalls(1) o:SetHitPrimDisabledFlag(1) o:SetDebugRenderHitCheck(true)"), "");
    // A self that is no 3D object gives no results.
    EXPECT_EQ(s.Eval("LuaGameObject3D.GetScale(a)"), "");
    EXPECT_EQ(s.Eval("LuaGameObject3D.GetScale(3)"), "");

    objects_test::ReportCapture reports;
    // SetShadowCaster raises no error, but it files exactly one report containing "Needs
    // Porting:", which the capture collects while it is in scope.
    EXPECT_EQ(s.Run("o:SetShadowCaster(true)"), "");
    ASSERT_EQ(reports.texts.size(), 1u);
    EXPECT_NE(reports.texts[0].find("Needs Porting:"), std::string::npos);
}

TEST_F(Object3D, AlphaTextureAndLighting) {
    AddModel("box");
    LuaGameObject3D* plain = Create("plain");
    LuaGameObject3D* faded = Create("faded");
    faded->overrides.flags |= MaterialOverrideBlock::kAlpha;
    EXPECT_EQ(s.Run("plain:SetModel('box') faded:SetModel('box') plain:SetAlpha(0.5) faded:SetAlpha(0.25)"), "");
    manager.AdvanceAll(0.1f, 0.1f);
    // Without the kAlpha flag, SetAlpha builds no parameter block.
    EXPECT_EQ(plain->overrides.params, nullptr);  // no override chosen: no block, full alpha
    ASSERT_NE(faded->overrides.params, nullptr);
    fFragmentMaterialParams* params = faded->overrides.params;
    // Finds gAlpha's slot through its name handle and copies out the stored float.
    auto alphaOf = [&] {
        float f;
        std::memcpy(&f, params->GetValue(params->FindIndex(fName::Find("gAlpha").Handle())), 4);
        return f;
    };
    EXPECT_EQ(alphaOf(), 0.25f);  // built with the alpha of the moment
    // A new alpha is written into the existing block at the next render.
    EXPECT_EQ(s.Run("faded:SetAlpha(0.5)"), "");
    RenderFrame();
    EXPECT_EQ(alphaOf(), 0.5f);

    // Textures: handles of the object table, looked up by name.
    Obj3DTextures kinds(table);
    Obj3DTexture t1, t2;
    const uint32_t h1 = table.GetHandle(&t1, kf3dObjectTexture), h2 = table.GetHandle(&t2, kf3dObjectTexture);
    AddTexture("stone", h1);
    AddTexture("moss", h2);
    LuaGameObject3D* o = Create();
    o->overrides.flags = MaterialOverrideBlock::kShLighting;
    EXPECT_EQ(s.Run("o:SetModel('box') o:SetVariableTexture('gTex', 'stone')"), "");
    // The look-up stores the texture's handle without taking a reference.
    EXPECT_EQ(o->overrides.texture, h1);
    EXPECT_EQ(t1.refs, 1);  // the look-up holds nothing
    manager.AdvanceAll(0.1f, 0.1f);
    fFragmentMaterialParams* block = o->overrides.params;
    ASSERT_NE(block, nullptr);
    const uint8_t header[9] = {0, 7, 7, 7, 8, 8, 8, 8, 8};
    EXPECT_EQ(std::memcmp(block->GetBlock(), header, 9), 0);
    EXPECT_EQ(t1.refs, 2);  // the block's own
    // At the next render the block releases stone (back to 1 reference) and retains moss (up to
    // 2).
    EXPECT_EQ(s.Run("o:SetTexture('moss')"), "");
    RenderFrame();
    EXPECT_EQ(t1.refs, 1);
    EXPECT_EQ(t2.refs, 2);
    // A texture gone between the look-up and the draw binds nothing.
    Obj3DTexture t3;
    // t3 starts with one reference; the release below drops it to 0, so the table forgets it. The
    // render still writes the stale handle into slot 7 and releases moss.
    AddTexture("brief", table.GetHandle(&t3, kf3dObjectTexture));
    EXPECT_EQ(s.Run("o:SetTexture('brief')"), "");
    table.Release(o->overrides.texture);  // the last reference: forgotten
    const uint32_t gone = o->overrides.texture;
    RenderFrame();
    uint32_t slot;
    std::memcpy(&slot, block->GetValue(7), 4);
    EXPECT_EQ(slot, gone);
    EXPECT_EQ(table.Get(slot), nullptr);
    EXPECT_EQ(t2.refs, 1);
    // An unknown name looks up nothing; "" as the parameter stops the writes.
    EXPECT_EQ(s.Run("o:SetTexture('none')"), "");
    EXPECT_EQ(o->overrides.texture, 0u);
    EXPECT_EQ(s.Run("o:SetTexture('moss') o:SetVariableTexture('', 'moss')"), "");
    EXPECT_EQ(o->overrides.flags & MaterialOverrideBlock::kTexture, 0u);
    EXPECT_TRUE(o->overrides.textureParamName.IsEmpty());
    RenderFrame();
    std::memcpy(&slot, block->GetValue(7), 4);
    EXPECT_EQ(slot, gone);  // the last written texture stays

    // SH lighting: no volume keeps the values; a volume is sampled at the
    // position turned a half turn about y.
    const float before[4] = {5, 6, 7, 8};
    // With no level lighting installed, a render leaves slot 6 as it was.
    block->SetVector(6, before);
    RenderFrame();
    EXPECT_EQ(std::memcmp(block->GetValue(6), before, 16), 0);
    // Four probes sit at the corners of a single cell spanning -10 to 30 on each axis. Probe j's
    // value i is i + 1 + 50 * j, so every probe holds different values.
    std::vector<f3dxProbe> probes(4);
    const float corners[4][3] = {{-10, -10, -10}, {30, -10, -10}, {-10, 30, -10}, {-10, -10, 30}};
    for (int j = 0; j < 4; ++j) {
        std::memcpy(probes[j].position, corners[j], sizeof corners[j]);
        for (int i = 0; i < 28; ++i) probes[j].values[i] = float(i + 1 + 50 * j);
    }
    const uint16_t list[4] = {0, 1, 2, 3};
    const f3dxProbeCell cell{4, list};
    f3dxProbeVolume volume{};
    volume.probes = probes.data();
    volume.probeCount = 4;
    for (int k = 0; k < 3; ++k) {
        volume.boxMin[k] = volume.gridOrigin[k] = -10;
        volume.boxMax[k] = volume.gridMax[k] = 30;
        volume.cellCounts[k] = 1;
    }
    volume.cells = &cell;
    Obj3DLevel level;
    level.volume = &volume;
    LevelLighting::Install(&level);
    SetVector3("at", 3, 1, 2);
    EXPECT_EQ(s.Run("o:SetIrradVolSamplingPos(at)"), "");
    EXPECT_EQ(s.Eval("o:GetIrradVolSamplingPos()"), "(3,1,2)");
    RenderFrame();
    Vector4 c[28], other[28];
    volume.Sample(Vector4(-3, 1, -2), c);
    volume.Sample(Vector4(3, 1, 2), other);
    ASSERT_NE(c[8].x, other[8].x);  // the two points sample differently
    // Row k lists which of the 28 sampled values fill the four components of block value k. For
    // example, value 6 takes samples 8, 17, 26 and 27.
    const int slots[7][4] = {{0, 1, 2, 3},     {4, 5, 6, 7},     {9, 10, 11, 12}, {13, 14, 15, 16},
                             {18, 19, 20, 21}, {22, 23, 24, 25}, {8, 17, 26, 27}};
    for (int k = 0; k < 7; ++k) {
        const float* v = reinterpret_cast<const float*>(block->GetValue(uint32_t(k)));
        for (int j = 0; j < 4; ++j) EXPECT_EQ(v[j], c[slots[k][j]].x) << k << "," << j;
    }
}

TEST_F(Object3D, RenderStyles) {
    AddModel("box");
    LuaGameObject3D* o = Create();
    // Before an instance exists, the style is only stored, and no materials are bound.
    EXPECT_EQ(s.Run("o:SetModel('box') o:SetRenderStyle('wood=stone|cloth=silk')"), "");
    EXPECT_EQ(models.binds.size(), 0u);  // no instance yet
    manager.AdvanceAll(0.1f, 0.1f);
    // The stored map reaches instance creation in sorted order.
    EXPECT_EQ(models.lastMap, "cloth=silk;wood=stone;");
    // A new style replaces the whole map and rebinds the materials with it; the old "cloth" pair
    // is gone.
    EXPECT_EQ(s.Run("o:SetRenderStyle('wood=gold')"), "");
    ASSERT_EQ(models.binds.size(), 1u);
    EXPECT_EQ(models.binds[0], "wood=gold;");
    // "NORMAL", "Normal" and "" each clear the map and rebind with an empty one.
    for (const char* style : {"NORMAL", "", "Normal"}) {
        EXPECT_EQ(s.Run("o:SetRenderStyle('wood=gold')"), "");
        EXPECT_EQ(s.Run(std::string("o:SetRenderStyle('") + style + "')"), "");
        EXPECT_EQ(o->styleMap.Count(), 0u) << style;
        EXPECT_EQ(models.binds.back(), "") << style;
    }
    // A number given as the style also leaves the map empty.
    EXPECT_EQ(s.Run("o:SetRenderStyle(4)"), "");
    EXPECT_EQ(o->styleMap.Count(), 0u);
    EXPECT_EQ(LuaGameObject3D::EmptyStyleMap().Count(), 0u);
}

// Materials bound again for a new render style keep the object's override
// block (its parameter block), as those it was made with.
TEST_F(Object3D, RenderStylesKeepTheOverrideBlock) {
    AddModel("box");
    LuaGameObject3D* o = Create();
    o->overrides.flags = MaterialOverrideBlock::kAlpha;
    EXPECT_EQ(s.Run("o:SetModel('box')"), "");
    manager.AdvanceAll(0.1f, 0.1f);
    ASSERT_NE(models.lastParams, nullptr);
    EXPECT_EQ(s.Run("o:SetRenderStyle('wood=gold')"), "");
    ASSERT_EQ(models.bindParams.size(), 1u);
    // The rebind is handed the same block that was used at creation, which is also the object's
    // override block.
    EXPECT_EQ(models.bindParams[0], models.lastParams);
    EXPECT_EQ(models.bindParams[0], o->overrides.params);
}

}  // namespace

TEST_F(Object3D, AnimationSlotsPlayFadeAndRelease) {
    frModelData* box = AddModel("box");
    AddSkeleton(box, 3, 2);
    AddClip("walk", 1.0f);
    AddClip("run", 2.0f);
    registry->Register(fString("box"), kNameRegistryModel);
    LuaGameObject3D* o = Create();
    // No manager: every slot gives its default.
    EXPECT_EQ(Numbers("o:SetModel('box') return o:SetAnimation(0, 'walk'), o:IsAnimPlaying(0), o:GetAnimWeight(0), "
                      "o:GetAnimPlaybackRate(0), o:GetPlayDirection(0)"),
              (std::vector<float>{0, 0, 1, 1, 1}));
    manager.AdvanceAll(0.1f, 0.1f);
    // The new root becomes the instance's manager. It gets three slots and wants all three bones,
    // with the first word of the mask all ones.
    EXPECT_EQ(s.Run("o:CreateAnimManager(3)"), "");
    ASSERT_NE(o->animRoot, nullptr);
    EXPECT_EQ(o->instance->manager, o->animRoot);
    EXPECT_EQ(o->slotCount, 3);
    EXPECT_EQ(o->animRoot->wantedBones.count, 3u);
    EXPECT_EQ(o->animRoot->wantedBones.words[0], 0xFFFFFFFFu);

    // Named and loaded: true; played: a leaf at full weight.
    EXPECT_EQ(Number("return o:SetAnimation(0, 'walk')"), 1.0f);
    // The duration of 1 is the "walk" clip's 1 s. Priority 1 is what PlayAnimation gives when no
    // priority is passed.
    EXPECT_EQ(Numbers("o:PlayAnimation(0) return o:IsAnimPlaying(0), o:GetAnimWeight(0), o:GetDuration(0), "
                      "o:GetAnimPriority(0)"),
              (std::vector<float>{1, 1, 1, 1}));
    // Outside the slots 1.0, an empty slot 0; the direction always true.
    EXPECT_EQ(Numbers("o:SetPlayDirection(0, true) return o:GetAnimWeight(7), o:GetAnimWeight(2), "
                      "o:GetAnimPlaybackRate(-1), o:GetAnimPlaybackRate(2), o:GetPlayDirection(0), o:IsAnimPlaying(-1)"),
              (std::vector<float>{1, 0, 1, 0, 1, 0}));
    // A one-shot leaf goes in the first advance after it reached its end.
    EXPECT_EQ(s.Run("o:SetPlayDirection(0, false)"), "");
    // After the first 0.6 s the clip is 0.6 of the way through. The second advance takes it past
    // the 1 s end, and the slot's one-shot mark is cleared.
    manager.AdvanceAll(0.6f, 0.6f);
    EXPECT_NEAR(Number("return o:GetAnimPropThrough(0)"), 0.6f, 1e-4f);
    manager.AdvanceAll(0.6f, 0.6f);
    EXPECT_EQ(Number("return o:IsAnimPlaying(0)"), 0.0f);
    EXPECT_EQ(o->slotOneShot[0], 0u);
    // Looping and held leaves stay.
    EXPECT_EQ(s.Run("o:SetAnimation(1, 'walk') o:PlayAnimation(0, true) o:PlayAnimation(1, false, 2, true, 0, 0, 1, true)"),
              "");
    for (int i = 0; i < 3; ++i) manager.AdvanceAll(0.6f, 0.6f);
    EXPECT_EQ(Numbers("return o:IsAnimPlaying(0), o:IsAnimPlaying(1), o:GetAnimPriority(1)"),
              (std::vector<float>{1, 1, 2}));

    // Fade in over 0.5 s from 0.
    EXPECT_EQ(s.Run("o:SetAnimation(2, 'run') o:PlayAnimation(2, true, 1, true, 0.5)"), "");
    EXPECT_EQ(Number("return o:GetAnimWeight(2)"), 0.0f);
    manager.AdvanceAll(0.25f, 0.25f);
    EXPECT_NEAR(Number("return o:GetAnimWeight(2)"), 0.5f, 1e-4f);
    manager.AdvanceAll(0.25f, 0.25f);
    EXPECT_NEAR(Number("return o:GetAnimWeight(2)"), 1.0f, 1e-4f);
    // A timed stop fades out and plays on until the fade has ended.
    EXPECT_EQ(s.Run("o:StopAnimation(2, 0.25)"), "");
    manager.AdvanceAll(0.125f, 0.125f);
    EXPECT_EQ(Number("return o:IsAnimPlaying(2)"), 1.0f);
    EXPECT_NEAR(Number("return o:GetAnimWeight(2)"), 0.5f, 1e-4f);
    manager.AdvanceAll(0.125f, 0.125f);
    manager.AdvanceAll(0.125f, 0.125f);
    EXPECT_EQ(Number("return o:IsAnimPlaying(2)"), 0.0f);

    // Weight, rate and position setters reach the leaf.
    EXPECT_EQ(Numbers("o:SetAnimWeight(0, 0.25) o:SetAnimPlaybackRate(0, 3) o:SetAnimPropThrough(0, 0.5) "
                      "return o:GetAnimWeight(0), o:GetAnimPlaybackRate(0), o:GetAnimPropThrough(0)"),
              (std::vector<float>{0.25f, 3, 0.5f}));
    // StopAllAnimations keeps the names: a later PlayAnimation restarts.
    EXPECT_EQ(Numbers("o:StopAllAnimations() return o:IsAnimPlaying(0), o:IsAnimPlaying(1)"),
              (std::vector<float>{0, 0}));
    EXPECT_EQ(Number("o:PlayAnimation(1) return o:IsAnimPlaying(1)"), 1.0f);
    // A name not loaded starts nothing (the slot is still named); a new
    // PlayAnimation in a slot ends its old leaf at once.
    AddEntry("gone:mani", clips[0]);
    ASSERT_TRUE(registry->Register(fString("gone"), kNameRegistryModelAnim));
    entries["gone:mani"]->data = 1;
    EXPECT_EQ(Numbers("local named = o:SetAnimation(1, 'gone') o:PlayAnimation(1) "
                      "return named, o:IsAnimPlaying(1), o:SetAnimation(9, 'walk')"),
              (std::vector<float>{0, 1, 0}));
    frAnimLeaf* first = *o->slotRefs[0];
    EXPECT_EQ(s.Run("o:PlayAnimation(0, true) o:PlayAnimation(0, true)"), "");
    EXPECT_EQ(first, nullptr);  // the slot holds the newest leaf only
    EXPECT_EQ(o->animRoot->newLeaves.Count() + o->animRoot->leaves.Count(), 3u);
}

TEST_F(Object3D, AnimationManagerStepsFlagsAndCounts) {
    frModelData* box = AddModel("box");
    AddSkeleton(box, 3, 2);
    AddClip("walk", 1.0f);
    LuaGameObject3D* o = Create();
    // CreateAnimManager makes no root while the object has no model.
    EXPECT_EQ(s.Run("o:CreateAnimManager(2)"), "");  // no model: nothing
    EXPECT_EQ(o->animRoot, nullptr);
    EXPECT_EQ(s.Run("o:SetModel('box') o:CreateAnimManager(2) o:SetAnimation(0, 'walk') o:PlayAnimation(0, true)"), "");
    frAnimManagerRoot* first = o->animRoot;
    ASSERT_NE(first, nullptr);
    // A second manager replaces the first (whose leaves and slots go).
    EXPECT_EQ(s.Run("o:CreateAnimManager(4)"), "");
    EXPECT_EQ(o->slotCount, 4);
    EXPECT_EQ(Number("return o:IsAnimPlaying(0)"), 0.0f);
    // Counts that cannot be held leave the root without slots.
    for (const char* bad : {"o:CreateAnimManager(-1)", "o:CreateAnimManager(2^31 - 1)"}) {
        objects_test::ReportCapture reports;
        EXPECT_EQ(s.Run(bad), "") << bad;
        ASSERT_EQ(reports.texts.size(), 1u) << bad;
        EXPECT_NE(reports.texts[0].find("slot count out of range"), std::string::npos);
        EXPECT_NE(o->animRoot, nullptr);
        EXPECT_EQ(o->slotCount, 0) << bad;
        EXPECT_EQ(Number("return o:SetAnimation(0, 'walk')"), 0.0f);
    }
    EXPECT_EQ(s.Run("o:CreateAnimManager(2) o:SetAnimation(0, 'walk') o:PlayAnimation(0, true)"), "");

    // Visibility flags: value and override bits; 65535 and 200 change nothing.
    frAnimManagerRoot* root = o->animRoot;
    // Flag 1 sets bit 1 (value 2) in both the overridden and the value words. Flags 65535 and 200
    // change neither word.
    EXPECT_EQ(s.Run("o:SetOverrideVisibilityFlags(1, true) o:SetOverrideVisibilityFlags(65535, false) "
                    "o:SetOverrideVisibilityFlags(200, true)"),
              "");
    EXPECT_EQ(root->visibilityOverridden.words[0], 2u);
    EXPECT_EQ(root->visibilityOverrideValue.words[0], 2u);
    // Clearing flag 1's value leaves it overridden; ResetVisibilityFlags then clears the override
    // as well.
    EXPECT_EQ(s.Run("o:SetOverrideVisibilityFlags(1, false)"), "");
    EXPECT_EQ(root->visibilityOverrideValue.words[0], 0u);
    EXPECT_EQ(s.Run("o:ResetVisibilityFlags()"), "");
    EXPECT_EQ(root->visibilityOverridden.words[0], 0u);

    // A culled object stops advancing from the next frame unless it
    // animates off screen.
    manager.AdvanceAll(0.25f, 0.25f);
    const float p0 = Number("return o:GetAnimPropThrough(0)");
    // With kDrawn cleared, the next advance leaves the clip where it was. Once off-screen
    // animation is enabled, it moves on by the full 0.25 s.
    o->objectFlags &= ~uint32_t(LuaGameObject3D::kDrawn);
    manager.AdvanceAll(0.25f, 0.25f);
    EXPECT_EQ(Number("return o:GetAnimPropThrough(0)"), p0);
    EXPECT_EQ(s.Run("o:EnableAnimOffScreen(true)"), "");
    manager.AdvanceAll(0.25f, 0.25f);
    EXPECT_NEAR(Number("return o:GetAnimPropThrough(0)"), p0 + 0.25f, 1e-4f);
    // The unpaused time when asked.
    EXPECT_EQ(s.Run("o:SetAdvanceWhenPaused(true)"), "");
    // With advance-when-paused set, the second time argument is the one used: 0.125 s moves the
    // clip from p0 + 0.25 to p0 + 0.375, although the first argument is 0.
    manager.AdvanceAll(0.0f, 0.125f);
    EXPECT_NEAR(Number("return o:GetAnimPropThrough(0)"), p0 + 0.375f, 1e-4f);

    // Without its manager the object answers the defaults again: nothing playing and weight 1.
    EXPECT_EQ(s.Run("o:DestroyAnimManager()"), "");
    EXPECT_EQ(o->animRoot, nullptr);
    EXPECT_EQ(o->slotCount, 0);
    EXPECT_EQ(Numbers("return o:IsAnimPlaying(0), o:GetAnimWeight(0)"), (std::vector<float>{0, 1}));
    // The object goes with a manager and playing leaves (leak check).
    EXPECT_EQ(s.Run("o:CreateAnimManager(1) o:SetAnimation(0, 'walk') o:PlayAnimation(0)"), "");
}

TEST_F(Object3D, BoneQueriesFromTheBindPose) {
    frModelData* box = AddModel("box");
    // Bone 0 at (1, 0, 3) turned half a turn about y; bone 1 at (0, 2, 0) below it.
    AddSkeleton(box, 2, 0, {1, 0, 3, 0, 0, 1, 0, 0, /**/ 0, 2, 0, 0, 0, 0, 0, 1});
    LuaGameObject3D* o = Create();
    SetVector3("at", 10, 0, 0);
    EXPECT_EQ(s.Run("o:SetModel('box') o:SetPosition(at)"), "");
    // The plain sum of the chain's translations; no bone gives zero.
    EXPECT_EQ(s.Eval("o:GetAnimBonePositionFromIdx(1)"), "(1,2,3)");
    EXPECT_EQ(s.Eval("o:GetAnimBonePositionFromIdx(255)"), "(0,0,0)");
    EXPECT_EQ(s.Eval("o:GetAnimBonePositionFromIdx(2)"), "(0,0,0)");  // past the count
    EXPECT_EQ(s.Eval("o:GetAnimBonePosition('nobody')"), "(0,0,0)");
    EXPECT_EQ(Number("return o:FindBoneByName('nobody')"), 255.0f);
    // World position: mirrored x, no scale.
    EXPECT_EQ(s.Eval("o:GetAnimBoneWorldPositionFromIdx(0)"), "(11,0,3)");
    EXPECT_EQ(s.Run("o:SetVerticalMirror(true) o:SetScale(2)"), "");
    EXPECT_EQ(s.Eval("o:GetAnimBoneWorldPositionFromIdx(0)"), "(9,0,3)");
    EXPECT_EQ(s.Run("o:SetVerticalMirror(false)"), "");
    EXPECT_EQ(s.Eval("o:GetAnimBoneWorldPositionFromIdx(0)"), "(11,0,3)");
    // Bone orientation: the chain's rotations; by name always identity.
    Matrix34 r;
    // Without a manager the orientation comes from the bind records, so bone 0's half turn about y
    // gives the diagonal (-1, 1, -1).
    o->GetBoneOrientation(&r, 1);
    EXPECT_EQ(r.row[0].x, -1.0f);
    EXPECT_EQ(r.row[1].y, 1.0f);
    EXPECT_EQ(r.row[2].z, -1.0f);
    EXPECT_EQ(s.Eval("o:GetAnimBoneOrientation('x'), o:GetAnimBoneOrientationFromIdx(1)"), "userdata userdata");
    // Half a turn about y on the object: x and z negated, not moved.
    o->SetOrientationRows(Vector4(-1, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, -1, 0));
    // The object's half turn takes bone 0's (1, 0, 3) to (-1, 0, -3). Adding the position (10, 0,
    // 0) for the world answer gives (9, 0, -3).
    EXPECT_EQ(s.Eval("o:GetBonePosOrient(0, false)"), "(-1,0,-3) userdata");
    EXPECT_EQ(s.Eval("o:GetBonePosOrient(0, true)"), "(9,0,-3) userdata");
    // Without a bone: the object's own position.
    EXPECT_EQ(s.Eval("o:GetBonePosOrient(255, false)"), "(10,0,0) userdata");
    EXPECT_EQ(s.Run("assert(o:GetBoneName(0) == '')"), "");
    // The shadow bone is looked up (unknown: still 255) once there is a root.
    EXPECT_EQ(s.Run("o:SetShadowTrackBone('nobody') o:CreateAnimManager(1)"), "");
    o->UpdateShadowBone();
    EXPECT_EQ(o->shadowTrackBone, LuaGameObject3D::kNoBone);
    // With a manager: the pose's matrices (the bind pose until animated);
    // the orientation by index answers identity.
    o->GetBoneOrientation(&r, 1);
    EXPECT_EQ(r.row[0].x, 1.0f);
    EXPECT_EQ(r.row[2].z, 1.0f);
    Matrix44 m;
    // The bone's model matrix is affine, with w = 0 on the axis rows and w = 1 on the translation
    // row.
    EXPECT_TRUE(o->GetBoneModelMatrix(1, &m));
    EXPECT_EQ(m.row[3].w, 1.0f);
    EXPECT_EQ(m.row[0].w, 0.0f);
}

TEST_F(Object3D, BloomModelDrawsAlphaAndSwitchesItsLight) {
    AddModel("glow");
    Obj3DLights lights;
    SceneLights::Install(&lights);
    LuaGameObjectBloomModel* plain = CreateBloom("a");
    LuaGameObjectBloomModel* b = CreateBloom("b", true);
    EXPECT_EQ(s.Run("a:SetModel('glow') a:SetAlpha(0.5) b:SetModel('glow') b:SetAlpha(0.5) "
                    "b:EnableDynamicLight(true)"),
              "");
    // A bloom model's instance and light are made by a render, not by an advance.
    RenderFrame();  // the first render makes the instance (and the light)
    ASSERT_NE(plain->instance, nullptr);
    // Only a bloom model created with alphaParam gets a parameter block; its alpha slot holds the
    // 0.5 passed to SetAlpha.
    EXPECT_EQ(plain->params, nullptr);  // drawn at the material's own alpha
    ASSERT_NE(b->params, nullptr);
    float f = 0;
    std::memcpy(&f, b->params->GetValue(uint32_t(b->alphaParamIndex)), 4);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(Records(&view), 2u);
    // One light named "Bloom" is created and given colour, range and falloff. It is switched on
    // with mode 2 in the same frame.
    EXPECT_EQ(lights.created, (std::vector<std::string>{"Bloom"}));
    EXPECT_EQ(lights.colour.y, 0.75f);
    EXPECT_EQ(lights.range, 4.0f);
    EXPECT_EQ(lights.falloff, 2.0f);
    EXPECT_EQ(lights.log, "on2 ");

    // One plane, x <= 10: out switches the light off; back in (z below 10)
    // on with 2 inside and 1 crossing.
    f3dxCamera camera;
    camera.frustum.planes = camera.frustumPlanes;
    camera.frustum.planes[0] = Vector4(1, 0, 0, 10);
    camera.frustum.planeCount = 1;
    camera.frustum.cornerCount = 0;
    fRenderView seen(&camera);
    layer.AddView(&seen);
    struct Row {
        float x, z;
        const char* log;
    };
    // Each row moves b, renders through the one-plane view and checks the switches logged. From
    // off, x = 11.5 puts the sphere across the plane and gives "on1". The next move to 5 logs only
    // "user2", since the light is already on. Rows with z = 10 log nothing at either x.
    const Row rows[] = {
        {13, 0, "off0 "}, {11.5f, 0, "on1 "}, {5, 0, "user2 "}, {13, 0, "off0 "}, {5, 10, ""}, {13, 10, ""}, {5, 0, "on2 "}, {5, 10, ""},
    };
    for (const Row& r : rows) {
        lights.log.clear();
        SetVector3("p", r.x, 0, r.z);
        EXPECT_EQ(s.Run("b:SetPosition(p)"), "");
        manager.Render3D(&seen, false);
        EXPECT_EQ(lights.log, r.log) << r.x << " " << r.z;
    }
    // The light's position was last set when b stood at x = 5.
    EXPECT_EQ(lights.position.x, 5.0f);
    // Hidden: the light goes off; GetVisible reads the base flag.
    lights.log.clear();
    SetVector3("p", 5, 0, 0);
    EXPECT_EQ(s.Run("b:SetPosition(p)"), "");
    manager.Render3D(&seen, false);
    // SetVisible returns nothing and switches the light off at once ("off0"), but GetVisible still
    // answers true.
    EXPECT_EQ(s.Eval("b:SetVisible(false), b:GetVisible()"), "nil true");
    EXPECT_EQ(lights.log, "user2 off0 ");
    const uint32_t before = Records(&seen);
    manager.Render3D(&seen, false);
    // The hidden bloom model is not drawn, so only the plain model adds a record.
    EXPECT_EQ(Records(&seen), before + 1);  // the plain model's draw only
    layer.RemoveView(&seen);

    // A light asked for after the instance exists waits for the next SetModel.
    EXPECT_EQ(s.Run("a:EnableDynamicLight(true)"), "");
    RenderFrame();
    EXPECT_EQ(lights.created.size(), 1u);
    EXPECT_EQ(s.Run("a:SetModel('glow')"), "");
    RenderFrame();
    EXPECT_EQ(lights.created.size(), 2u);
    // Styles are merged with the defaults ("normal" is parsed like any text).
    LuaGameObjectBloomModel::AddDefaultRenderStyle("BloomTest", "BloomTestForDisabledGlare");
    EXPECT_EQ(s.Run("a:SetRenderStyle('x=BloomTest')"), "");
    EXPECT_EQ(Obj3DModels::Keys(&plain->styleMap), "BloomTest=BloomTestForDisabledGlare;x=BloomTestForDisabledGlare;");
    EXPECT_EQ(models.binds.back(), Obj3DModels::Keys(&plain->styleMap));
    // A new style replaces the previous pairs but keeps the defaults, so "x" is dropped and
    // "normal=y" is kept as an ordinary pair.
    EXPECT_EQ(s.Run("a:SetRenderStyle('normal=y')"), "");
    EXPECT_EQ(Obj3DModels::Keys(&plain->styleMap), "BloomTest=BloomTestForDisabledGlare;normal=y;");
    // Destroying b destroys its light, handle 7.
    manager.Destroy(b);
    EXPECT_EQ(lights.destroyed, (std::vector<uint32_t>{7}));
    // A table that is not live turns the wish for a light off.
    lights.live = false;
    LuaGameObjectBloomModel* c = CreateBloom("c");
    EXPECT_EQ(s.Run("c:SetModel('glow') c:EnableDynamicLight(true)"), "");
    RenderFrame();
    EXPECT_EQ(c->dynamicLight, 0u);
    manager.DestroyAll();  // while the recording table lives
    EXPECT_EQ(lights.destroyed, (std::vector<uint32_t>{7, 7}));
}

TEST_F(Object3D, BloomModelsShareAThreeDObjectsRoot) {
    frModelData* box = AddModel("box");
    AddSkeleton(box, 3);
    AddClip("walk", 1.0f);
    // Every destruction order of a 3D object and two bloom models sharing
    // its root (the sanitizer build checks the frees).
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders) {
        LuaGameObject3D* o = Create();
        LuaGameObjectBloomModel* b1 = CreateBloom("b1");
        LuaGameObjectBloomModel* b2 = CreateBloom("b2");
        EXPECT_EQ(s.Run("o:SetModel('box') o:CreateAnimManager(1) o:SetAnimation(0, 'walk') o:PlayAnimation(0, true) "
                        "b1:SetModel('box') b2:SetModel('box') b1:SetAnimation('walk', true) "
                        "b1:UseLGO3DAnimManager(o) b2:UseLGO3DAnimManager(o)"),
                  "");
        manager.AdvanceAll(0.25f, 0.25f);
        RenderFrame();
        manager.AdvanceAll(0.25f, 0.25f);
        // A sharing bloom model takes the 3D object's root without owning it, and that root
        // becomes its instance's manager.
        EXPECT_EQ(b1->animRoot, o->animRoot);
        EXPECT_EQ(b1->ownsRoot, 0u);
        ASSERT_NE(b2->instance, nullptr);
        EXPECT_EQ(b2->instance->manager, o->animRoot);
        // Sharing: no own leaf and no own animation.
        EXPECT_EQ(s.Eval("b1:GetAnimPropThrough()"), "0");
        EXPECT_EQ(s.Run("b1:SetAnimation('walk', true)"), "");
        EXPECT_EQ(*b1->leafRef, nullptr);
        LuaGameObject* objects[3] = {o, b1, b2};
        for (int k : order) {
            if (k == 0) {
                // The 3D object's root goes first, then the object.
                EXPECT_EQ(s.Run("o:DestroyAnimManager()"), "");
                if (objects[1]) {
                    EXPECT_EQ(b1->animRoot, nullptr);
                }
                if (objects[2]) {
                    EXPECT_EQ(b2->animRoot, nullptr);
                    EXPECT_EQ(b2->instance->manager, nullptr);
                }
            }
            manager.Destroy(objects[k]);
            objects[k] = nullptr;
            manager.AdvanceAll(0.1f, 0.1f);
            RenderFrame();
        }
    }
    // A bloom model's own root goes with SetModel (the instance first).
    LuaGameObjectBloomModel* b = CreateBloom("b");
    // A bloom model that does not share gets its own root at the first render, and that root
    // drives its instance.
    EXPECT_EQ(s.Run("b:SetModel('box') b:SetAnimation('walk', false)"), "");
    RenderFrame();
    ASSERT_NE(b->animRoot, nullptr);
    EXPECT_EQ(b->instance->manager, b->animRoot);
    manager.AdvanceAll(0.25f, 0.25f);
    EXPECT_NEAR(std::stof(s.Eval("b:GetAnimPropThrough()")), 0.25f, 1e-4f);
    // SetModel drops the model's own root together with its leaf.
    EXPECT_EQ(s.Run("b:SetModel('box')"), "");
    EXPECT_EQ(b->animRoot, nullptr);
    EXPECT_EQ(*b->leafRef, nullptr);
    // An animation that is not loaded starts nothing.
    entries["walk:mani"]->data = 1;
    EXPECT_EQ(s.Run("b:SetAnimation('walk', true)"), "");
    EXPECT_EQ(*b->leafRef, nullptr);
    EXPECT_EQ(s.Run("b:UseLGO3DAnimManager()"), "");
    EXPECT_EQ(b->animRoot, nullptr);
}
