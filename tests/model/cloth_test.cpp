/*
 * Tests the cloth simulation in frModelCloth and the mesh node code that drives it each frame.
 * Sheet builds a grid of particles with skin records, constraints, tension links and vertex
 * frames. Placed packs those records into one CPU block with 16-byte steps and wires a model,
 * part, cloth mesh, skeleton and optional colliders to it in arena memory. The kernel tests call
 * Integrate, ApplyWind, the colliders, SolveConstraints and the tension passes on hand-built
 * arrays with worked numbers, and several require the SIMD form to match the reference bit for
 * bit. Fixtures then drive cloth through the node's ring buffer and fixed-step clock on a
 * recording device, ending with a written model posed by a clip and drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "anim/AnimAnimateRef.h"
#include "anim/AnimSampleRef.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStageSets.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/root/frAnimCursor.h"
#include "anim/root/frAnimManagerRoot.h"
#include "core/cont/RefPtrArray.h"
#include "core/file/fFileSystem.h"
#include "core/math/fFastMath.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "model/ModelWriter.h"
#include "model/cloth/frModelCloth.h"
#include "model/instance/frClothInstance.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frMeshNode.h"
#include "model/node/frModelPalette.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassDescriptor.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/support/RenderDeviceFixture.h"
#include "support/FirstPassDraw.h"
#include "support/SkeletonBuilder.h"
#include "support/WrittenModelSet.h"

namespace fc = frModelCloth;

namespace {

// A W x H sheet in the x/y plane, top row anchored: particle (i, j) at
// (i, -j, 0) x spacing. Pass 0 holds the horizontal constraints, pass 1 the
// vertical ones; tension links run along the diagonals. Every particle has a
// vertex frame over (p, right or left, below or above).
struct Sheet {
    uint32_t w, h;
    float spacing = 0.1f;
    std::vector<frClothSkinRecord> skins;
    // One weight per simulated particle, in particle order; the anchored top row has none, so both
    // vectors hold w*(h-1) entries.
    std::vector<float> follow, collide;
    // Each constraint is (a, b, rest length, share of the correction given to a); the
    // SolveConstraints test shows a share of 0.25 moving a by a quarter of the excess.
    std::vector<frClothConstraint> cons[2];
    std::vector<frClothTensionLink> links;
    std::vector<frClothVertexFrame> frames;
    // For example Sheet(4, 4, 1) skins row 0 on bone 0 and rows 1 to 3 on bone 1.
    uint32_t twoBones = 0;  // rows at or past this one use bone 1 (0: all bone 0)

    Sheet(uint32_t w_, uint32_t h_, uint32_t split = 0) : w(w_), h(h_), twoBones(split) {
        // Particles are numbered row by row, so (i, j) is j*w+i; in a 4-wide sheet (1, 2) is 9.
        // The index is 16 bits, so w*h must stay at or below 65536.
        auto id = [&](uint32_t i, uint32_t j) { return uint16_t(j * w + i); };
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                frClothSkinRecord r{};
                r.bone[0] = (twoBones && j >= twoBones) ? 1 : 0;
                // A single influence of full weight, with the bind position taken straight from
                // the grid: (i*spacing, -j*spacing).
                r.weight[0] = 255;
                r.bind[0] = float(i) * spacing;
                r.bind[1] = -float(j) * spacing;
                skins.push_back(r);
                frClothVertexFrame f{};
                f.p = id(i, j);
                f.a = id(i, j);
                // The frame's second neighbour is to the right, or to the left on the last column.
                f.b = i + 1 < w ? id(i + 1, j) : id(i - 1, j);
                // The third neighbour is below, or above on the last row; a one-row sheet names
                // the particle itself.
                f.c = j + 1 < h ? id(i, j + 1) : (j ? id(i, j - 1) : id(i, j));
                const uint8_t n[4] = {127, 127, 254, 127}, t[4] = {127, 254, 127, 254};
                std::memcpy(f.normal, n, 4);
                std::memcpy(f.tangent, t, 4);
                frames.push_back(f);
            }
        // Starts at w so only simulated particles, indices w to w*h-1, get follow and collision
        // weights.
        for (uint32_t k = w; k < w * h; ++k) {
            follow.push_back(1.0f);
            collide.push_back(1.0f);
        }
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i + 1 < w; ++i) cons[0].push_back({id(i, j), id(i + 1, j), spacing, j ? 0.5f : 0.5f});
        for (uint32_t j = 0; j + 1 < h; ++j)
            for (uint32_t i = 0; i < w; ++i) cons[1].push_back({id(i, j), id(i, j + 1), spacing, j ? 0.5f : 0.0f});
        for (uint32_t j = 0; j + 1 < h; ++j)
            for (uint32_t i = 0; i + 1 < w; ++i)
                links.push_back({id(i, j), id(i + 1, j + 1), spacing * std::sqrt(2.0f)});
    }
};

// The sheet placed in resource memory as one model with one cloth mesh, its
// part, colliders and a skeleton record of two bones.
struct Placed {
    frModelData* model = nullptr;
    frModelPart* part = nullptr;
    // Points into the block owned by blocks; freed with the rest in the destructor.
    frModelClothMesh* cloth = nullptr;
    // The packed record block that every cloth offset is measured from.
    uint8_t* cpu = nullptr;
    frSkeletonData* skeleton = nullptr;
    uint8_t* capsules = nullptr;
    uint8_t* spheres = nullptr;
    // Every block from Alloc, freed together when the Placed goes away.
    std::vector<void*> blocks;

    // Zero-fills each block, so fields no test sets (collider counts, clothFlags, the model's
    // other pointers) start at 0.
    void* Alloc(uint32_t size) {
        void* p = test::ArenaAlloc(size);
        std::memset(p, 0, size);
        blocks.push_back(p);
        return p;
    }
    ~Placed() {
        for (void* p : blocks) test::ArenaFree(p);
    }

    explicit Placed(const Sheet& s, uint32_t capsuleCount = 0, uint32_t sphereCount = 0, uint32_t cpuPad = 0) {
        // f is the anchored count (one row) and n the particle count.
        const uint32_t f = s.w, n = s.w * s.h;
        uint32_t off = 0;
        // Reserves bytes at the current offset and moves on to the next multiple of 16. For a 4x4
        // sheet: frames 0, skins 256, follow 576, collision 624, constraints 672, links 960, size
        // 1040.
        auto take = [&](uint32_t bytes) {
            uint32_t o = off;
            off = (off + bytes + 15u) & ~15u;
            return o;
        };
        const uint32_t c0 = uint32_t(s.cons[0].size()), c1 = uint32_t(s.cons[1].size());
        // Record sizes: 16-byte frames, 20-byte skins, 4-byte weights for simulated particles
        // only, 12-byte constraints for both passes together and 8-byte links.
        const uint32_t framesOff = take(16 * n), skinsOff = take(20 * n), followOff = take(4 * (n - f)),
                       collideOff = take(4 * (n - f)), consOff = take(12 * (c0 + c1)),
                       linksOff = take(8 * uint32_t(s.links.size()));
        // cpuPad leaves extra bytes after the last block.
        const uint32_t size = off + cpuPad;
        cpu = static_cast<uint8_t*>(Alloc(size));
        auto put = [&](uint32_t o, const void* src, size_t bytes) {
            // Skips empty copies, since data() of an empty vector may be null.
            if (bytes) std::memcpy(cpu + o, src, bytes);
        };
        put(framesOff, s.frames.data(), 16 * n);
        put(skinsOff, s.skins.data(), 20 * n);
        put(followOff, s.follow.data(), 4 * (n - f));
        put(collideOff, s.collide.data(), 4 * (n - f));
        put(consOff, s.cons[0].data(), 12 * c0);
        // Pass 1 starts right after pass 0, so both passes share constraintsOffset.
        put(consOff + 12 * c0, s.cons[1].data(), 12 * c1);
        put(linksOff, s.links.data(), 8 * s.links.size());
        part = static_cast<frModelPart*>(Alloc(sizeof(frModelPart)));
        part->cpuSize = size;
        part->cpuData = Ptr32<uint8_t>::Make(cpu);
        cloth = static_cast<frModelClothMesh*>(Alloc(sizeof(frModelClothMesh)));
        cloth->part = Ptr32<frModelPart>::Make(part);
        cloth->itemMask = 1;
        cloth->frameCount = n;
        // The first f particles (the top row) are anchored; the rest are simulated.
        cloth->anchoredCount = uint16_t(f);
        cloth->simulatedCount = uint16_t(n - f);
        // Group counts are the pass sizes rounded down to a multiple of 8, e.g. 12 to 8; the
        // ConstraintsPullByShares test shows grouped records solved from shared start positions
        // and the rest one by one.
        cloth->groupedConstraints[0] = c0 & ~7u;
        cloth->groupedConstraints[1] = c1 & ~7u;
        cloth->constraintCount[0] = c0;
        cloth->constraintCount[1] = c1;
        cloth->tensionLinkCount = uint32_t(s.links.size());
        cloth->framesOffset = framesOff;
        cloth->skinsOffset = skinsOff;
        cloth->followOffset = followOff;
        cloth->collisionOffset = collideOff;
        cloth->constraintsOffset = consOff;
        cloth->tensionOffset = linksOff;
        cloth->stiffness[0] = cloth->stiffness[1] = 1.0f;
        cloth->damping = 0.5f;
        cloth->gain = 1.0f;
        cloth->windResponse = 1.0f;
        cloth->iterations = 4;
        skeleton = static_cast<frSkeletonData*>(Alloc(sizeof(frSkeletonData)));
        // Two bones, matching the two-bone sheets and the bone count given to Validate.
        skeleton->boneCount = 2;
        model = static_cast<frModelData*>(Alloc(sizeof(frModelData)));
        model->clothCount = 1;
        model->cloths = Ptr32<frModelClothMesh>::Make(cloth);
        model->skeleton = Ptr32<frSkeletonData>::Make(skeleton);
        if (capsuleCount) {
            // Capsule records are 36 bytes each, laid out as in SetCapsule.
            capsules = static_cast<uint8_t*>(Alloc(36 * capsuleCount));
            model->capsuleCount = uint16_t(capsuleCount);
            model->capsules = Ptr32<frModelCapsuleCollider>::Make(reinterpret_cast<frModelCapsuleCollider*>(capsules));
        }
        if (sphereCount) {
            spheres = static_cast<uint8_t*>(Alloc(20 * sphereCount));
            model->sphereCount = uint16_t(sphereCount);
            model->spheres = Ptr32<frModelSphereCollider>::Make(reinterpret_cast<frModelSphereCollider*>(spheres));
        }
    }
    // Writes capsule i as eight floats (start xyz, direction xyz, radius, length) followed by a
    // 32-bit bone index.
    void SetCapsule(uint32_t i, Vector4 start, Vector4 dir, float r, float len, uint32_t bone = 0) {
        const float v[8] = {start.x, start.y, start.z, dir.x, dir.y, dir.z, r, len};
        std::memcpy(capsules + 36 * i, v, 32);
        std::memcpy(capsules + 36 * i + 32, &bone, 4);
    }
    // Writes sphere i as centre xyz and radius, then a 32-bit bone index.
    void SetSphere(uint32_t i, Vector4 c, float r, uint32_t bone = 0) {
        const float v[4] = {c.x, c.y, c.z, r};
        std::memcpy(spheres + 20 * i, v, 16);
        std::memcpy(spheres + 20 * i + 16, &bone, 4);
    }
};

struct Bones {
    // Bone matrices handed to Step; tests change row 3 to translate a bone or row 0 to scale its x
    // axis.
    Matrix44 m[2] = {Matrix44::Identity(), Matrix44::Identity()};
};

// blockA holds the current particle positions, with tension carried in w; blockB holds the
// previous ones.
Vector4* Cur(frClothRecordState& s) { return static_cast<Vector4*>(s.blockA); }
Vector4* Prev(frClothRecordState& s) { return static_cast<Vector4*>(s.blockB); }

// kNine is what Integrate writes for a particle with follow weight 0 and a target of nines; kZero4
// is all zeros.
const Vector4 kNine(9, 9, 9, 0), kZero4;

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// previousFrame is frame-1, so a state stamped with the last frame continues when flag bit 0 is
// set; Driver(1, ...) gives previousFrame 0.
ClothUpdateBlock Driver(uint32_t frame, uint32_t flags, uint32_t steps) {
    ClothUpdateBlock b = ClothUpdateBlock::Defaults();
    b.frame = frame;
    b.previousFrame = frame - 1;
    b.flags = flags;
    b.stepCount = steps;
    return b;
}

struct ClothSet {
    frClothInstance set;
    // An instance with no node or other owners; InitClothSet gives it one state per cloth mesh,
    // and a refused mesh keeps a null blockA.
    explicit ClothSet(const Placed& p) : set(p.model, nullptr, nullptr, nullptr) {
        set.itemMask = 1;
        fc::InitClothSet(set);
    }
};

}  // namespace

TEST(ClothSet, InitKeepsCreatorFieldsAndAllocatesStates) {
    Sheet s(4, 4);
    Placed p(s);
    frClothInstance set(p.model, nullptr, nullptr, nullptr);
    // A nonzero stamp, to see InitClothSet reset it.
    set.frameStamp = 9;
    fc::InitClothSet(set);
    EXPECT_EQ(set.flags, 5u);
    EXPECT_EQ(set.refCount, 1u);
    EXPECT_EQ(set.frameStamp, 0u);
    // One state per cloth mesh of the model.
    ASSERT_EQ(set.stateCount, 1u);
    EXPECT_NE(set.states[0].blockA, nullptr);
    EXPECT_NE(set.states[0].blockB, nullptr);
    EXPECT_EQ(set.states[0].frameStamp, 0u);
    // A second init must still give one state per mesh.
    fc::InitClothSet(set);  // again: the old states are freed, not leaked
    EXPECT_EQ(set.stateCount, 1u);
}

TEST(ClothSet, OutputOffsetsFollowTheMasks) {
    Sheet s(4, 4);
    Placed p(s);
    auto* cloths = static_cast<frModelClothMesh*>(p.Alloc(3 * sizeof(frModelClothMesh)));
    const uint16_t masks[3] = {1, 2, 3};
    const uint32_t counts[3] = {16, 16, 16};
    for (int i = 0; i < 3; ++i) {
        // Three copies of the sheet's mesh share its CPU block.
        cloths[i] = *p.cloth;
        cloths[i].itemMask = masks[i];
        cloths[i].frameCount = counts[i];
    }
    cloths[2].frameCount = 12;  // frames 0..11 of the same sheet
    p.model->clothCount = 3;
    p.model->cloths = Ptr32<frModelClothMesh>::Make(cloths);
    frClothInstance set(p.model, nullptr, nullptr, nullptr);
    fc::InitClothSet(set);
    // Mask 2 selects meshes whose mask shares that bit: masks 2 and 3, not 1.
    set.itemMask = 2;
    // Mesh 1 gets 16 vertices from 100 and mesh 2 gets 12 from 116; the return is the count
    // assigned, 16 + 12 = 28, not the end offset.
    EXPECT_EQ(fc::AssignOutputOffsets(set, 100), 28u);
    EXPECT_EQ(set.states[1].firstVertex, 100u);
    EXPECT_EQ(set.states[2].firstVertex, 116u);
}

TEST(ClothValidate, RefusesBadIndicesRangesAndGroups) {
    Sheet s(4, 4);
    struct Row {
        const char* what;
        void (*mutate)(Placed&);
    };
    // Each row damages one fresh 4x4 layout: a frame naming particle 16 of 16, a constraint or
    // link index out of range, a skin, capsule or sphere bone at or past the two bones, a group
    // not a multiple of 8 or above the pass's 12 records, links running past cpuSize, a frame
    // count past the data, an offset moved by 2, or a pass of 0xFFFFFFF8 records whose byte size
    // overflows 32 bits.
    const Row rows[] = {
        {"ok", [](Placed&) {}},
        {"frame index", [](Placed& p) { reinterpret_cast<frClothVertexFrame*>(p.cpu + p.cloth->framesOffset)[3].c = 16; }},
        {"constraint index",
         [](Placed& p) { reinterpret_cast<frClothConstraint*>(p.cpu + p.cloth->constraintsOffset)[20].b = 99; }},
        {"link index", [](Placed& p) { reinterpret_cast<frClothTensionLink*>(p.cpu + p.cloth->tensionOffset)[0].a = 16; }},
        {"skin bone", [](Placed& p) { reinterpret_cast<frClothSkinRecord*>(p.cpu + p.cloth->skinsOffset)[5].bone[3] = 2; }},
        {"capsule bone", [](Placed& p) { p.SetCapsule(0, Vector4(), Vector4(1, 0, 0), 1, 1, 2); }},
        {"sphere bone", [](Placed& p) { p.SetSphere(0, Vector4(), 1, 7); }},
        {"group not of 8", [](Placed& p) { p.cloth->groupedConstraints[0] = 4; }},
        {"group past pass", [](Placed& p) { p.cloth->groupedConstraints[1] = 16; }},
        {"offset past data", [](Placed& p) { p.cloth->tensionOffset = p.part->cpuSize - 8; }},
        {"count past data", [](Placed& p) { p.cloth->frameCount = 1000; }},
        {"misaligned", [](Placed& p) { p.cloth->followOffset += 2; }},
        {"huge pass", [](Placed& p) { p.cloth->constraintCount[1] = 0xFFFFFFF8u; }},
    };
    for (const Row& r : rows) {
        // One capsule and one sphere, both set on bone 1 so the untouched row validates.
        Placed p(s, 1, 1);
        p.SetCapsule(0, Vector4(), Vector4(1, 0, 0), 1, 1, 1);
        p.SetSphere(0, Vector4(), 1, 1);
        r.mutate(p);
        const bool ok = std::strcmp(r.what, "ok") == 0;
        // Validate with two bones must refuse every damaged row and accept only "ok".
        EXPECT_EQ(fc::Validate(*p.model, *p.part, *p.cloth, 2), ok) << r.what;
        ClothSet cs(p);
        // InitClothSet must agree with Validate: a refused mesh gets no state blocks.
        EXPECT_EQ(cs.set.states[0].blockA != nullptr, ok) << r.what;
        if (!ok) {
            // A refused mesh is never simulated and its vertices are zeros.
            Bones b;
            // Even with continuation set and 4 substeps asked, a refused mesh runs none.
            EXPECT_EQ(fc::Step(cs.set.states[0], Driver(2, 1, 4), *p.model, *p.part, *p.cloth, b.m, true), 0u);
            // Prefilled with ones so a vertex left unwritten would show.
            std::vector<frClothVertex> out(p.cloth->frameCount, frClothVertex{1, 1, 1, 1, 1, 1});
            fc::BuildVertices(out.data(), nullptr, *p.part, *p.cloth);
            // The OR is zero only if normal, tangent and x are all zero.
            for (const frClothVertex& v : out) EXPECT_EQ(v.normal | v.tangent | uint32_t(v.x != 0), 0u) << r.what;
        }
    }
}

TEST(ClothStep, ResetsUnlessContinuing) {
    Sheet s(4, 4);
    Placed p(s);
    ClothSet cs(p);
    frClothRecordState& st = cs.set.states[0];
    Bones b;
    // Bone 0 carries the sheet by (1, 2, 3), so a reset puts each particle at its bind position
    // plus that.
    b.m[0].row[3] = Vector4(1, 2, 3, 1);
    struct Row {
        const char* what;
        uint32_t stamp, flags;
        bool continues;
    };
    // Only a state stamped with the driver's previous frame and flag bit 0 set continues; a zero
    // stamp, a stale stamp or clear flags reset.
    const Row rows[] = {{"first", 0, 1, false}, {"missed a frame", 5, 1, false}, {"no continuation", 9, 0, false},
                        {"continuing", 9, 1, true}};
    for (const Row& r : rows) {
        st.frameStamp = r.stamp;
        // Positions far from the bind, so a reset is plain to see.
        for (uint32_t i = 0; i < 16; ++i) Cur(st)[i] = Prev(st)[i] = Vector4(50, 50, 50, 0);
        ClothUpdateBlock d = Driver(10, r.flags, 3);
        // Stamps 5 and 9 both face previousFrame 9: 5 misses a frame, 9 matches.
        d.previousFrame = r.stamp ? 9 : 0;
        EXPECT_EQ(fc::Step(st, d, *p.model, *p.part, *p.cloth, b.m, true), r.continues ? 3u : 0u) << r.what;
        // The state takes the driver's frame whether it reset or stepped.
        EXPECT_EQ(st.frameStamp, 10u);
        for (uint32_t i = 0; i < 16; ++i) {
            // Reset target: e.g. particle 5, bind (0.1, -0.1), lands at (1.1, 1.9, 3, 0).
            const Vector4 want(1 + s.skins[i].bind[0], 2 + s.skins[i].bind[1], 3, 0);
            const bool anchored = i < 4;
            // Anchors are always re-skinned; simulated particles match only after a reset.
            if (anchored || !r.continues) {
                EXPECT_TRUE(SameBits(&Cur(st)[i], &want, 16)) << r.what << " " << i;
                EXPECT_TRUE(SameBits(&Prev(st)[i], &want, 16)) << r.what << " " << i;
            } else {
                EXPECT_NE(Cur(st)[i].x, want.x) << r.what << " " << i;  // simulated from (50, 50, 50)
            }
        }
    }
}

TEST(ClothStep, NoSubstepsStillAccumulateTension) {
    // One row gives a sheet with no simulated particles.
    for (uint32_t rows : {1u, 4u}) {  // 1 row: S = 0
        Sheet s(4, rows);
        Placed p(s);
        ClothSet cs(p);
        frClothRecordState& st = cs.set.states[0];
        Bones b;
        // Frame 1 with no substeps resets every particle to its bind position.
        fc::Step(st, Driver(1, 1, 0), *p.model, *p.part, *p.cloth, b.m, true);
        // Stretch the sheet by 2 in x; then a continuing step without substeps.
        for (uint32_t i = 0; i < 4 * rows; ++i) Cur(st)[i].x *= 2.0f;
        b.m[0].row[0] = Vector4(2, 0, 0, 0);
        // The one-row sheet asks for 4 substeps but has nothing to simulate; the four-row sheet
        // asks for none.
        ClothUpdateBlock d = Driver(2, 3, rows == 1 ? 4 : 0);
        d.tensionGain = 10.0f;
        // Tension must still be gathered though no substep runs.
        EXPECT_EQ(fc::Step(st, d, *p.model, *p.part, *p.cloth, b.m, true), 0u);
        // Particle 1 (top row, middle) has two horizontal constraints stretched by 0.1 each.
        EXPECT_NEAR(Cur(st)[1].w, 10.0f * 0.2f + (rows > 1 ? 10.0f * (std::sqrt(0.05f) - std::sqrt(0.02f)) : 0.0f),
                    0.01f)
            << rows;
        // Particle 1 is anchored, so it stays at its skinned x, 2*0.1.
        EXPECT_FLOAT_EQ(Cur(st)[1].x, 0.2f);
    }
}

TEST(ClothKernels, IntegrateFollowsWeights) {
    alignas(16) Vector4 x[3] = {{1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}};
    alignas(16) Vector4 y[3] = {{0.5f, 2, 3, 7}, {0.5f, 2, 3, 7}, {0.5f, 2, 3, 7}};
    alignas(16) Vector4 t[3] = {{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
    const float follow[3] = {0.0f, 1.0f, 0.5f};
    const float dt = 1.0f / 60.0f;
    const Vector4 g(0, -9.81f, 0, 0);
    // The expected values below take FastPow(1, dt) as exactly 1.
    EXPECT_EQ(FastPow(1.0f, dt), 1.0f);
    // Each result lands in y: particle 0 follows the target fully, particle 1 is free, particle 2
    // is half and half.
    fc::Integrate(3, x, y, t, follow, 1.0f, 1.0f, dt, g);
    // A follow weight of 0 takes the target's xyz and clears w.
    EXPECT_TRUE(SameBits(&y[0], &kNine, 16));
    // Free step: x + (x - y) + g*dt*dt, so 1 + (1 - 0.5) = 1.5 in x and 2 - 9.81*dt*dt in y.
    const Vector4 free(1.5f, 2 - 9.81f * dt * dt, 3, 0);
    EXPECT_NEAR(y[1].x, free.x, 1e-6f);
    EXPECT_NEAR(y[1].y, free.y, 1e-6f);
    EXPECT_NEAR(y[1].z, free.z, 1e-6f);
    // Tension in w does not survive integration.
    EXPECT_EQ(y[1].w, 0.0f);
    // A weight of 0.5 lands halfway between the free result and the target: (1.5 + 9) / 2 = 5.25.
    EXPECT_NEAR(y[2].x, 0.5f * (free.x + 9), 1e-5f);
}

TEST(ClothKernels, WindPushesAlongTheFacingNormal) {
    // One frame over particles 0, 1, 2 in the x/y plane: normal +z at particle 1.
    alignas(16) Vector4 base[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {5, 5, 5, 0}};
    // One frame over particles 0, 1 and 2, moving particle 1, with a packed normal that this test
    // treats as +z.
    frClothVertexFrame fr{1, 0, 1, 2, {127, 127, 254, 127}, {}};
    alignas(16) Vector4 acc[4];
    const float dt = 1.0f / 60.0f;
    for (float wz : {2.0f, -2.0f}) {
        alignas(16) Vector4 x[4];
        std::memcpy(x, base, sizeof x);
        // Asks for particles 1 to 3, with a zero gust and a response of 0.5.
        fc::ApplyWind(x, 1, 3, &fr, 1, acc, 4, Vector4(0, 0, 0, 0), Vector4(0, 0, wz, 0), 0.5f, dt);
        // gust = 1 at zero frequency and phase; e = 2.
        EXPECT_NEAR(x[1].z, (wz > 0 ? 1.0f : -1.0f) * 2.0f * dt * 0.5f, 2e-3f * 2.0f * dt * 0.5f);
        EXPECT_EQ(x[1].x, 1.0f);
        EXPECT_TRUE(SameBits(&x[3], &base[3], 16));  // named by no frame: no wind
        // Particle 2 is named by a frame only as a neighbour, so it does not move.
        EXPECT_TRUE(SameBits(&x[2], &base[2], 16));
    }
    // Through the step: no wind or no response skips the pass.
    Sheet s(4, 4);
    for (int row = 0; row < 3; ++row) {
        Placed p(s);
        ClothSet a(p), c(p);
        Bones b;
        // Row 1 turns the mesh's wind response off.
        p.cloth->windResponse = row == 1 ? 0.0f : 1.0f;
        ClothUpdateBlock d = Driver(1, 1, 2);
        // Both sets reset on frame 1, so they start frame 2 from the same positions.
        for (ClothSet* cs : {&a, &c}) fc::Step(cs->set.states[0], d, *p.model, *p.part, *p.cloth, b.m, true);
        d = Driver(2, 1, 2);
        fc::Step(a.set.states[0], d, *p.model, *p.part, *p.cloth, b.m, true);
        // Row 0 has no wind, row 1 wind with no response, row 2 a wind of 0.01 whose squared
        // length 0.0001 is too small to apply.
        if (row != 0) d.wind = Vector4(0, 0, row == 2 ? 0.01f : 3.0f, 0);  // row 2: |W|^2 below the threshold
        fc::Step(c.set.states[0], d, *p.model, *p.part, *p.cloth, b.m, true);
        // Each way, the winded set must match the set stepped without wind in all 16 current
        // positions.
        EXPECT_TRUE(SameBits(a.set.states[0].blockA, c.set.states[0].blockA, 16 * 16)) << row;
    }
}

TEST(ClothKernels, CollidersPushOutByWeight) {
    struct Row {
        float weight, want;
    };
    // The weight scales the push: 0.5 inside a radius-1 surface, weight 1 reaches y = 1, weight 0
    // leaves 0.5, weight 0.5 gives 0.75.
    const Row rows[] = {{1.0f, 1.0f}, {0.0f, 0.5f}, {0.5f, 0.75f}};
    for (const Row& r : rows) {
        // Capsule along x from the origin, length 2, radius 1; particle 0.5 above its middle.
        frClothCapsule cap{Vector4(0, 0, 0, 0), Vector4(1, 0, 0, 0), 1.0f, 2.0f, {0, 0}};
        alignas(16) Vector4 p[2] = {{1, 0.5f, 0, 0}, {3, 0.5f, 0, 0}};  // second: past the end
        const float w[2] = {r.weight, r.weight};
        fc::CollideCapsules(p, 2, w, &cap, 1);
        EXPECT_NEAR(p[0].y, r.want, 1e-3f * r.want);
        EXPECT_EQ(p[0].x, 1.0f);
        // Past the end: tested against the end point (2, 0, 0), 1.118 away: outside.
        EXPECT_EQ(p[1].y, 0.5f);
        alignas(16) Vector4 q[1] = {{2.2f, 0.0f, 0, 0}};
        fc::CollideCapsules(q, 1, w, &cap, 1);
        // Beyond the length: pushed away from the nearer end point (2, 0, 0).
        EXPECT_NEAR(q[0].x, 2.0f + 0.2f * (1.0f - r.weight) + r.weight, 2e-3f);
        frClothSphere sp{{0, 0, 0}, 1.0f};
        alignas(16) Vector4 z[1] = {{0, 0.5f, 0, 0}};
        // A unit sphere at the origin gives the same numbers as the capsule's middle.
        fc::CollideSpheres(z, 1, w, &sp, 1);
        EXPECT_NEAR(z[0].y, r.want, 1e-3f * r.want);
    }
    // On the axis or at the centre: no push, no NaN.
    frClothSphere sp{{0, 0, 0}, 1.0f};
    alignas(16) Vector4 z[1] = {{0, 0, 0, 0}};
    const float one = 1.0f;
    // A particle at the sphere's centre has no direction to push along and must keep all four
    // lanes.
    fc::CollideSpheres(z, 1, &one, &sp, 1);
    EXPECT_TRUE(SameBits(&z[0], &kZero4, 16));
}

TEST(ClothKernels, ConstraintsPullByShares) {
    const float s = 1.0f, h = 1.0f;
    // Compressed, cap 0: nothing moves.
    alignas(16) Vector4 p[2] = {{0, 0, 0, 0}, {0.5f, 0, 0, 0}};
    // Rest length 1, with a quarter of the correction going to a.
    frClothConstraint c{0, 1, 1.0f, 0.25f};
    // With a cap of 0 the compressed pair (0.5 apart, rest 1) is left alone.
    fc::SolveConstraints(p, &c, 0, 1, s, h, 0.0f);
    EXPECT_EQ(p[1].x, 0.5f);
    // Stretched to 2 with rest 1: a moves 0.25 of the excess, b 0.75.
    p[1].x = 2.0f;
    // Worked: excess 2 - 1 = 1, so a moves +0.25 and b moves -0.75, ending 1 apart.
    fc::SolveConstraints(p, &c, 0, 1, s, h, 0.0f);
    EXPECT_NEAR(p[0].x, 0.25f, 1e-3f);
    EXPECT_NEAR(p[1].x, 2.0f - 0.75f, 1e-3f);
    // Same point: no correction, no NaN.
    alignas(16) Vector4 q[2] = {{1, 1, 1, 0}, {1, 1, 1, 0}};
    // Coincident ends give no direction; nothing moves and nothing becomes NaN.
    fc::SolveConstraints(q, &c, 0, 1, s, h, fc::kNoCap);
    EXPECT_EQ(q[0].x, 1.0f);
    EXPECT_EQ(q[1].x, 1.0f);

    // Particle 0 named by records 0 and 1 of one group: one correction. One
    // by one, the second record sees the first's result.
    std::vector<frClothConstraint> recs(8);
    // Both records give particle 0 the whole correction toward particles 1 and 2.
    recs[0] = {0, 1, 1.0f, 1.0f};
    recs[1] = {0, 2, 1.0f, 1.0f};
    // Self-pairs of zero length fill the group of eight and change nothing.
    for (int i = 2; i < 8; ++i) recs[i] = {uint16_t(3 + i), uint16_t(3 + i), 1.0f, 0.5f};
    auto run = [&](uint32_t grouped, Vector4* x) {
        x[0] = Vector4(0, 0, 0, 0);
        x[1] = Vector4(2, 0, 0, 0);
        x[2] = Vector4(0, 3, 0, 0);
        // grouped = 8 solves all eight from one set of start positions; 0 solves them in order.
        fc::SolveConstraints(x, recs.data(), grouped, 8, s, h, fc::kNoCap);
    };
    alignas(16) Vector4 g[12], u[12];
    run(8, g);
    run(0, u);
    // Grouped, record 1 starts from (0, 0) too, moving 0 the full excess of 2 toward (0, 3), and
    // its write replaces record 0's.
    EXPECT_NEAR(g[0].x, 0.0f, 1e-3f);  // the first correction (x += 1) was overwritten
    EXPECT_NEAR(g[0].y, 2.0f, 1e-3f);
    // One by one: the second record starts from (1, 0, 0) and ends 1 from particle 2.
    EXPECT_NEAR(u[0].x, 1.0f / std::sqrt(10.0f), 2e-3f);
    EXPECT_NEAR(std::sqrt(u[0].x * u[0].x + (3.0f - u[0].y) * (3.0f - u[0].y)), 1.0f, 2e-3f);
}

TEST(ClothKernels, TensionAddsToBothEnds) {
    // Particle 0 starts with tension 0.5 in w; the others start at 0.
    alignas(16) Vector4 p[3] = {{0, 0, 0, 0.5f}, {3, 4, 0, 0}, {0, 1, 0, 0}};
    const frClothConstraint c[2] = {{0, 1, 4.0f, 0.5f}, {0, 2, 2.0f, 0.5f}};  // stretched by 1; compressed
    const frClothTensionLink l{1, 2, 1.0f};
    // Worked: 0 to 1 is 5 long against rest 4, adding 2*(5-4) = 2 to both ends; 0 to 2 is 1 long
    // against rest 2, compressed, adding nothing.
    fc::AccumulateTension(p, c, 2, 2.0f);
    EXPECT_NEAR(p[0].w, 0.5f + 2.0f, 4e-3f);
    EXPECT_NEAR(p[1].w, 2.0f, 4e-3f);
    EXPECT_EQ(p[2].w, 0.0f);
    // Worked: from (3, 4) to (0, 1) is sqrt(9+9); gain 1 adds sqrt(18) - 1, about 3.24, to
    // particle 2.
    fc::AccumulateLinkTension(p, &l, 1, 1.0f);  // |d| = sqrt(18)
    EXPECT_NEAR(p[2].w, std::sqrt(18.0f) - 1.0f, 6e-3f);
    // Tension passes write w only.
    EXPECT_EQ(p[1].x, 3.0f);
    EXPECT_EQ(p[1].y, 4.0f);
}

// The SIMD kernels work four records or particles at a time; lanes with no
// direction (at a collider's centre, zero-length constraints, particles no
// frame names) must keep their position and w exactly as the reference does.
TEST(ClothKernels, SkippedLanesMatchTheReferenceBitForBit) {
    // The kernels below group four items at a time, so 13 also tests the leftover single item.
    constexpr int kN = 13;  // three batches of four and a tail of one
    std::mt19937 rng(97);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    alignas(16) Vector4 start[kN];
    for (Vector4& v : start) v = Vector4(u(rng), u(rng), u(rng), 0.5f + u(rng));
    // Placed at the sphere's centre with no wind frame, so the sphere stage sees a lane with no
    // direction.
    start[9] = Vector4(0.1f, 0.2f, 0.3f, 0.25f);  // no wind, so it stays at the sphere's centre
    float weights[kN];
    for (float& w : weights) w = 0.5f + 0.5f * u(rng);
    const frClothSphere sphere{{0.1f, 0.2f, 0.3f}, 0.8f};
    const frClothCapsule cap{{0, 0, 0, 0}, {1, 0, 0, 0}, 0.6f, 1.0f, {0, 0}};
    std::vector<frClothConstraint> cons;
    // Shares cycle through 0, 0.25, 0.5 and 0.75.
    for (int i = 0; i + 1 < kN; ++i) cons.push_back({uint16_t(i), uint16_t(i + 1), 0.3f, 0.25f * float(i % 4)});
    cons[2] = {9, 9, 0.3f, 0.5f};  // zero length, in the group
    std::vector<frClothVertexFrame> frames;
    for (uint16_t i = 0; i + 2 < kN; ++i) {
        if (i == 9) continue;  // particle 9 gets no wind
        frames.push_back({i, i, uint16_t(i + 1), uint16_t(i + 2), {100, 140, 250, 127}, {127, 254, 127, 254}});
    }
    // Links: a stretched one, one compressed against rest 9, a zero-length self-pair, and two more
    // across the array.
    const frClothTensionLink links[5] = {{0, 3, 0.1f}, {3, 5, 9.0f}, {9, 9, 0.0f}, {8, 1, 0.2f}, {12, 0, 0.3f}};
    alignas(16) Vector4 out[2][kN], acc[kN];
    // Both forms start from the same random positions.
    for (Vector4* x : {out[0], out[1]}) std::memcpy(static_cast<void*>(x), start, sizeof start);
    // Each stage from the same positions in both forms, compared after it.
    auto stage = [&](const char* name, auto&& run) {
        run(out[0], fc::Kernel::Simd);
        run(out[1], fc::Kernel::Reference);
        EXPECT_TRUE(SameBits(out[0], out[1], sizeof out[0])) << name;
    };
    stage("wind", [&](Vector4* x, fc::Kernel k) {
        fc::ApplyWind(x, 0, kN, frames.data(), uint32_t(frames.size()), acc, kN, Vector4(0.7f, 1.3f, 0.2f, 0.4f),
                      Vector4(0.5f, 0.0f, 2.0f, 0.0f), 0.8f, 1.0f / 60.0f, k);
    });
    stage("sphere", [&](Vector4* x, fc::Kernel k) { fc::CollideSpheres(x, kN, weights, &sphere, 1, k); });
    stage("capsule", [&](Vector4* x, fc::Kernel k) { fc::CollideCapsules(x, kN, weights, &cap, 1, k); });
    stage("constraints", [&](Vector4* x, fc::Kernel k) {
        // The first 8 of 12 constraints are grouped, the rest solved one by one.
        fc::SolveConstraints(x, cons.data(), 8, uint32_t(cons.size()), 0.9f, 1.0f, fc::kNoCap, k);
    });
    stage("tension", [&](Vector4* x, fc::Kernel k) {
        fc::AccumulateTension(x, cons.data(), uint32_t(cons.size()), 1.5f, k);
        fc::AccumulateLinkTension(x, links, 5, 2.0f, k);
    });
    // No stage may produce NaN or infinity in any lane.
    for (const Vector4& v : out[0]) EXPECT_TRUE(std::isfinite(v.x + v.y + v.z + v.w));
}

TEST(ClothVertices, PackAndFrames) {
    struct Row {
        float v;
        uint32_t byte;
    };
    // PackUnit maps -1 to 0, 0 to 127 and 1 to 254, clamping values outside [-1, 1].
    const Row rows[] = {{1.0f, 254}, {-1.0f, 0}, {2.0f, 254}, {0.0f, 127}, {-3.0f, 0}};
    for (const Row& r : rows) {
        // The x lane lands in byte 2, z in byte 0.
        EXPECT_EQ((fc::PackUnit(Vector4(r.v, 0, 0, 0)) >> 16) & 0xFF, r.byte) << r.v;
        EXPECT_EQ(fc::PackUnit(Vector4(0, 0, r.v, 0)) & 0xFF, r.byte) << r.v;
    }
    // A flat frame: normal +z, tangent +x with handedness +1, tension carried.
    alignas(16) Vector4 x[3] = {{0, 0, 0, 0.75f}, {1, 0, 0, 0.75f}, {0, 1, 0, 0.75f}};
    // The second frame names particle 1 with all neighbours at particle 0, so it has no normal or
    // tangent to take.
    const frClothVertexFrame frames[2] = {{0, 0, 1, 2, {127, 127, 254, 127}, {127, 254, 127, 254}},
                                          {1, 0, 0, 0, {127, 127, 254, 127}, {127, 254, 127, 0}}};  // degenerate
    frClothVertex out[2];
    for (fc::Kernel k : {fc::Kernel::Simd, fc::Kernel::Reference}) {
        fc::BuildVerticesFrom(out, x, frames, 2, k);
        // The vertex carries the tension stored in w.
        EXPECT_EQ(out[0].tension, 0.75f);
        // Normal +z: z in byte 0 gives 254, and the other bytes hold the zero code 127.
        EXPECT_EQ(out[0].normal, 254u | 127u << 8 | 127u << 16 | 127u << 24);
        // Tangent +x in byte 2, with handedness +1 coded as 254 in byte 3.
        EXPECT_EQ(out[0].tangent, 127u | 127u << 8 | 254u << 16 | 254u << 24);
        // The vertex takes its position from particle 1.
        EXPECT_EQ(out[1].x, 1.0f);
        EXPECT_EQ(out[1].normal, 0x7F7F7F7Fu);  // zero normal: a zero vector
        EXPECT_EQ(out[1].tangent, 0x007F7F7Fu);  // zero tangent, handedness -1
    }
}

namespace {

// 32 x 32 sheet over two bones with a capsule and a sphere in its way, wind on.
void RunBigSheet(fc::Kernel k, std::vector<uint8_t>& positions, std::vector<frClothVertex>& verts) {
    // Rows 16 to 31 are skinned on bone 1, the rest on bone 0.
    Sheet s(32, 32, 16);
    Placed p(s, 1, 1);
    p.SetCapsule(0, Vector4(0, -1.5f, 0.05f), Vector4(1, 0, 0), 0.2f, 3.0f, 1);
    p.SetSphere(0, Vector4(1.5f, -2.0f, 0.1f), 0.3f, 0);
    p.cloth->clothFlags = 1;
    ClothSet cs(p);
    Bones b;
    // Bone 1, which carries the capsule and the lower half, sits 0.05 forward in z.
    b.m[1].row[3] = Vector4(0, 0, 0.05f, 1);
    for (uint32_t f = 1; f <= 20; ++f) {
        ClothUpdateBlock d = Driver(f, 3, 4);
        d.wind = Vector4(0.05f, 0, 0.2f, 0);
        d.gust = Vector4(0.7f, 1.3f, 0.2f, 0.4f);
        // Bone 0 drifts along x by 0.01 a frame, so the anchors move.
        b.m[0].row[3].x = 0.01f * float(f);
        const uint32_t ran = fc::Step(cs.set.states[0], d, *p.model, *p.part, *p.cloth, b.m, true, k);
        // Frame 1 only resets; every later frame continues with 4 substeps.
        EXPECT_EQ(ran, f == 1 ? 0u : 4u);
    }
    const auto* cur = static_cast<const uint8_t*>(cs.set.states[0].blockA);
    // 1024 particles of 16 bytes each.
    positions.assign(cur, cur + 16 * 1024);
    verts.assign(1024, frClothVertex{});
    fc::BuildVertices(verts.data(), static_cast<const Vector4*>(cs.set.states[0].blockA), *p.part, *p.cloth, k);
}

}  // namespace

TEST(ClothStep, SimdMatchesReferenceBitForBit) {
    std::vector<uint8_t> pa, pb;
    std::vector<frClothVertex> va, vb;
    RunBigSheet(fc::Kernel::Simd, pa, va);
    RunBigSheet(fc::Kernel::Reference, pb, vb);
    // Positions and built vertices must agree byte for byte between the two forms.
    EXPECT_TRUE(pa == pb);
    EXPECT_TRUE(SameBits(va.data(), vb.data(), va.size() * sizeof(frClothVertex)));
    // The sheet hangs below its anchors and stays finite.
    const auto* x = reinterpret_cast<const Vector4*>(pa.data());
    bool finite = true;
    for (int i = 0; i < 1024; ++i) finite = finite && std::isfinite(x[i].x) && std::isfinite(x[i].y) && std::isfinite(x[i].z);
    EXPECT_TRUE(finite);
    // The bottom-right particle (1023) must hang below the top-right anchor (31).
    EXPECT_LT(x[1023].y, x[31].y);
}

TEST(ClothStep, MutatedMeshesAreRefusedOrSimulated) {
    Sheet s(4, 4);
    std::mt19937 rng(97);
    // Byte offsets into frModelClothMesh that the mutation may overwrite.
    const uint32_t kFields[] = {16, 20, 22, 24, 28, 32, 36, 44, 56, 60, 64, 68, 72, 76};
    uint32_t simulated = 0;
    Placed p(s, 1, 1);
    p.SetCapsule(0, Vector4(0, -0.2f, 0), Vector4(1, 0, 0), 0.05f, 0.3f, 1);
    p.SetSphere(0, Vector4(0.1f, -0.2f, 0), 0.05f, 0);
    // 10000 iterations of 20 frames each.
    p.cloth->iterations = 1;  // keeps 200,000 steps fast in the sanitizer build
    // A snapshot of the valid layout, restored before each iteration.
    const std::vector<uint8_t> cpu0(p.cpu, p.cpu + p.part->cpuSize);
    const frModelClothMesh cloth0 = *p.cloth;
    for (int iter = 0; iter < 10000; ++iter) {
        std::memcpy(p.cpu, cpu0.data(), cpu0.size());
        *p.cloth = cloth0;
        auto* raw = reinterpret_cast<uint8_t*>(p.cloth);
        // One to three edits per iteration.
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // One edit in four changes a mesh field; the other three change a random CPU byte.
            switch (rng() % 4) {
                case 0: {  // a count, offset or group count
                    const uint32_t off = kFields[rng() % (sizeof kFields / 4)];
                    const uint32_t pick = rng() % 4;
                    // pick 0: any 32-bit value; 1: below 64; 2: a multiple of 8 up to 312; 3: the
                    // old value moved by -16 to +16.
                    uint32_t v = pick == 0 ? rng() : pick == 1 ? rng() % 64 : (rng() % 40) * 8;
                    // Offsets 20 and 22 take two bytes; the rest take four.
                    if (off == 20 || off == 22) std::memcpy(raw + off, &v, 2);
                    else if (pick == 3) {
                        uint32_t old;
                        std::memcpy(&old, raw + off, 4);
                        v = old + (rng() % 33) - 16;
                        std::memcpy(raw + off, &v, 4);
                    } else std::memcpy(raw + off, &v, 4);
                    break;
                }
                default: {  // a byte of the CPU data (indices, bones)
                    p.cpu[rng() % p.part->cpuSize] = uint8_t(rng());
                    break;
                }
            }
        }
        ClothSet cs(p);
        // A mesh counts as simulated when InitClothSet gave it state blocks.
        const bool ok = cs.set.states[0].blockA != nullptr;
        simulated += ok;
        Bones b;
        // Every mesh is stepped, refused or not; a refused one must simply run nothing.
        for (uint32_t f = 1; f <= 20; ++f)
            fc::Step(cs.set.states[0], Driver(f, 3, 2), *p.model, *p.part, *p.cloth, b.m, true);
        const uint32_t total = fc::AssignOutputOffsets(cs.set, 0);
        // Skips totals too large to allocate a test buffer for.
        if (total > (1u << 16)) continue;  // a refused mesh keeps its (huge) range; nothing to look at
        std::vector<frClothVertex> out(total);
        if (total)
            fc::BuildVertices(out.data() + cs.set.states[0].firstVertex,
                              static_cast<const Vector4*>(cs.set.states[0].blockA), *p.part, *p.cloth);
    }
    // Both outcomes must be common: over 1000 accepted and some refused.
    EXPECT_GT(simulated, 1000u);
    EXPECT_LT(simulated, 10000u);
}

// The per-frame driver: the mesh node's cloth ring buffer on the recording
// device, the update of one instance and the node's fixed-step clock.
namespace {

// Records the cloth buffer's locks: first vertex and mode.
class ClothRingNode : public frMeshNode {
public:
    using frMeshNode::frMeshNode;
    std::vector<std::pair<uint32_t, uint32_t>> locks;

protected:
    // Records where each lock starts and its mode, then locks as usual.
    void* LockClothRange(uint32_t first, uint32_t count, uint32_t mode) override {
        locks.push_back({first, mode});
        return frMeshNode::LockClothRange(first, count, mode);
    }
};

// count vertices of the node's cloth buffer from first.
std::vector<frClothVertex> ReadClothRange(frModelRenderNode& node, uint32_t first, uint32_t count) {
    std::vector<frClothVertex> out(count);
    // A read-only lock, released before returning.
    void* bits = node.clothBuffer->Lock(first, count, kf3dLockReadOnly);
    EXPECT_NE(bits, nullptr);
    if (bits) std::memcpy(static_cast<void*>(out.data()), bits, count * sizeof(frClothVertex));
    node.clothBuffer->Unlock();
    return out;
}

Matrix44 ClothTranslation(float x, float y, float z) {
    Matrix44 m = Matrix44::Identity();
    // Row 3 holds the translation.
    m.row[3] = Vector4(x, y, z, 1.0f);
    return m;
}

class ClothDriverTest : public render_test::RenderDeviceFixture {
protected:
    ClothDriverTest() : layer(4, 2, 0) {}
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        fName::Init();
        CreateDevice();
        // The node draws on the fixture's recording device.
        node = std::make_unique<ClothRingNode>(&layer, m_device, nullptr);
    }
    void TearDown() override {
        // Instances go before the node they point to, and arena blocks last.
        sets.clear();
        node.reset();
        for (void* p : blocks) test::ArenaFree(p);
        fName::Shutdown();
        RenderDeviceFixture::TearDown();
    }
    // A cloth set over a model of one cloth mesh of n vertices and no part
    // (its range is written as zeros), submitted for item 0.
    frClothInstance* CountingSet(uint32_t n, uint16_t clothMask = 1) {
        auto* cloth = static_cast<frModelClothMesh*>(test::ArenaAlloc(sizeof(frModelClothMesh)));
        auto* model = static_cast<frModelData*>(test::ArenaAlloc(sizeof(frModelData)));
        std::memset(static_cast<void*>(cloth), 0, sizeof *cloth);
        std::memset(static_cast<void*>(model), 0, sizeof *model);
        blocks.push_back(cloth);
        blocks.push_back(model);
        cloth->itemMask = clothMask;
        cloth->frameCount = n;
        model->clothCount = 1;
        model->cloths = Ptr32<frModelClothMesh>::Make(cloth);
        // The set is owned by the fixture and tied to the node.
        sets.push_back(std::make_unique<frClothInstance>(model, nullptr, node.get(), nullptr));
        fc::InitClothSet(*sets.back());
        sets.back()->itemMask = 1;
        return sets.back().get();
    }
    // One frame of the given sets; the buffer is unlocked afterwards.
    void Frame(std::initializer_list<frClothInstance*> frameSets) {
        node->frameCloths.Clear();
        for (frClothInstance* s : frameSets) node->frameCloths.PushBack(s);
        node->UpdateCloth();
        if (node->clothBuffer) {
            // UpdateCloth must leave the buffer unlocked.
            EXPECT_FALSE(node->clothBuffer->IsLocked());
        }
    }
    std::vector<frClothVertex> ReadBuffer(uint32_t first, uint32_t count) { return ReadClothRange(*node, first, count); }

    fRenderLayerBase layer;
    std::unique_ptr<ClothRingNode> node;
    std::vector<std::unique_ptr<frClothInstance>> sets;
    std::vector<void*> blocks;
};

}  // namespace

TEST_F(ClothDriverTest, TheRingGrowsRestartsAndLocksByPosition) {
    frClothInstance* three = CountingSet(3000);
    frClothInstance* five = CountingSet(5000);
    frClothInstance* one = CountingSet(1000);
    frClothInstance* two = CountingSet(2000);
    // Mask 2 does not match item mask 1, so this set adds no vertices.
    frClothInstance* none = CountingSet(700, 2);  // its mesh is not on item 0

    // A frame with no vertices makes no buffer and takes no lock.
    Frame({none});  // no vertices: neither made nor locked
    EXPECT_EQ(node->clothBuffer, nullptr);
    EXPECT_TRUE(node->locks.empty());

    Frame({three});
    ASSERT_NE(node->clothBuffer, nullptr);
    // 3000 vertices get a dynamic buffer of 4096.
    EXPECT_EQ(node->clothBuffer->GetElementCount(), 4096u);
    EXPECT_EQ(node->clothBuffer->GetUsage(), kf3dUsageDynamic);
    // The second 3000 would end at 6000, past 4096, so the ring restarts at 0.
    Frame({three});  // 3000 + 3000 passes the end: back to 0
    EXPECT_EQ(node->clothOffset, 0u);
    // 5000 vertices outgrow 4096, so a buffer of 8192 replaces it, starting at 0.
    Frame({five});  // too small: a new buffer of 8192 from 0
    EXPECT_EQ(node->clothBuffer->GetElementCount(), 8192u);
    EXPECT_EQ(node->clothOffset, 0u);
    // 1000 vertices fit after five's 5000, so they start at 5000.
    Frame({one, none});
    Frame({two});  // fits after the last frame
    // 6000 + 2000 = 8000 still fits in 8192.
    EXPECT_EQ(node->clothOffset, 6000u);
    EXPECT_EQ(node->clothNextOffset, 8000u);
    // A new buffer or a restart locks with discard; a range placed after the last frame's locks
    // with no-overwrite.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, kf3dLockDiscard},     {0, kf3dLockDiscard},
                                                             {0, kf3dLockDiscard},     {5000, kf3dLockNoOverwrite},
                                                             {6000, kf3dLockNoOverwrite}};
    EXPECT_EQ(node->locks, want);
    const uint32_t held = m_device->GetAllocatedBytes();
    node.reset();  // the node gives its cloth buffer back
    // Destroying the node frees 8192 vertices of 24 bytes.
    EXPECT_EQ(m_device->GetAllocatedBytes(), held - 8192u * 24u);
}

TEST_F(ClothDriverTest, InstancesFollowEachOtherAndTheWorldPlacesThemWithoutAPose) {
    Sheet a(4, 4), b(3, 3);
    // The second sheet's bind positions are doubled: a spacing of 0.2 on a 3x3 grid.
    for (auto& r : b.skins) r.bind[0] *= 2.0f, r.bind[1] *= 2.0f;
    Placed pa(a), pb(b);
    // The second through a model instance: creation gives it its states.
    auto* set = static_cast<frModelSetData*>(pb.Alloc(sizeof(frModelSetData)));
    auto* item = static_cast<frModelRenderItem*>(pb.Alloc(sizeof(frModelRenderItem)));
    item->part = frModelRenderItem::kPartLoaded;
    pb.model->set = Ptr32<frModelSetData>::Make(set);
    pb.model->items = Ptr32<frModelRenderItem>::Make(item);
    pb.model->itemCount = 1;
    // Building the model instance creates its cloth set with one state.
    frModelInstance instance(node.get(), nullptr, pb.model, nullptr, 0, frModelMaterialOptions{});
    ASSERT_NE(instance.cloth, nullptr);
    ASSERT_EQ(instance.cloth->stateCount, 1u);
    ASSERT_NE(instance.cloth->states[0].blockA, nullptr);
    instance.cloth->itemMask = 1;
    // Only the world places this instance; no pose is given.
    instance.currentWorld = ClothTranslation(5.0f, 6.0f, 7.0f);
    sets.push_back(std::make_unique<frClothInstance>(pa.model, nullptr, node.get(), nullptr));
    frClothInstance* first = sets.back().get();
    fc::InitClothSet(*first);
    first->itemMask = 1;

    // Both first frames only reset, so the buffer holds skinned bind positions.
    Frame({first, instance.cloth});
    ASSERT_NE(node->clothBuffer, nullptr);
    EXPECT_EQ(first->states[0].firstVertex, 0u);
    // The second set's 9 vertices follow the first's 16.
    EXPECT_EQ(instance.cloth->states[0].firstVertex, 16u);
    const std::vector<frClothVertex> v = ReadBuffer(0, 25);
    for (uint32_t k = 0; k < 16; ++k) {
        // The first set has no world, so its vertices sit at their bind positions.
        EXPECT_FLOAT_EQ(v[k].x, float(k % 4) * 0.1f) << k;
        EXPECT_FLOAT_EQ(v[k].y, -float(k / 4) * 0.1f) << k;
    }
    for (uint32_t k = 0; k < 9; ++k) {
        // Worked: vertex 16+4 is particle (1, 1), at (5 + 0.2, 6 - 0.2, 7).
        EXPECT_FLOAT_EQ(v[16 + k].x, 5.0f + float(k % 3) * 0.2f) << k;
        EXPECT_FLOAT_EQ(v[16 + k].y, 6.0f - float(k / 3) * 0.2f) << k;
        EXPECT_FLOAT_EQ(v[16 + k].z, 7.0f) << k;
    }
    sets.clear();
}

TEST(ClothUpdate, MasksSelectMeshesAndThePoseAnchorsInWorldSpace) {
    // Two meshes over one sheet, bone 0 for the top row, bone 1 below:
    // mesh 0 is on item 1 only, mesh 1 on item 0.
    Sheet s(4, 4, 1);
    Placed p(s);
    auto* cloths = static_cast<frModelClothMesh*>(p.Alloc(2 * sizeof(frModelClothMesh)));
    cloths[0] = cloths[1] = *p.cloth;
    // Mesh 0 belongs to item 1 only and must be skipped under item mask 1.
    cloths[0].itemMask = 2;
    p.model->clothCount = 2;
    p.model->cloths = Ptr32<frModelClothMesh>::Make(cloths);
    auto* item = static_cast<frModelRenderItem*>(p.Alloc(sizeof(frModelRenderItem)));
    // The item's palette covers both bones.
    item->paletteSize = 2;
    p.model->items = Ptr32<frModelRenderItem>::Make(item);
    p.model->itemCount = 1;
    frClothInstance set(p.model, nullptr, nullptr, nullptr);
    fc::InitClothSet(set);
    set.itemMask = 1;
    // Only mesh 1 is selected: 16 vertices from 0.
    ASSERT_EQ(fc::AssignOutputOffsets(set, 0), 16u);
    // A vertex 16 offset marks where mesh 0 would write if wrongly selected.
    set.states[0].firstVertex = 16;  // where a wrongly written mesh 0 would land

    const Matrix44 pose[2] = {ClothTranslation(0, 1, 0), ClothTranslation(0, 2, 0)};
    const Matrix44 inverseBind[2] = {Matrix44::Identity(), Matrix44::Identity()};
    // Worked: with the world at y = 10 and bones 0 and 1 at y = 1 and 2, flags 5 add both (11 and
    // 12), flags 1 the pose alone (1 and 2), and no pose the world alone (10).
    struct Case {
        const char* name;
        bool withPose;
        uint32_t flags;
        float topY, lowerY;  // added to the bind y of the top row and of the rows below
    } cases[] = {
        {"no pose: the world alone", false, 5, 10.0f, 10.0f},
        {"pose in world space", true, 5, 11.0f, 12.0f},
        {"pose in model space", true, 1, 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stamps reset so each case starts with a reset step.
        set.states[0].frameStamp = set.states[1].frameStamp = 0;
        std::vector<frClothVertex> out(40);
        // 0xCD marks bytes that were never written.
        std::memset(static_cast<void*>(out.data()), 0xCD, out.size() * sizeof(frClothVertex));
        // No substeps: the positions are exactly the skinned anchors and bind poses.
        ClothUpdateBlock block = Driver(1, c.flags, 0);
        block.world = ClothTranslation(0, 10, 0);
        block.mask = set.itemMask;
        block.pose = c.withPose ? pose : nullptr;
        block.poseBoneCount = c.withPose ? 2 : 0;
        block.boneSource = inverseBind;
        block.part = p.model;
        block.states = set.states;
        block.output = out.data();
        RunClothUpdate(block);
        EXPECT_EQ(set.states[0].frameStamp, 0u);  // mesh 0: not stepped
        std::vector<uint8_t> untouched(24 * 24, 0xCD);
        // Vertices 16 to 39, 24 bytes each, must still hold the marker.
        EXPECT_EQ(std::memcmp(&out[16], untouched.data(), untouched.size()), 0);  // nor written
        EXPECT_EQ(set.states[1].frameStamp, 1u);
        for (uint32_t k = 0; k < 16; ++k) {
            EXPECT_FLOAT_EQ(out[k].x, float(k % 4) * 0.1f) << k;
            // Row 0 follows bone 0 and the rows below bone 1; x keeps its bind value.
            EXPECT_FLOAT_EQ(out[k].y, -float(k / 4) * 0.1f + (k < 4 ? c.topY : c.lowerY)) << k;
        }
    }
}

TEST_F(ClothDriverTest, TheNodeClockTakesWholeStepsUpToThree) {
    const float step = 1.0f / 60.0f;
    struct Row {
        const char* name;
        std::vector<float> times;
        uint32_t steps;
        float kept;
    } rows[] = {
        {"two and a remainder", {0.04f}, 2, 0.04f - 2 * step},
        {"capped, the rest dropped", {0.1f}, 3, 0.0f},
        {"none, kept", {0.01f}, 0, 0.01f},
        {"kept time counts next frame", {0.01f, 0.01f}, 1, 0.02f - step},
        {"no time", {0.0f}, 0, 0.0f},
        {"a negative or invalid time adds nothing", {-1.0f, std::nanf("")}, 0, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with no kept time.
        node->accumulatedTime = 0.0f;
        uint32_t steps = 0;
        // The step count checked is the one from the last call.
        for (float t : r.times) steps = node->AdvanceTime(t);
        EXPECT_EQ(steps, r.steps);
        EXPECT_EQ(node->clothStepCount, r.steps);
        EXPECT_NEAR(node->accumulatedTime, r.kept, 1e-6f);
    }
}

// End to end: a written model set with a 4 x 4 sheet anchored on a bone,
// posed by a clip played on an animation root, submitted through a view and
// drawn by the mesh node's pass.
namespace {

// Draws without effects: the technique and material always apply.
class ClothDrawingNode : public frMeshNode {
public:
    using frMeshNode::frMeshNode;

protected:
    // Leaves the technique as set, so the draw runs without effect selection.
    void SelectTechnique(const frMeshDrawItem*) override {}
    bool ApplyMaterial(const frMeshDrawItem*) override { return true; }
};

template <class T>
std::vector<uint8_t> ClothBytes(const std::vector<T>& records) {
    std::vector<uint8_t> out(records.size() * sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), records.data(), out.size());
    return out;
}

// The sheet as the writer's cloth mesh on part 0 and declaration 0, every
// particle on `bone`, with the triangles of its quads.
mdw::ClothDesc WrittenSheet(const Sheet& s, uint8_t bone) {
    mdw::ClothDesc c;
    c.itemMask = 1;
    c.frames = s.w * s.h;
    c.anchored = uint16_t(s.w);
    c.simulated = uint16_t(s.w * (s.h - 1));
    c.constraints[0] = uint32_t(s.cons[0].size());
    c.constraints[1] = uint32_t(s.cons[1].size());
    // Groups rounded down to a multiple of 8, as Placed does.
    c.grouped[0] = c.constraints[0] & ~7u;
    c.grouped[1] = c.constraints[1] & ~7u;
    c.tensionLinks = uint32_t(s.links.size());
    c.stiffness[0] = c.stiffness[1] = 1.0f;
    c.damping = 0.5f;
    c.gain = 1.0f;
    c.windResponse = 1.0f;
    c.iterations = 4;
    std::vector<frClothSkinRecord> skins = s.skins;
    // All particles on one bone, anchors included.
    for (frClothSkinRecord& r : skins) r.bone[0] = bone;
    c.frameData = ClothBytes(s.frames);
    c.skinData = ClothBytes(skins);
    c.followData = ClothBytes(s.follow);
    c.collisionData = ClothBytes(s.collide);
    // Pass 0 then pass 1 in one block, as the mesh's single constraint offset expects.
    std::vector<frClothConstraint> both = s.cons[0];
    both.insert(both.end(), s.cons[1].begin(), s.cons[1].end());
    c.constraintData = ClothBytes(both);
    c.tensionData = ClothBytes(s.links);
    for (uint32_t j = 0; j + 1 < s.h; ++j)
        for (uint32_t i = 0; i + 1 < s.w; ++i) {
            // Two triangles per grid square: 9 squares and 18 triangles for a 4x4 sheet.
            const uint16_t a = uint16_t(j * s.w + i), b = uint16_t(a + 1), d = uint16_t(a + s.w), e = uint16_t(d + 1);
            c.indices.insert(c.indices.end(), {a, b, d, b, e, d});
        }
    return c;
}

class ClothEndToEndTest : public render_test::RenderDeviceFixture {
protected:
    // The file system serves the whole suite.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        fName::Init();
        CreateDevice();
        frModel::Initialise(m_device);
        pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(pool, nullptr);
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, pool, nullptr, nullptr);
        frAnim::Init(&immediate);
        heap = std::make_unique<fHeap>(1u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    }
    // Torn down in reverse order of SetUp, the model set unloaded before the layer and device.
    void TearDown() override {
        heap.reset();
        frAnim::Shutdown();
        written.Unload();
        layer.reset();
        if (pool) pool->Release();
        frModel::Shutdown();
        fName::Shutdown();
        RenderDeviceFixture::TearDown();
    }

    fFragmentLayerClient client;
    f3dxEffectPool* pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> layer;
    frAnimImmediateStageHandlers immediate;
    std::unique_ptr<fHeap> heap;
    model_test::WrittenModelSet written;
};

}  // namespace

// Two instances of the model share the root, the second drawn after the
// first's 16 vertices. Every frame: the anchored row in the cloth buffer is
// the bind position by the posed bone's palette in each instance's world,
// every vertex is finite, and each draw binds stream 0 at the frame's base
// plus the instance's first vertex. The bone lays the sheet flat and the
// clip carries it along x; by the last frame the free rows hang below it.
TEST_F(ClothEndToEndTest, AClipCarriesTheAnchorsTheSheetFallsAndTheDrawReadsTheFramesRange) {
    constexpr uint32_t kPass = 1, kFrames = 30;
    const Sheet sheet(4, 4);
    mdw::SetDesc desc;
    // One declaration of two 32-bit floats for texcoords; the part holds 16 zeroed vertices of 8
    // bytes.
    desc.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    desc.parts.push_back({{}, {}, std::vector<uint8_t>(8 * 16, 0)});
    mdw::ModelDesc m;
    m.name = "banner";
    m.slots = {{"cloth", 0, 0}};
    m.items = {{0, 2, 0, 0, 0, 1}};  // the cloth draw 0 on item 0, a palette of two bones
    m.draws = {{0, 0}};
    // The anchors follow bone 1.
    m.cloths = {WrittenSheet(sheet, 1)};
    mdw::SkeletonDesc bones;
    bones.bones = {"pole", "hand"};
    bones.parents = {255, 0};
    bones.matrices = true;
    m.skeleton = bones;
    desc.models.push_back(m);
    const frModelSetData* set = written.Load(desc);
    ASSERT_NE(set, nullptr);
    const frModelData* model = &set->models.Get()[0];
    ASSERT_EQ(model->clothCount, 1u);
    frSkeletonData* skeleton = model->skeleton.Get();
    ASSERT_NE(skeleton, nullptr);

    // The clip: bone 0 turned a quarter about x (the sheet's -y to z) and
    // carried from x = 0 to 0.3 over its second; bone 1 held 0.25 above it.
    anw::SampleClipDesc clipDesc;
    anw::TrackSet& t = clipDesc.tracks;
    // 11 clip frames; each pushes one translation triple and one quaternion per bone.
    t.frames = 11;
    t.translationCount = t.rotationCount = 2;
    const float h = std::sqrt(0.5f);
    for (uint32_t f = 0; f < t.frames; ++f) {
        // Bone 0 moves 0.03 along x per clip frame; bone 1 sits 0.25 up from its parent.
        t.translations.insert(t.translations.end(), {0.03f * float(f), 0.0f, 0.0f, 0.0f, 0.25f, 0.0f});
        t.rotations.insert(t.rotations.end(), {h, 0.0f, 0.0f, h, 0.0f, 0.0f, 0.0f, 1.0f});
    }
    Animation* clip = anw::PlaceSampleClip(clipDesc, heap.get());
    ASSERT_NE(clip, nullptr);
    clip->motionRotation = clip->motionTranslation = 0xFF;
    ASSERT_TRUE(anw::DriveSkeleton(clip, skeleton, heap.get()));
    m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
    {
        frAnimManagerRoot root(skeleton);
        const frAnimPlayParams params{kAnimPlayLoop | kAnimPlayForwards, 0.0f, 1.0f, 1, 1.0f, 0.0f};
        root.AddAnimation(nullptr, clip, &params, "wave");
        // Asks for both bones each frame.
        frAnimBoneMask all{};
        all.count = 2;
        frAnimBoneMask::Set(&all, 0);
        frAnimBoneMask::Set(&all, 1);

        ClothDrawingNode node(layer.get(), m_device, nullptr);
        ASSERT_NE(layer->groups[0], nullptr);
        fRenderPassGroup& group = *layer->groups[0];
        const fRenderPassDescriptor passDesc{kPass, 1, 1, 1, 0};
        ASSERT_TRUE(node.SetPassDescriptor(&group, &passDesc));
        fRenderEffect effect(0);
        const fRenderTechnique technique{&effect, 0};
        // Released after the view is removed.
        auto* passObject = new fRenderMaterial(&group);
        passObject->sortIndex = 0;
        fRenderView view(nullptr);
        layer->AddView(&view);
        node.CreateLayerBinding(&view);
        {
            std::vector<std::unique_ptr<frModelInstance>> instances;
            // Two instances, at z 0 and 3, share one animation root.
            for (float z : {0.0f, 3.0f}) {
                instances.push_back(
                    std::make_unique<frModelInstance>(&node, nullptr, model, &root, 1, frModelMaterialOptions{}));
                frModelInstance& instance = *instances.back();
                ASSERT_NE(instance.cloth, nullptr);
                model_test::UseOneMaterial(instance, kPass, &technique, passObject);
                instance.world = ClothTranslation(1.0f, 2.0f, z);
            }

            float firstX = 0.0f;
            for (uint32_t f = 1; f <= kFrames; ++f) {
                SCOPED_TRACE(f);
                const float dt = 1.0f / 60.0f;
                // Order each frame: advance the clip, submit both instances, pose the bones, take
                // one clock step, then OnFrameBegin writes the cloth buffer.
                immediate.SourceAdvance(&root, &dt);
                node.Prepare();
                for (auto& instance : instances) ASSERT_TRUE(node.SubmitInstance(&view, instance.get(), 0, 1u << kPass));
                node.Finish();
                root.wantedBones = all;
                root.FinishRequests();
                frAnimModule::WaitForAnimate();
                // 1/60 of time gives exactly one whole step.
                EXPECT_EQ(node.AdvanceTime(dt), 1u);
                node.OnFrameBegin();
                ASSERT_NE(node.clothBuffer, nullptr);
                EXPECT_FALSE(node.clothBuffer->IsLocked());

                node.BeginPass(&view, &group);
                ASSERT_NE(node.sortedBatches, nullptr);
                ASSERT_TRUE(model_test::DrawOnFirstPass(node, &view, group, node.sortedBatches->sortKey));
                const std::vector<render_test::record::DrawRecord>& draws = render_test::record::GetDrawLog();
                // One draw per instance.
                ASSERT_EQ(draws.size(), 2u);

                // Where each draw reads the cloth buffer (the device may give
                // its slot another stream number in the declaration it makes).
                ASSERT_NE(node.clothBuffer->GetHolder(), nullptr);
                const void* clothNative = node.clothBuffer->GetHolder()->native;
                std::vector<uint32_t> bound, wanted;
                for (const render_test::record::DrawRecord& d : draws) {
                    ASSERT_TRUE(d.state.streams);
                    uint32_t reads = 0;
                    for (const auto& stream : d.state.streams->streams)
                        if (stream.buffer && static_cast<const void*>(stream.buffer) == clothNative) {
                            bound.push_back(stream.offset);
                            EXPECT_EQ(stream.stride, 24u);
                            ++reads;
                        }
                    EXPECT_EQ(reads, 1u);
                    EXPECT_EQ(d.vertexCount, 16u);
                    // 16 vertices and the 18 triangles of the sheet's 9 squares.
                    EXPECT_EQ(d.primitiveCount, 18u);
                }
                for (size_t i = 0; i < instances.size(); ++i) {
                    frModelInstance& instance = *instances[i];
                    const uint32_t first = instance.cloth->states[0].firstVertex;
                    // The second instance follows the first's 16 vertices.
                    EXPECT_EQ(first, 16u * i);
                    // Byte offset of the frame's base plus the instance's first vertex, at 24
                    // bytes a vertex.
                    wanted.push_back((node.clothOffset + first) * 24u);

                    // The palette of the anchors' bone, as the cloth run composes it.
                    Matrix44 palette[2];
                    const frModelPaletteDriver driver{instance.boneMatrices, &instance.currentWorld,
                                                      frModelPaletteDriver::kWorldSpace};
                    // Palette of both bones in world space, as the cloth update composes it.
                    frModelPalette::Compose(palette, root.CurrentPose(), driver, 2);
                    const std::vector<frClothVertex> v = ReadClothRange(node, node.clothOffset + first, 16);
                    // Where particle k would sit if bone 1 carried it rigidly.
                    auto rigid = [&](uint32_t k) {  // particle k carried by the bone alone
                        return TransformPoint(Vector4(0.1f * float(k % 4), -0.1f * float(k / 4), 0.0f, 1.0f),
                                              palette[1]);
                    };
                    // Anchors must equal the rigidly carried bind positions.
                    for (uint32_t k = 0; k < 4; ++k) {
                        const Vector4 want = rigid(k);
                        EXPECT_NEAR(v[k].x, want.x, 1e-5f) << i << " " << k;
                        EXPECT_NEAR(v[k].y, want.y, 1e-5f) << i << " " << k;
                        EXPECT_NEAR(v[k].z, want.z, 1e-5f) << i << " " << k;
                    }
                    for (const frClothVertex& x : v)
                        ASSERT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z));
                    // Records instance 0's first anchor x on frame 1, to measure the clip's travel
                    // later.
                    if (i == 0 && f == 1) firstX = v[0].x;
                    if (f == kFrames) {
                        EXPECT_GT(v[0].x - firstX, 0.1f) << "the clip carried the anchors";
                        // The bone holds the sheet flat; the free rows hang below it.
                        for (uint32_t k = 4; k < 16; ++k) {
                            // Every rigid position shares one y, so the bone lays the sheet flat.
                            EXPECT_NEAR(rigid(k).y, v[0].y, 1e-3f) << k;
                            if (k >= 12) {
                                // The bottom row must hang more than 0.1 below the anchors.
                                EXPECT_LT(v[k].y, v[0].y - 0.1f) << i << " " << k;
                            }
                        }
                    }
                }
                // Draw order is not fixed, so the offsets are sorted before comparing.
                std::sort(bound.begin(), bound.end());
                EXPECT_EQ(bound, wanted);
                node.OnFrameEnd();
            }
            // The last frame took 32 vertices, 16 per instance.
            EXPECT_EQ(node.clothNextOffset, node.clothOffset + 32u);
            EXPECT_GT(node.clothOffset, 0u) << "the ring moved on";
        }
        layer->RemoveView(&view);
        passObject->Release();
    }
    frAnimBoneSet::ReleaseClip(clip);
}
