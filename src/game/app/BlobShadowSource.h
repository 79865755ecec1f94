// What the blob-shadow pass reads of the game: the first player camera, the
// shadow direction, the renderable 3D game objects and the 2D hit-check
// world. The game's source reads the current game-object manager, the
// camera registry, the application's light table and the current level's
// world; tests install their own.
#pragma once
#include <cstdint>
#include <functional>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"

// One object that casts a blob, as the pass needs it.
struct BlobCaster {
    const void* object = nullptr;  // passed on to AddBlob
    Matrix44 renderMatrix = Matrix44::Identity();
    Vector4  position;             // the object's own position
    uint16_t shadowBone = 255;     // 255: none
    Vector4  boneModelPosition;    // the shadow bone's animated position (model space)
    float    shadowRadius = 0.0f;
    float    shadowRadiusExtension = 0.0f;
};

// A hit of the 2D hit-check world: the fraction along the ray and the
// surface normal (x, y).
struct BlobHit {
    float fraction = 0.0f;
    float normal[2] = {0.0f, 1.0f};
};

class BlobShadowSource {
public:
    // The hit-check world's special mode.
    static constexpr int32_t kSpecialHitcheckMode = -12;

    virtual ~BlobShadowSource() = default;
    // The first player camera, brought up to date when its update flag is
    // set; false when there is none.
    virtual bool PrepareCamera() = 0;
    // The direction of the first active light; false without one.
    virtual bool GetShadowDirection(Vector4* out) = 0;
    // Each object renderable for the camera, its shadow bone updated first.
    virtual void ForEachCaster(const std::function<void(const BlobCaster&)>& visit) = 0;
    // A ray from start along move (x and y) with the collision mask; false
    // when it hits nothing.
    virtual bool CastRay(const Vector4& start, const Vector4& move, uint32_t mask, BlobHit* hit) = 0;
    // The hit-check world's mode (kSpecialHitcheckMode casts reverse rays too).
    virtual int32_t GetHitcheckMode() = 0;

    // The installed source, or the game's.
    static BlobShadowSource& Get();
    // Not owned; null puts the game's source back.
    static void Install(BlobShadowSource* source);
};

// The hit-check world's mode global; nothing in the game sets it.
extern int32_t g_hitcheckWorldMode;
