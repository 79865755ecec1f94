// Recording model and animation systems for scenery instances: models
// added by name with their bounds and bone counts, instances that count
// their transforms, queues and material bindings, and animation roots whose
// leaves play in the cells the table hands over. Counters of live instances,
// clip references and roots let a test see that everything was released.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lualib/world/SceneryInstances.h"
#include "lualib/world/VolumeBodies.h"
#include "lualib/world/WaterBodies.h"

namespace scenerytest {

// Fake scenery model and animation systems that hand test-owned objects to the code under test as
// opaque handles, converted both ways by `As`, and record each call it makes. FakeModels finds
// models added through `Add`, creates FakeInstance objects that count transforms, queues and
// material bindings, and frees them in `DeleteInstance`. FakeAnims creates a new FakeClip on each
// acquire and FakeRoot objects that own their FakeLeaf objects. Each leaf also remembers the
// caller's cell so that clearing or removing animations can null it. The live counters rise on
// create and fall on delete or release, so a test expects zero after teardown.
struct FakeModel {
    std::string name;
    Vector4 centre;
    float radius;
    uint32_t bones;
};
struct FakeInstance {
    FakeModel* model;
    SceneryAnimRoot* root;
    // Number of override entries passed to `CreateInstance`, kept so a test can check what the
    // instance was built with.
    uint32_t overridesAtCreation;
    Matrix44 transform;
    int transforms = 0;
    int queued = 0;
    int binds = 0;
    // Entry count of the most recent map passed to `BindMaterials`; each bind overwrites it while
    // `binds` keeps the total.
    uint32_t boundEntries = 0;
};
struct FakeClip {
    std::string name;
    bool loaded;
};
struct FakeLeaf {
    std::string clip;
    float time;
    // Cell that currently points at this leaf, or null once `ClearCell` or `RemoveAllAnimations`
    // has detached it.
    SceneryAnimLeaf** cell = nullptr;
    float rate = 1.0f;
    float weight = 1.0f;
    // Stays true until `ClearLeafFade` is called on the leaf.
    bool fading = true;
};
struct FakeRoot {
    // Returned unchanged by `GetRootFlags`; a test sets it directly.
    uint32_t flags = 0;
    std::vector<std::unique_ptr<FakeLeaf>> leaves;
    int advances = 0;
    // Sum of every `dt` given to `SourceAdvance`: calls with 0.5 and 0.25 leave `advances` at 2
    // and `advanced` at 0.75.
    float advanced = 0.0f;
};

template <class T, class U>
T* As(U* p) {
    return reinterpret_cast<T*>(p);
}

class FakeModels : public SceneryModelSystem {
public:
    std::vector<std::unique_ptr<FakeModel>> models;
    // Optional; when null, `DeleteInstance` records nothing.
    std::vector<std::string>* log = nullptr;
    int liveInstances = 0;

    FakeModel* Add(const char* name, Vector4 centre, float radius, uint32_t bones) {
        models.push_back(std::make_unique<FakeModel>(FakeModel{name, centre, radius, bones}));
        return models.back().get();
    }
    SceneryModel* FindLoadedModel(fResScope*, const char* name) override {
        for (auto& m : models)
            if (m->name == name) return As<SceneryModel>(m.get());
        return nullptr;
    }
    void GetBounds(SceneryModel* m, Vector4* centre, float* radius) override {
        *centre = As<FakeModel>(m)->centre;
        *radius = As<FakeModel>(m)->radius;
    }
    const frSkeletonData* GetSkeleton(SceneryModel* m) override {
        // Gives the model's own address as a non-null skeleton marker when it has bones, so "rock"
        // (0 bones) gets null and "tree" gets a skeleton.
        return As<FakeModel>(m)->bones ? As<const frSkeletonData>(m) : nullptr;
    }
    uint32_t BoneCount(SceneryModel* m) override { return As<FakeModel>(m)->bones; }
    SceneryModelInstance* CreateInstance(fResScope*, SceneryModel* m, SceneryAnimRoot* root,
                                         const StringTreeMap& overrides) override {
        ++liveInstances;
        // The instance belongs to the caller until `DeleteInstance` frees it and lowers
        // `liveInstances`.
        return As<SceneryModelInstance>(new FakeInstance{As<FakeModel>(m), root, overrides.Count(), Matrix44()});
    }
    void SetTransform(SceneryModelInstance* i, const Matrix44& m) override {
        As<FakeInstance>(i)->transform = m;
        ++As<FakeInstance>(i)->transforms;
    }
    void BindMaterials(SceneryModelInstance* i, fResScope*, const StringTreeMap& map) override {
        ++As<FakeInstance>(i)->binds;
        As<FakeInstance>(i)->boundEntries = map.Count();
    }
    void QueueForView(SceneryModelInstance* i, fRenderView*, uint32_t meshSet, uint32_t key) override {
        // Only mesh set 0 and the all-ones key are accepted; any other value fails the running
        // test.
        EXPECT_EQ(meshSet, 0u);
        EXPECT_EQ(key, 0xFFFFFFFFu);
        ++As<FakeInstance>(i)->queued;
    }
    void DeleteInstance(SceneryModelInstance* i) override {
        // The water and volume tables go before the scenery.
        if (log)
            log->push_back(std::string("delete instance") + (WaterBodies::GetCurrent() ? " water" : "") +
                           (VolumeBodies::GetCurrent() ? " volume" : ""));
        --liveInstances;
        delete As<FakeInstance>(i);
    }
};

class FakeAnims : public SceneryAnimSystem {
public:
    std::vector<std::string> loaded;
    std::vector<std::string> log;
    int liveClips = 0;
    int liveRoots = 0;
    int flushes = 0;

    void Note(const std::string& s) { log.push_back(s); }
    SceneryAnimClip* AcquireClip(fResScope*, const char* name) override {
        ++liveClips;
        bool isLoaded = false;
        for (auto& n : loaded) isLoaded |= n == name;
        // Each call allocates a fresh clip even for a repeated name, so every acquire needs its
        // own release.
        return As<SceneryAnimClip>(new FakeClip{name, isLoaded});
    }
    bool IsLoaded(SceneryAnimClip* c) override { return As<FakeClip>(c)->loaded; }
    void ReleaseClip(SceneryAnimClip* c) override {
        --liveClips;
        delete As<FakeClip>(c);
    }
    SceneryAnimRoot* CreateRoot(const frSkeletonData*) override {
        ++liveRoots;
        Note("create root");
        return As<SceneryAnimRoot>(new FakeRoot);
    }
    void DeleteRoot(SceneryAnimRoot* r) override {
        Note("delete root");
        --liveRoots;
        delete As<FakeRoot>(r);
    }
    void AddAnimation(SceneryAnimRoot* r, SceneryAnimLeaf** cell, SceneryAnimClip* c, float start) override {
        Note("add " + As<FakeClip>(c)->name + " " + std::to_string(start));
        // Unlisted fields keep their defaults of rate 1, weight 1 and fading.
        auto leaf = std::make_unique<FakeLeaf>(FakeLeaf{As<FakeClip>(c)->name, start, cell});
        *cell = As<SceneryAnimLeaf>(leaf.get());
        // The root owns the leaf; the cell only borrows it.
        As<FakeRoot>(r)->leaves.push_back(std::move(leaf));
    }
    void ClearCell(SceneryAnimLeaf** cell) override {
        if (*cell) {
            Note("clear " + As<FakeLeaf>(*cell)->clip);
            // The leaf stays in its root's list; only the link back to the cell is dropped.
            As<FakeLeaf>(*cell)->cell = nullptr;
        }
        *cell = nullptr;
    }
    float GetLeafTime(SceneryAnimLeaf* l) override { return As<FakeLeaf>(l)->time; }
    void SetLeafRate(SceneryAnimLeaf* l, float r) override { As<FakeLeaf>(l)->rate = r; }
    void SetLeafWeight(SceneryAnimLeaf* l, float w) override { As<FakeLeaf>(l)->weight = w; }
    void ClearLeafFade(SceneryAnimLeaf* l) override { As<FakeLeaf>(l)->fading = false; }
    void InvalidateCaches(SceneryAnimRoot*) override { Note("invalidate"); }
    void RemoveAllAnimations(SceneryAnimRoot* r) override {
        Note("remove all");
        for (auto& l : As<FakeRoot>(r)->leaves)
            if (l->cell) *l->cell = nullptr;
        As<FakeRoot>(r)->leaves.clear();
    }
    void ResetBlendTree(SceneryAnimRoot*, int32_t flag) override { Note("reset " + std::to_string(flag)); }
    uint32_t GetRootFlags(SceneryAnimRoot* r) override { return As<FakeRoot>(r)->flags; }
    void SourceAdvance(SceneryAnimRoot* r, float dt) override {
        ++As<FakeRoot>(r)->advances;
        As<FakeRoot>(r)->advanced += dt;
    }
    void RequestAnimate(SceneryAnimRoot*) override { Note("animate"); }
    void RequestFullPose(SceneryAnimRoot*, uint32_t bones) override { Note("pose " + std::to_string(bones)); }
    void FlushDeferredFrees() override { ++flushes; }
};

}  // namespace scenerytest
