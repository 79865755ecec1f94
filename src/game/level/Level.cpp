/*
 * Loads one game level and tears it down again. The constructor works in order: it loads the
 * slot-4 overlay and pins its base and localised scopes, opens the landscape and collision handles
 * in the game resource scope, and builds collision into the supplied world or one it makes. It
 * then creates a landscape instance per season, adding an occlusion tracker when the header has a
 * "Main" volume and hull, and looks up the effect parameter that the clock drives. Each frame,
 * Advance steps the world and clock, while EndFrame, TestCamera and Render use the instance and
 * tracker at index season & 1. Release undoes everything once, and the destructor only calls it.
 */
#include "game/level/Level.h"

#include <cstring>
#include <new>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "game/level/LevelList.h"
#include "game/level/MaterialTriple.h"
#include "game/light/LightTable.h"
#include "game/res/GameResources.h"
#include "game/script/GameLuaEnvironment.h"
#include "lualib/SeasonCollisionMask.h"
#include "model/instance/frModelInstance.h"
#include "model/res/frModel.h"
#include "objects/model3d/Object3DServices.h"
#include "objects/physics/Hitcheck2D.h"
#include "objects/physics/Hitcheck2DData.h"
#include "objects/physics/SharedPhyWorld.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentPassGroupSet.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"
#include "render/landscape/frLandscapeInstance.h"
#include "render/landscape/frLandscapeNode.h"
#include "render/landscape/frLandscapeOcclusion.h"
#include "render/res/FragmentMaterial.h"

namespace {

constexpr const char* kLevelFolder = "production\\levels\\";
// OverlayPath takes the subfolder from this many leading characters of the name. For example,
// "abcde_x" gives "production\levels\abcde\abcde_x".
constexpr uint32_t kFolderLength = 5;
constexpr const char* kMainName = "Main";
constexpr const char* kGameTimeName = "gGameTime";

bool g_physicsDebugSwitch = false;
SharedStringMap g_levelStringMap;

// The landscape node the scene's lights reach: the light table's landscape
// receiver.
frLandscapeNode* SceneLandscapeNode() {
    LightTable* table = LightTable::Get();
    // The dynamic_cast yields null when the landscape receiver's node is not a landscape node, and
    // CreateInstance then makes nothing.
    return table ? dynamic_cast<frLandscapeNode*>(table->GetReceiver(MaterialTriple::kLandscape).node) : nullptr;
}

// A header whose base block loaded: its tables can be read.
frLandscapeHeader* LoadedHeader(const fResRef<frLandscape>& handle) {
    auto* header = static_cast<frLandscapeHeader*>(handle.GetData());
    frLandscapeType* type = frLandscape::GetResType();
    // Only a header whose base block reports kBaseLoaded comes back. Any other state yields null,
    // which the constructor takes as "no single landscape" and which switches it to the seasonal
    // pair.
    if (!header || !type || type->GetBaseState(header) != frLandscapeType::kBaseLoaded) return nullptr;
    return header;
}

// Material i's name in the string table; null when it does not end inside it.
const char* MaterialName(const frLandscapeHeader* header, uint32_t i) {
    if (i >= header->materialCount || !header->materials || !header->strings) return nullptr;
    const uint32_t offset = header->materials.Get()[i];
    // The offset must fall inside the string table, and the zero search is limited to the bytes
    // after it. For example, with a table size of 10 and offset 7, only 3 bytes are scanned, so
    // the returned text ends inside the table.
    if (offset >= header->stringTableSize) return nullptr;
    const char* text = header->strings.Get() + offset;
    return memchr(text, 0, header->stringTableSize - offset) ? text : nullptr;
}

fResRef<frLandscape> OpenLandscape(const fString& name, fResScope* scope) {
    // Without a registered landscape type the handle stays empty, and LoadedHeader then reports it
    // as not loaded.
    if (!frLandscape::GetResType()) return fResRef<frLandscape>();
    return fResRef<frLandscape>(name, scope, true);
}

}  // namespace

fResTypeInfo* Hitcheck2DKind::GetResType() { return Hitcheck2D::GetResType(); }
fResTypeInfo* LevelModelKind::GetResType() { return frModel::GetModelType(); }

// ---- Scene model -----------------------------------------------------------

LevelSceneModel::LevelSceneModel(const char* name) : transform(Matrix44::Identity()) {
    // Without the model type the handle stays empty, and EnsureInstance then finds no data on
    // every call.
    if (frModel::GetModelType()) model = fResRef<LevelModelKind>(name, GetGameResourceScope(), true);
}

LevelSceneModel::~LevelSceneModel() {
    if (instance) Object3DModelSystem::Get().DeleteInstance(instance);
}

void LevelSceneModel::EnsureInstance() {
    // Render calls this every frame. It returns at once after the instance exists, and keeps
    // retrying while the model's data has not arrived.
    if (instance) return;
    const auto* data = static_cast<const frModelData*>(model.GetData());
    if (!data) return;
    Object3DModelSystem& models = Object3DModelSystem::Get();
    instance = models.CreateInstance(data, nullptr, nullptr, nullptr);
    if (!instance) return;
    // The transform goes in before PrepareForModel, so the instance is prepared at its placed
    // scale.
    instance->SetTransformScaled(transform);
    models.PrepareForModel(instance);
    prepared = true;
}

// ---- Level -----------------------------------------------------------------

uint32_t Level::SeasonFilter(uint32_t flags) {
    // Worked example: flags 0x3 gives bit5 0x20, and since flags & 0xA is 0x2, bit6 is 0x40, so
    // 0x63 goes through the season mask. Flags 0x4 gives only 0x4 & mask.
    const uint32_t bit5 = (flags & 1u) << 5;
    const uint32_t bit6 = (flags & 0xAu) ? 1u << 6 : 0u;
    return (flags | bit5 | bit6) & SeasonCollisionMask::Get();
}

bool Level::GetPhysicsDebugSwitch() { return g_physicsDebugSwitch; }
SharedStringMap* Level::GetStringMap() { return &g_levelStringMap; }

fString Level::OverlayPath(const char* levelName) {
    const fString full(levelName);
    fString path(kLevelFolder);
    // The level name is first copied into an fString so that FromBuffer reads from that copy.
    path += fString::FromBuffer(full.CStr(), kFolderLength).CStr();
    path += "\\";
    path += full.CStr();
    return path;
}

fString Level::BaseName(const char* levelName) {
    const fString full(levelName);
    const int32_t cut = full.Find("_");
    // Find returns a negative value when there is no "_", and the whole name is then kept. For
    // example, "abc_def" cuts at 3 and gives "abc", so the collision is loaded by that base name.
    return cut < 0 ? full : fString::FromBuffer(full.CStr(), uint32_t(cut));
}

Level::Level(const char* levelName, SharedStringMap* map, SharedPhyWorld* givenWorld, const float* values,
             const char* extra)
    : name(levelName), stringMap(map), extraText(extra) {
    // 1. Flags.
    worldSupplied = givenWorld ? 1 : 0;
    // worldSupplied records whether the caller gave the world. OwnsWorld reads it, so Release
    // deletes only a world this level made.
    world = givenWorld;
    // 2. The overlay.
    OverlaySet::Load(kLevelSlot, OverlayPath(levelName).CStr());
    // The scopes are taken right after the load, so they are the ones this level's landscape and
    // collision come from.
    HoldOverlays();
    // 3. The handles in the game resource scope.
    scope = GetGameResourceScope();
    landscape = OpenLandscape(name, scope);
    if (Hitcheck2DKind::GetResType()) collision = fResRef<Hitcheck2DKind>(BaseName(levelName), scope, true);
    // 4. The collision outlines.
    if (collision.IsLoaded() && collision.GetData()) {
        // A world is made only when collision data loaded and none was given. If the allocation
        // fails, world stays null and BuildCollision does nothing.
        if (!world) world = new (std::nothrow) SharedPhyWorld();
        BuildCollision();
    }
    // The values apply from the next build on.
    if (world && values) world->SetFrictionScales(values);
    // 5. The landscapes.
    if (frLandscapeHeader* header = LoadedHeader(landscape)) {
        // A single landscape fills only the summer slot. seasonal stays 0, so season stays 0
        // whatever SetWinter is told.
        CreateInstance(kSummer, header);
    } else {
        // With no plain landscape, the "_summer" and "_winter" variants are tried, and a variant
        // that did not load leaves its slot without an instance.
        seasonal = 1;
        seasonLandscapes[kSummer] = OpenLandscape(name + "_summer", scope);
        seasonLandscapes[kWinter] = OpenLandscape(name + "_winter", scope);
        // Both seasons' instances are made now, so switching season later only changes the index
        // that drawing reads.
        for (uint32_t s : {kSummer, kWinter})
            if (frLandscapeHeader* seasonHeader = LoadedHeader(seasonLandscapes[s])) CreateInstance(s, seasonHeader);
    }
    // 6. The effect clock.
    FindEffect(instances[kSummer] ? instances[kSummer]->header : nullptr);
    // 7. The level list.
    if (LevelList* list = LevelList::Get()) list->Add(this);
}

// Release guards itself, so a level already released is not torn down twice.
Level::~Level() { Release(); }

void Level::HoldOverlays() {
    GameResources* resources = GameResources::Get();
    if (!resources) return;
    fResEnterGuard guard;
    heldOverlays[0] = resources->GetBaseOverlay(kLevelSlot);
    heldOverlays[1] = resources->GetLocalisedOverlay(kLevelSlot);
    // Each held scope gets a reference and a want. DropOverlays undoes them in reverse order:
    // ReleaseWant, then Release.
    for (fResOverlayScope* overlay : heldOverlays) {
        if (!overlay) continue;
        overlay->AddRef();
        overlay->AddWant(-1.0f);
    }
}

void Level::DropOverlays() {
    fResEnterGuard guard;
    // The loop takes each entry by reference and nulls it, so a second call finds nothing left to
    // drop.
    for (fResOverlayScope*& overlay : heldOverlays) {
        if (!overlay) continue;
        overlay->ReleaseWant();
        overlay->Release();
        overlay = nullptr;
    }
}

void Level::BuildCollision() {
    const auto* data = static_cast<const Hitcheck2DData*>(collision.GetData());
    // SeasonFilter is passed as the flag filter. It reads the season collision mask while the
    // object is built, so SetWinter calls this again after the mask changes.
    if (world && data) world->CreateObject(data, &Level::SeasonFilter);
}

void Level::CreateInstance(uint32_t s, frLandscapeHeader* header) {
    frLandscapeNode* node = SceneLandscapeNode();
    if (!node || !header) return;  // a season without its landscape draws nothing
    auto* instance = new (std::nothrow) frLandscapeInstance(node, header);
    if (!instance) return;
    // One pass-state set per material of the landscape's material table.
    auto* layer = dynamic_cast<fFragmentRenderLayer*>(node->layer);
    // With no fragment layer the loop body never runs, and the instance gets a material set of
    // materialCount entries with none of them set.
    if (frLandscapeMaterialSet* set = frLandscapeMaterialSet::Create(header->materialCount)) {
        for (uint32_t m = 0; layer && m < header->materialCount; ++m) {
            const char* material = MaterialName(header, m);
            // A material whose name does not end inside the string table gets a null entry and is
            // not looked up.
            fFragmentPassStateSet* states = material ? layer->FindMaterialPassStates(material, nullptr, 0) : nullptr;
            set->Set(m, states);
            if (states) states->Release();
        }
        instance->SetMaterialSet(set);
        set->Release();
    }
    // The lights that the light table's receivers carry are applied to the new instance.
    MaterialTriple::FromLightTable(LightTable::Get()).ApplyToLandscape(instance);
    // The instance is stored before the occlusion lookup, so a header without a "Main" volume and
    // hull still draws, only without a tracker.
    instances[s] = instance;
    const int32_t volume = frLandscape::FindVolumeByName(header, kMainName);
    const int32_t hull = frLandscape::FindHullByName(header, kMainName);
    // The tracker is made only when both lookups return a non-negative index. Otherwise Render
    // submits the instance directly.
    if (volume >= 0 && hull >= 0)
        trackers[s] = new (std::nothrow) frLandscapeOcclusion(instance, node->device, uint32_t(volume), uint32_t(hull));
}

void Level::FindEffect(const frLandscapeHeader* header) {
    // Only material 0 of the summer landscape is used. Any missing link leaves effect or gameTime
    // null, and Advance then skips the write.
    const char* material = header ? MaterialName(header, 0) : nullptr;
    FragmentMaterial* first = material ? fFragmentMaterialMaps::Get().FindMaterial(material) : nullptr;
    effect = first ? first->GetEffect(0) : nullptr;
    gameTime = effect ? effect->FindParameter(nullptr, kGameTimeName, true) : nullptr;
}

void Level::Advance(float dt) {
    if (world) {
        // The debug switch is pushed into the world before every step, so changes to it take
        // effect on the next frame.
        world->SetDebugDraw(GetPhysicsDebugSwitch());
        world->Step(dt);
    }
    if (sceneModel && sceneModel->instance) sceneModel->instance->SetTransformScaled(sceneModel->transform);
    // The clock only grows; nothing shown resets it, Release included.
    clock += dt;
    if (effect && gameTime) effect->SetValue(gameTime, &clock);
}

void Level::SetWinter(bool on) {
    winter = on ? 1 : 0;
    // On a level that is not seasonal, only the winter flag changes, and drawing keeps using index
    // 0.
    if (seasonal) season = on ? kWinter : kSummer;
    // Collision is rebuilt even when the flag did not change.
    BuildCollision();
}

void Level::SetSceneModel(const char* model) {
    // Deleting the old model also deletes its instance through ~LevelSceneModel, before any
    // replacement is made.
    delete sceneModel;
    sceneModel = nullptr;
    if (!model || !*model) return;
    sceneModel = new (std::nothrow) LevelSceneModel(model);
}

void Level::EndFrame() {
    // Masking with & 1 keeps the index inside the two-entry arrays.
    if (frLandscapeOcclusion* tracker = trackers[season & 1]) tracker->EndFrame();
}

void Level::TestCamera(fRenderView* view, uint32_t groupMask) {
    if (frLandscapeOcclusion* tracker = trackers[season & 1]) tracker->TestCamera(view, groupMask);
}

void Level::Render(fRenderView* view, bool /*mainView*/) {
    // The scene model is instanced before the landscape checks, so it is created even when there
    // is no instance or view.
    if (sceneModel) sceneModel->EnsureInstance();
    frLandscapeInstance* instance = instances[season & 1];
    if (!instance || !view) return;
    frLandscapeOcclusion* tracker = trackers[season & 1];
    if (!tracker) {
        // Without a tracker the instance is drawn with no hull pass and every group.
        instance->Submit(view, 0, kAllGroups);
        return;
    }
    // Hulls draw in the opaque pass of the view's first group.
    fRenderPass* hullPass = nullptr;
    fRenderLayerBase* layer = instance->node ? instance->node->layer : nullptr;
    // The loop stops at the first group in the view's mask, even when that group lacks the opaque
    // pass, which leaves hullPass null. At most 32 groups are looked at.
    for (uint32_t g = 0; layer && g < layer->groupCapacity && g < 32; ++g) {
        fRenderPassGroup* group = layer->groups[g];
        if (!group || !(view->groupMask & group->bit)) continue;
        if (uint32_t(fFragmentPassGroupSet::kOpaquePass) < group->passCapacity)
            hullPass = group->passes[fFragmentPassGroupSet::kOpaquePass];
        break;
    }
    tracker->Submit(view, hullPass, kAllGroups);
}

void Level::Release() {
    // Setting the flag first makes the destructor's call a no-op after an explicit Release.
    if (released) return;
    released = true;
    if (LevelList* list = LevelList::Get()) list->Remove(this);
    for (uint32_t s : {kSummer, kWinter}) {
        // A level that is not seasonal only ever fills the summer slots, so the winter slots are
        // skipped.
        if (s == kWinter && !seasonal) break;
        if (trackers[s]) {
            // Each tracker is released before it is deleted, and both trackers and instances are
            // nulled so the accessors see them as gone.
            trackers[s]->Release();
            delete trackers[s];
            trackers[s] = nullptr;
        }
        delete instances[s];
        instances[s] = nullptr;
    }
    // A supplied world is only forgotten here and never deleted.
    if (OwnsWorld()) delete world;
    world = nullptr;
    delete sceneModel;
    sceneModel = nullptr;
    effect = nullptr;
    gameTime = nullptr;
    collision = fResRef<Hitcheck2DKind>();
    for (fResRef<frLandscape>& handle : seasonLandscapes) handle = fResRef<frLandscape>();
    if (extraOverlay) OverlaySet::Unload(kExtraSlot);
    OverlaySet::Unload(kLevelSlot);
    // The held scopes are dropped after slot 4 is unloaded, so they are the last references to
    // them this level gives up.
    DropOverlays();
    // A full script collection runs once the level's resources have been released.
    if (GameLuaEnvironment* environment = GameLuaEnvironment::Get()) environment->FullCollect();
    name = fString();
    landscape = fResRef<frLandscape>();
}
