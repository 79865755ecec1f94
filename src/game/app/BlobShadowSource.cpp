/*
 * The game's blob-shadow source reads camera 0 from the subgame services, the shadow direction
 * from the application's light table, the 3D object list of the current game-object manager, and
 * the current physics world for rays. Get returns an installed source when one is set, and this
 * one otherwise.
 */
#include "game/app/BlobShadowSource.h"

#include <box2d/b2_math.h>

#include "game/app/App.h"
#include "game/light/LightTable.h"
#include "game/subgame/SubgameServices.h"
#include "gui/camera/CameraManager.h"
#include "lualib/QuesselLib.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/model3d/LuaGameObject3D.h"
#include "objects/physics/Hitcheck2D.h"

// Only GetHitcheckMode reads it here. At 0 it differs from kSpecialHitcheckMode, so no reverse
// rays are cast.
int32_t g_hitcheckWorldMode = 0;

namespace {

class GameBlobShadowSource final : public BlobShadowSource {
public:
    bool PrepareCamera() override {
        auto* camera = static_cast<CameraManager*>(SubgameServices::Get().GetCamera(0));
        if (!camera) return false;
        if (camera->dirty & CameraManager::kDirtyFrustum) camera->UpdateFrustum();
        return true;
    }
    bool GetShadowDirection(Vector4* out) override {
        App* app = App::Get();
        return app && app->lightTable && app->lightTable->GetShadowDirection(out);
    }
    void ForEachCaster(const std::function<void(const BlobCaster&)>& visit) override {
        LuaGameObjectManager* manager = LuaGameObjectManager::GetCurrent();
        if (!manager) return;
        // The walk stops at the first node whose IsReal is false, so an empty list yields no
        // casters.
        for (GameObjectListNode* n = manager->objects3D.First(); n->IsReal(); n = n->next) {
            auto* object = static_cast<LuaGameObject3D*>(n->object);
            if (!object || !object->IsRenderable(1, 1)) continue;
            // The shadow bone is updated before its position is read below.
            object->UpdateShadowBone();
            BlobCaster caster;
            caster.object = object;
            object->GetRenderMatrix(&caster.renderMatrix);
            caster.position = object->position;
            caster.shadowBone = object->shadowTrackBone;
            if (caster.shadowBone != 255) caster.boneModelPosition = object->GetBoneModelPosition(caster.shadowBone);
            caster.shadowRadius = object->shadowRadius;
            caster.shadowRadiusExtension = object->shadowRadiusExtension;
            visit(caster);
        }
    }
    bool CastRay(const Vector4& start, const Vector4& move, uint32_t mask, BlobHit* hit) override {
        SharedPhyWorld* world = QuesselLib::GetCurrentWorld();
        if (!world) return false;
        uint32_t category = 0;
        uint32_t* userData = nullptr;
        // Only x and y of start and move reach the 2D check. The category and user data come back
        // into locals and are dropped.
        return Hitcheck2D::RayHitCheck(world, b2Vec2(start.x, start.y), b2Vec2(move.x, move.y), mask, &hit->fraction,
                                       hit->normal, &category, &userData, 0.0f, 0);
    }
    int32_t GetHitcheckMode() override { return g_hitcheckWorldMode; }
};

GameBlobShadowSource g_gameBlobSource;
BlobShadowSource*    g_blobSource = nullptr;

}  // namespace

BlobShadowSource& BlobShadowSource::Get() { return g_blobSource ? *g_blobSource : g_gameBlobSource; }
void BlobShadowSource::Install(BlobShadowSource* source) { g_blobSource = source; }
