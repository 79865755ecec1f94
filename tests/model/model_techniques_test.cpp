// The mesh node's own pass descriptors over a fragment layer's groups and
// the techniques a model instance's materials take from their own effects
// in each described group.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cont/RefPtrArray.h"
#include "core/name/fName.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/instance/frModelInstance.h"
#include "model/instance/frModelMaterial.h"
#include "model/node/frMeshDrawItem.h"
#include "model/node/frMeshNode.h"
#include "model/res/frModel.h"
#include "model/res/frModelRecords.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderTechnique.h"
#include "render/fragment/fRenderView.h"
#include "render/res/FragmentMaterial.h"
#include "model/support/SkeletonBuilder.h"
#include "render/support/SceneConstantsFixture.h"

namespace {

// An effect whose techniques have the given names; a group takes the
// first technique named in its list ("" for the first of all).
ew::Description Techniques(std::vector<const char*> names) {
    ew::Description d;
    d.params = {ew::Leaf("c_value", 3, 1, 1)};
    for (const char* n : names) d.techniques.push_back({n, {ew::W(18)}});
    return d;
}

// Names compare without case, as interned names do. "skin" has an effect in every group it is asked for; "caster" only in the
// shadow group (its suffixed name).
struct Maps : fFragmentMaterialMaps {
    FragmentMaterial* FindMaterial(const char* name) override {
        ++lookups;
        if (strcasecmp(name, "skin") == 0) return &skin;
        if (strcasecmp(name, "caster") == 0) return &caster;
        return nullptr;
    }
    FragmentMaterial skin{}, caster{};
    int lookups = 0;
};

class ModelTechniqueTest : public SceneConstantsFixture {
protected:
    void SetUp() override {
        SceneConstantsFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string archive = WriteArchive({{"GlobalInclude", Build(GlobalIncludeDescription())},
                                                  {"Skin", Build(Techniques({"main"}))},
                                                  {"SkinHPT", Build(Techniques({"x", "HPTP"}))},
                                                  {"SkinSW", Build(Techniques({"SW"}))},
                                                  {"CasterSW", Build(Techniques({"SWM", "SW"}))}});
        layer = std::make_unique<fFragmentRenderLayer>(&client, m_device, m_pool, m_home.c_str(), archive.c_str());
        FragmentMaterial::RegisterType(layer.get());
        maps.skin.effectName = fName::Intern("Skin").Handle();
        maps.caster.effectName = fName::Intern("Caster").Handle();
        fFragmentMaterialMaps::Install(&maps);
        frModel::Initialise(m_device);
        frModel::GetFormatCache()->FindOrCreate(nullptr, 0);
        node = std::make_unique<frMeshNode>(layer.get(), m_device, nullptr);
    }
    void TearDown() override {
        for (void* p : blocks) test::ArenaFree(p);
        node.reset();
        frModel::Shutdown();
        fFragmentMaterialMaps::Install(nullptr);
        for (FragmentMaterial* m : {&maps.skin, &maps.caster}) m->Unload();
        FragmentMaterial::UnregisterType();
        layer.reset();
        SceneConstantsFixture::TearDown();
    }
    template <class T>
    T* Alloc(uint32_t count) {
        void* p = test::ArenaAlloc(uint32_t(sizeof(T) * count));
        std::memset(p, 0, sizeof(T) * count);
        blocks.push_back(p);
        return static_cast<T*>(p);
    }
    // A model of n slots named from the list in turn, one render item
    // drawing one static mesh per slot.
    frModelData* Model(uint32_t n, const std::vector<const char*>& names) {
        auto* data = Alloc<frModelData>(1);
        auto* slots = Alloc<frModelMaterialSlot>(n);
        auto* meshes = Alloc<frModelMesh>(n);
        auto* draws = Alloc<frModelDrawEntry>(n);
        auto* item = Alloc<frModelRenderItem>(1);
        for (uint32_t k = 0; k < n; ++k) {
            slots[k].name = fName::Intern(names[k % names.size()]).Handle();
            draws[k] = {uint16_t(k), uint16_t(k)};
        }
        item->part = frModelRenderItem::kPartLoaded;
        item->endDraw = item->firstClothDraw = item->endClothDraw = uint16_t(n);
        data->slotCount = data->drawCount = data->meshCount = uint16_t(n);
        data->itemCount = 1;
        data->slots = Ptr32<frModelMaterialSlot>::Make(slots);
        data->meshes = Ptr32<frModelMesh>::Make(meshes);
        data->draws = Ptr32<frModelDrawEntry>::Make(draws);
        data->items = Ptr32<frModelRenderItem>::Make(item);
        return data;
    }
    fRenderPassGroup* Group(uint32_t g) { return layer->groups[g]; }
    const fRenderPassDescriptor* Descriptor(uint32_t g) { return node->GetGroupBinding(Group(g))->descriptor; }
    // The number of the pass a material's state draws in, in group g.
    uint32_t StatePassNumber(const frModelMaterial* m, uint32_t g) {
        return static_cast<fFragmentPassState*>(m->passStates->entries[g])->pass->number;
    }

    fFragmentLayerClient client;
    std::unique_ptr<fFragmentRenderLayer> layer;
    std::unique_ptr<frMeshNode> node;
    Maps maps;
    std::vector<void*> blocks;
};

TEST_F(ModelTechniqueTest, EachGroupGetsTheNodesOwnDescriptor) {
    EXPECT_EQ(node->DescribeLayerGroups(), 5u);
    for (uint32_t g = 0; g < 5; ++g) {
        const fRenderPassDescriptor* d = Descriptor(g);
        ASSERT_NE(d, nullptr) << g;
        EXPECT_EQ(d->passIndex, g);
        EXPECT_EQ(d->sortLayers, 22u);
        EXPECT_EQ(d->passObjects, 256u);
        EXPECT_EQ(d->techniques, 16u);
        // The main groups' two depth-sorted passes are numbered first and
        // handed out as commands.
        EXPECT_EQ(d->nodeLayer, g < 2 ? 2u : 0u) << g;
        EXPECT_EQ(node->PassEffect(g, 21)->sortLayer, 21);
        EXPECT_EQ(node->PassTechnique(g, 21, 15)->number, 15u);
        EXPECT_EQ(node->PassTechnique(g, 22, 0), nullptr);
        EXPECT_EQ(node->PassTechnique(g, 0, 16), nullptr);
    }
    EXPECT_EQ(node->DescribeLayerGroups(), 5u) << "again: the same tables";
    EXPECT_EQ(node->PassEffect(9, 0), nullptr);
}

// Seventy slots over three described passes bind in one look-up per slot;
// a material without its own effect in a group has no technique there.
TEST_F(ModelTechniqueTest, SeventySlotsTakeTheirTechniquesForThreePasses) {
    node->DescribeLayerGroups();
    ASSERT_TRUE(node->SetPassDescriptor(Group(2), nullptr));
    ASSERT_TRUE(node->SetPassDescriptor(Group(4), nullptr));
    frModelData* model = Model(70, {"skin", "caster", "nothing"});
    frModelInstance instance(node.get(), nullptr, model, nullptr, 0, {});
    EXPECT_EQ(maps.lookups, 70);
    ASSERT_NE(instance.materials, nullptr);
    for (uint32_t k = 0; k < 70; ++k) {
        auto* m = static_cast<frModelMaterial*>(instance.materials->items[k]);
        if (k % 3 == 2) {
            EXPECT_EQ(m, nullptr) << k;
            continue;
        }
        ASSERT_NE(m, nullptr) << k;
        const bool skin = k % 3 == 0;
        for (uint32_t p : {0u, 1u, 3u}) {
            const fRenderTechnique* t = m->techniques[p];
            if (!skin && p != 3) {
                EXPECT_EQ(t, nullptr) << k << " pass " << p;
                continue;
            }
            ASSERT_NE(t, nullptr) << k << " pass " << p;
            // The technique number is the index of the technique the group's names chose.
            const uint32_t number = p == 1 || (p == 3 && !skin) ? 1 : 0;
            EXPECT_EQ(t, node->PassTechnique(p, StatePassNumber(m, p), number)) << k << " pass " << p;
        }
        EXPECT_EQ(m->techniques[2], nullptr);
        EXPECT_EQ(m->techniques[4], nullptr);
    }
    // The opaque pass (index 4) comes after the main groups' two sorted passes.
    auto* skin = static_cast<frModelMaterial*>(instance.materials->items[0]);
    EXPECT_EQ(skin->techniques[0]->effect->sortLayer, 6);
    EXPECT_EQ(skin->techniques[3]->effect->sortLayer, 4);
}

// A mesh whose material has no effect for the main group makes no batch
// there and one in the shadow group.
TEST_F(ModelTechniqueTest, ABatchOnlyWhereTheMaterialHasAnEffect) {
    node->DescribeLayerGroups();
    frModelData* model = Model(2, {"skin", "caster"});
    frModelInstance instance(node.get(), nullptr, model, nullptr, 0, {});
    fRenderMaterial* objects[2] = {new fRenderMaterial(Group(0)), new fRenderMaterial(Group(3))};
    for (fRenderMaterial* o : objects) {
        o->sortIndex = 0;
        instance.SetPassReference(o->group->index, o);
    }
    fRenderView view(nullptr);
    layer->AddView(&view);
    node->CreateLayerBinding(&view);
    node->Prepare();
    ASSERT_TRUE(node->SubmitInstance(&view, &instance, 0, ~0u));
    auto slots = [&](uint32_t g) {
        std::vector<uint32_t> out;
        node->BuildPassBatches(&view, Group(g));
        for (frMeshDrawItem* b = node->sortedBatches; b; b = b->Next()) out.push_back(b->slot);
        return out;
    };
    EXPECT_EQ(slots(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(slots(3), (std::vector<uint32_t>{0, 1}));
    node->FlushFrame();
    layer->RemoveView(&view);
    for (fRenderMaterial* o : objects) o->Release();
}

}  // namespace
