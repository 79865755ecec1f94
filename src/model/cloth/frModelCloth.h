// Cloth simulation of model meshes: anchored particles follow the skeleton,
// simulated ones are integrated (position Verlet), pushed by a gusting wind,
// kept out of bone colliders and held together by distance constraints; the
// result is written as 24-byte render vertices.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"

struct frModelData;
struct frModelPart;
struct frModelClothMesh;
struct frClothInstance;
struct frClothRecordState;
struct frModelSetData;

// Records in a part's CPU data (read unaligned).
struct frClothSkinRecord {  // 20 bytes
    uint8_t bone[4];
    uint8_t weight[4];  // weight = byte / 255, not renormalised
    float   bind[3];
};
static_assert(sizeof(frClothSkinRecord) == 20);

struct frClothConstraint {  // 12 bytes
    uint16_t a, b;
    float    rest;
    float    share;  // part of a correction that moves a; b takes 1 - share
};
static_assert(sizeof(frClothConstraint) == 12);

struct frClothTensionLink {  // 8 bytes
    uint16_t a, b;
    float    rest;
};
static_assert(sizeof(frClothTensionLink) == 8);

struct frClothVertexFrame {  // 16 bytes
    uint16_t p, a, b, c;
    uint8_t  normal[4];   // coefficient q means q / 127 - 1
    uint8_t  tangent[4];
};
static_assert(sizeof(frClothVertexFrame) == 16);

// A capsule in model space (32 bytes) and a sphere (16 bytes).
struct alignas(16) frClothCapsule {
    Vector4 start;
    Vector4 direction;
    float   radius, length, pad[2];
};
struct alignas(16) frClothSphere {
    float centre[3];
    float radius;
};

// The render vertex: position, tension, packed normal and tangent (bytes z, y, x, w).
struct frClothVertex {
    float    x, y, z, tension;
    uint32_t normal, tangent;
};
static_assert(sizeof(frClothVertex) == 24);

// The settings of one instance's cloth update.
struct alignas(16) ClothUpdateBlock {
    Matrix44 world;
    Vector4  gravity;
    Vector4  gust;   // x frequency, z frequency, x phase, z phase
    Vector4  wind;
    float    restLengthScale;
    float    tensionGain;
    float    step;
    uint32_t stepCount;
    uint32_t frame;
    uint32_t previousFrame;
    uint32_t mask;
    uint32_t flags;  // bit 0: may continue from the last frame; bit 1: compute tension
    const void* pose;
    const Matrix44* boneSource;
    const frModelData* part;
    frClothRecordState* states;
    frClothVertex* output;
    uint32_t poseBoneCount;  // matrices the pose holds (none without a pose)

    static constexpr uint32_t kContinue = 1u, kTension = 2u;
    // Gravity (0, -9.81, 0, 0), no wind, 1/60 s, scales 1, identity world.
    static ClothUpdateBlock Defaults();
};

// Steps and writes every cloth record of the block's part that its mask
// selects. With a pose the bones of the mask's lowest render item are
// composed from it (carried into world space with flags bit 2); without
// one, or when that item uses no bones, the block's world is the only
// matrix and every particle is placed by it.
void RunClothUpdate(const ClothUpdateBlock& block);

namespace frModelCloth {

constexpr float kNoCap = 3.4028235e38f;

// The kernels, in a SIMD form over four-float vectors and in a scalar
// reference of the same arithmetic (same single-lane approximations, same
// order of operations), so the two agree bit for bit.
enum class Kernel { Simd, Reference };

// True when every index and range of the cloth mesh is usable: particle
// indices below F + S, skin and collider bones below boneCount (when
// boneCount is nonzero), grouped counts multiples of 8 not above their pass,
// every record array inside the part's CPU data. Reports the first fault.
bool Validate(const frModelData& model, const frModelPart& part, const frModelClothMesh& cloth, uint32_t boneCount);

// Fills the fields a creator leaves (the model's set, the pose source and owner
// are already there; flags, counter and instance are kept), then allocates the states.
void InitClothSet(frClothInstance& set);
// One state per cloth mesh: two position buffers of F + S vectors, stamp 0.
// A mesh that fails Validate gets no buffers: it is never simulated and its
// vertices are written as zeros. False when allocation failed.
bool AllocateStates(frClothInstance& set);
// First output vertex of every selected mesh; returns the vertex total.
uint32_t AssignOutputOffsets(frClothInstance& set, uint32_t base);

uint32_t Step(frClothRecordState& state, const ClothUpdateBlock& driver, const frModelData& model,
              const frModelPart& part, const frModelClothMesh& cloth, const Matrix44* bones, bool useBones,
              Kernel kernel = Kernel::Simd);
void BuildVertices(frClothVertex* out, const Vector4* positions, const frModelPart& part,
                   const frModelClothMesh& cloth, Kernel kernel = Kernel::Simd);

// Kernels. Positions are 16-byte aligned four-float vectors.
void SkinParticles(uint32_t count, const frClothSkinRecord* skins, Vector4* out, const Matrix44* bones,
                   bool useBones, Kernel kernel = Kernel::Simd);
void SkinParticlesTwice(uint32_t count, const frClothSkinRecord* skins, Vector4* current, Vector4* previous,
                        const Matrix44* bones, bool useBones, Kernel kernel = Kernel::Simd);
// x latest positions, y older (overwritten), t targets, f follow weights; S particles.
void Integrate(uint32_t count, const Vector4* x, Vector4* y, const Vector4* t, const float* follow, float damping,
               float gain, float dt, const Vector4& gravity, Kernel kernel = Kernel::Simd);
// acc: F + S scratch vectors.
void ApplyWind(Vector4* positions, uint32_t first, uint32_t count, const frClothVertexFrame* frames,
               uint32_t frameCount, Vector4* acc, uint32_t particleCount, const Vector4& gust, const Vector4& wind,
               float response, float dt, Kernel kernel = Kernel::Simd);
void CollideCapsules(Vector4* p, uint32_t count, const float* weights, const frClothCapsule* caps, uint32_t capCount,
                     Kernel kernel = Kernel::Simd);
void CollideSpheres(Vector4* p, uint32_t count, const float* weights, const frClothSphere* spheres,
                    uint32_t sphereCount, Kernel kernel = Kernel::Simd);
void SolveConstraints(Vector4* p, const frClothConstraint* records, uint32_t grouped, uint32_t count, float stiffness,
                      float restScale, float cap, Kernel kernel = Kernel::Simd);
void AccumulateTension(Vector4* p, const frClothConstraint* records, uint32_t count, float gain,
                       Kernel kernel = Kernel::Simd);
void AccumulateLinkTension(Vector4* p, const frClothTensionLink* links, uint32_t count, float gain,
                           Kernel kernel = Kernel::Simd);
void TransformCapsules(frClothCapsule* out, const void* capsules, uint32_t count, const Matrix44* bones,
                       bool useBones);
void TransformSpheres(frClothSphere* out, const void* spheres, uint32_t count, const Matrix44* bones, bool useBones);

// V render vertices from the given frames (BuildVertices without the checks).
void BuildVerticesFrom(frClothVertex* out, const Vector4* positions, const frClothVertexFrame* frames, uint32_t count,
                       Kernel kernel = Kernel::Simd);

// Packs (z, y, x, w) as round(min(v, 1) * 127 + 127) saturated to bytes.
uint32_t PackUnit(const Vector4& v);

}  // namespace frModelCloth
