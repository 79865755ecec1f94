// The fragment render layer on the recording backend: what it makes and
// gives back, the shared pass states and pass-state sets, the frame's
// preparation and render steps, its job queue and the queued depth drawer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/job/fJobDescriptor.h"
#include "core/job/fJobQueue.h"
#include "core/job/fJobSystem.h"
#include "core/mem/fMemory.h"
#include "core/name/fNameTable.h"
#include "platform/gpu/record/RecordResources.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentDepthQueue.h"
#include "render/fragment/fFragmentHelperObject.h"
#include "render/fragment/fFragmentLayerClient.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"
#include "render/fragment/fFragmentUtilityEffect.h"
#include "render/fragment/fFragmentView.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/RenderLayerFixture.h"

namespace {

using render_test::RenderDeviceFixture;
namespace record = platform::gpu::record;
using Log = std::vector<std::string>;

// Culls by logging the view's name and the layer's flags at the time.
class LoggingClient : public fFragmentLayerClient {
public:
    void CullAndSubmit(fRenderView* view) override {
        auto* v = static_cast<fFragmentView*>(view);
        log->push_back("cull:" + std::string(v->name.CStr()) + (layer->preparing ? "+p" : "") +
                       (layer->rendered ? "+r" : ""));
    }
    Log* log = nullptr;
    fFragmentRenderLayer* layer = nullptr;
};

// A render node that logs its frame calls; its Prepare marks the views to
// activate, as scene nodes do while the pipeline updates.
class FrameNode : public rendertest::RecordingNode {
public:
    FrameNode(fRenderLayerBase* layer, Log* shared) : RecordingNode(layer), out(shared) {}
    void Prepare() override {
        out->push_back("prepare");
        for (fFragmentView* v : activate) v->active = 1;
    }
    void Finish() override { out->push_back("finish"); }
    void OnFrameBegin() override {
        out->push_back(std::string("frame-begin") + (depth && depth->quads.Count() == 0 ? "+depth" : ""));
    }
    void OnFrameEnd() override { out->push_back("frame-end"); }
    Log* out;
    std::vector<fFragmentView*> activate;
    const fFragmentDepthQueueEntry* depth = nullptr;  // drawn (emptied) before the frame begins
};

// A pipeline node of the target kind that logs its run and whether the
// effect pool's frame is open.
class RunNode : public fFragmentNode {
public:
    RunNode(fFragmentPipeline* p, Log* shared) : fFragmentNode(p), out(shared) {
        Init();
        SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    }
    void Execute() override {
        pipeline->BindNodeTargets(this, nullptr);
        const f3dxEffectPool* pool = pipeline->layer->pool;
        out->push_back(std::string("execute") + (pool && pool->GetUpdateDepth() == 1 ? "+pool" : ""));
    }
    Log* out;
};

class Helper : public fFragmentHelperObject {
public:
    using fFragmentHelperObject::fFragmentHelperObject;
    void BeginDraw(f3dDevice*) override {}
    void Draw(f3dDevice*) override {}
};

struct RecordingJob : fJobDescriptor {
    std::vector<uint32_t> ran;
    std::vector<uint32_t> threads;
    void Execute(void* parameters) override {
        ran.push_back(*static_cast<uint32_t*>(parameters));
        threads.push_back(fJobSystem::GetCurrentThreadMask());
    }
};

class FragmentLayer : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fJobSystem::Initialise());
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        m_effect = f3dxEffectFile::Load(m_pool, kFragmentUtilityEffect, kFragmentUtilityEffectSize, false, nullptr);
        ASSERT_NE(m_effect, nullptr);
    }
    void TearDown() override {
        m_helpers.clear();
        m_geometry.reset();
        m_layer.reset();
        if (m_effect) m_effect->Release();
        if (m_pool) m_pool->Release();
        fName::Shutdown();
        fJobSystem::Shutdown();
        RenderDeviceFixture::TearDown();
    }
    void MakeLayer(const char* archive = nullptr) {
        m_client.log = &m_log;
        m_layer = std::make_unique<fFragmentRenderLayer>(&m_client, m_device, m_pool, "effects", archive);
        m_client.layer = m_layer.get();
    }
    Helper* MakeHelper() {
        if (!m_geometry) m_geometry = std::make_unique<rendertest::DrawingNode>(m_layer.get());
        m_helpers.push_back(std::make_unique<Helper>(m_geometry.get(), nullptr, nullptr));
        return m_helpers.back().get();
    }
    static uint32_t NameCount(const char* text) {
        const fName n = fName::Find(text);
        return n.IsEmpty() ? 0 : fName::GetTable()->GetRefCount(n.Handle());
    }

    f3dxEffectPool* m_pool = nullptr;
    f3dxEffect* m_effect = nullptr;  // the utility effect: techniques "clear" and "copy"
    LoggingClient m_client;
    Log m_log;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    std::unique_ptr<rendertest::DrawingNode> m_geometry;
    std::vector<std::unique_ptr<Helper>> m_helpers;
};

// ---- Construction and destruction ------------------------------------------

TEST_F(FragmentLayer, ConstructionMakesItsPartsAndDestructionGivesEverythingBack) {
    const uint32_t effects = m_pool->GetEffectCount();
    const uint32_t formats = m_device->GetStreamFormats().GetCount();
    const uint32_t samplers = m_device->GetSamplerStateCount();
    const uint32_t bytes = m_device->GetAllocatedBytes();
    const uint32_t poolRefs = m_pool->GetRefCount();

    MakeLayer();
    fFragmentRenderLayer& l = *m_layer;
    EXPECT_EQ(l.nodeCapacity, 4u);
    EXPECT_EQ(l.groupCapacity, 5u);
    EXPECT_EQ(l.groupCount, 5u);
    EXPECT_EQ(l.client, &m_client);
    ASSERT_NE(l.screenQuad, nullptr);
    EXPECT_NE(l.screenQuad->GetEffect(), nullptr);
    ASSERT_EQ(l.pipelines.Count(), 1u);
    EXPECT_EQ(l.pipelines[0]->client, &m_client);
    EXPECT_FLOAT_EQ(l.depthBiasUnit, 0.1f);
    EXPECT_EQ(l.rendered, 1);
    EXPECT_EQ(l.preparing, 0);
    EXPECT_STREQ(l.name.Text(), "pRenderLayer");
    EXPECT_EQ(NameCount("pRenderLayer"), 1u);
    EXPECT_STREQ(l.directory.CStr(), "effects");
    EXPECT_EQ(l.pool, m_pool);

    ASSERT_NE(l.GetDepthQueue(), nullptr);
    const fFragmentDepthQueue& q = *l.GetDepthQueue();
    ASSERT_NE(q.GetEffect(), nullptr);
    EXPECT_NE(q.GetHandle(fFragmentDepthQueue::kWorldToClipMatrix), nullptr);
    EXPECT_NE(q.GetHandle(fFragmentDepthQueue::kTexelSize), nullptr);
    ASSERT_NE(q.GetSurface(), nullptr);
    EXPECT_EQ(q.GetSurface()->GetWidth(), 256u);
    EXPECT_EQ(q.GetSurface()->GetHeight(), 256u);
    EXPECT_EQ(q.GetSurface()->GetFormat(), uint32_t(f3dFormat_D24unS8u_In32));

    ASSERT_NE(l.GetJobQueue(), nullptr);
    EXPECT_EQ(l.GetJobQueue()->GetBufferSize(), 65536u);

    // Shared objects made by use go with the layer too.
    l.SetDefaultMaterialEffect(0, m_effect);
    fFragmentPassStateSet* set = l.GetPassStateSet(nullptr, nullptr, 0, 0);
    ASSERT_NE(set, nullptr);
    set->Release();
    EXPECT_EQ(l.passStateSets.Count(), 0u);
    EXPECT_EQ(l.passStates.Count(), 1u);  // the map keeps the state
    l.Prepare();
    l.Render();

    m_layer.reset();
    EXPECT_EQ(m_pool->GetEffectCount(), effects);
    EXPECT_EQ(m_device->GetStreamFormats().GetCount(), formats);
    EXPECT_EQ(m_device->GetSamplerStateCount(), samplers);
    EXPECT_EQ(m_device->GetAllocatedBytes(), bytes);
    EXPECT_EQ(m_pool->GetRefCount(), poolRefs);
    EXPECT_EQ(m_effect->GetRefCount(), 1u);
    EXPECT_EQ(NameCount("pRenderLayer"), 0u);
}

// ---- Pass states and pass-state sets ---------------------------------------

TEST_F(FragmentLayer, ItemsWithTheSameMaterialAndOptionsShareOnePassStateSet) {
    MakeLayer();
    m_layer->SetDefaultMaterialEffect(0, m_effect);
    Helper* a = MakeHelper();
    Helper* b = MakeHelper();
    ASSERT_NE(a->passStates, nullptr);
    EXPECT_EQ(a->passStates, b->passStates);
    EXPECT_EQ(a->passStates->refCount, 2u);
    EXPECT_EQ(a->GetLayer(), m_layer.get());

    auto* set = static_cast<fFragmentPassStateSet*>(a->passStates);
    EXPECT_EQ(set->layer, m_layer.get());
    EXPECT_STREQ(set->name.CStr(), "");  // the default effect has no name
    // Group 0 tries the empty name: the effect's first technique, in the
    // group's opaque pass. Group 1's names match none of its techniques.
    auto* main = static_cast<fFragmentPassState*>(set->entries[0]);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->effect, m_effect);
    EXPECT_EQ(main->drawEffect, m_effect);
    EXPECT_EQ(main->technique, 0u);
    EXPECT_EQ(main->pass, m_layer->groups[0]->passes[fFragmentPassGroupSet::kOpaquePass]);
    EXPECT_EQ(main->refCount, 2u);  // the map's and the set's
    for (uint32_t g = 1; g < 5; ++g) EXPECT_EQ(set->entries[g], nullptr) << g;

    // A set asked for with the flag is another one; the last reference
    // takes a set out of the map.
    fFragmentPassStateSet* other = m_layer->GetPassStateSet(nullptr, nullptr, kFragmentNoDefaultMaterial, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, set);
    EXPECT_EQ(m_layer->passStateSets.Count(), 2u);
    other->Release();
    m_helpers.clear();
    EXPECT_EQ(m_layer->passStateSets.Count(), 0u);
    EXPECT_EQ(main->refCount, 1u);
}

TEST_F(FragmentLayer, PassStatesTakeTheDefaultEffectUnlessTheFlagForbidsItAndShareByKey) {
    MakeLayer();
    // No effect anywhere: nothing.
    EXPECT_EQ(m_layer->GetPassState(0, nullptr, nullptr, nullptr, 0), nullptr);
    m_layer->SetDefaultMaterialEffect(0, m_effect);
    EXPECT_EQ(m_layer->GetPassState(0, nullptr, nullptr, nullptr, kFragmentNoDefaultMaterial), nullptr);

    fFragmentPassState* a = m_layer->GetPassState(0, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->effect, m_effect);
    fFragmentPassState* again = m_layer->GetPassState(0, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->refCount, 3u);

    // A technique list of its own chooses by name; no match, no state.
    const fString copy[2] = {fString("missing"), fString("copy")};
    const fFragmentTechniqueNames named{copy, 2};
    fFragmentPassState* b = m_layer->GetPassState(0, nullptr, &named, nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->technique, 1u);
    const fFragmentTechniqueNames none{copy, 1};
    EXPECT_EQ(m_layer->GetPassState(0, nullptr, &none, nullptr, 0), nullptr);
    // No such group.
    EXPECT_EQ(m_layer->GetPassState(5, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(m_layer->passStates.Count(), 2u);

    // States draw in their group's opaque pass; blended ones after it, as a
    // state of their own: in a main group's depth-sorted alpha pass, far to
    // near, elsewhere in the plain alpha pass.
    auto* group = static_cast<fFragmentPassGroup*>(m_layer->groups[0]);
    EXPECT_EQ(a->pass, group->passes[group->opaquePass]);
    fFragmentPassState* blended = m_layer->GetPassState(0, nullptr, nullptr, nullptr, kFragmentBlendedPass);
    ASSERT_NE(blended, nullptr);
    EXPECT_NE(blended, a);
    EXPECT_EQ(blended->pass, group->passes[group->sortedAlphaPass]);
    EXPECT_TRUE(blended->pass->depthSorted);
    EXPECT_GT(group->sortedAlphaPass, group->opaquePass);
    EXPECT_EQ(m_layer->passStates.Count(), 3u);
    blended->Release();
    auto* depthGroup = static_cast<fFragmentPassGroup*>(m_layer->groups[2]);
    fFragmentPassState* unsorted = m_layer->GetPassState(2, nullptr, nullptr, nullptr, kFragmentBlendedPass);
    if (unsorted) {
        EXPECT_EQ(unsorted->pass, depthGroup->passes[depthGroup->alphaPass]);
        unsorted->Release();
    }

    a->Release();
    again->Release();
    b->Release();
    // The null material maps resolve nothing: the default material draws.
    fFragmentPassStateSet* found = m_layer->FindMaterialPassStates("Unknown", nullptr, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->entries[0], a);
    found->Release();
}

TEST_F(FragmentLayer, OptionsAreBoundIntoAnInstanceOfTheEffectThatThePassStateDrawsWith) {
    MakeLayer();
    m_layer->SetDefaultMaterialEffect(0, m_effect);
    // An option block of one four-float value, "c_dotR" = (0, 0, 1, 0).
    const uint32_t size = kFragmentParamsHeaderSize + kFragmentParamEntrySize + 16;
    auto* block = static_cast<uint8_t*>(MemAlloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, size);
    const uint16_t at = kFragmentParamsHeaderSize + kFragmentParamEntrySize;
    const fFragmentParamEntry entry{fName::Intern("c_dotR").Handle(), kFragmentValueFloat4, at};
    std::memcpy(block + kFragmentParamsHeaderSize, &entry, sizeof entry);
    const float value[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    std::memcpy(block + at, value, 16);
    for (int t = 0; t < 8; ++t) block[t] = t == 0 ? 0 : 1;  // the entry is the first of type 1
    block[8] = 1;
    auto* options = new fFragmentMaterialParams(block, &m_pool->GetObjectTable());
    options->Init();
    const uint32_t effects = m_pool->GetEffectCount();

    fFragmentPassState* state = m_layer->GetPassState(0, nullptr, nullptr, options, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->blockB, options);
    EXPECT_EQ(options->GetRefCount(), 2u);
    ASSERT_NE(state->drawEffect, nullptr);
    EXPECT_NE(state->drawEffect, m_effect);
    EXPECT_EQ(m_pool->GetEffectCount(), effects + 1);
    const f3dxParameter* dotR = m_effect->FindParameter(nullptr, "c_dotR", false);
    ASSERT_NE(dotR, nullptr);
    const auto* drawn = reinterpret_cast<const float*>(state->drawEffect->GetWord(dotR->location));
    const auto* plain = reinterpret_cast<const float*>(m_effect->GetWord(dotR->location));
    EXPECT_FLOAT_EQ(drawn[0], 0.0f);
    EXPECT_FLOAT_EQ(drawn[2], 1.0f);
    EXPECT_FLOAT_EQ(plain[0], 1.0f);  // the effect itself keeps its values
    // Other options (none) give another state drawing with the effect itself.
    fFragmentPassState* bare = m_layer->GetPassState(0, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(bare, state);
    EXPECT_EQ(bare->drawEffect, m_effect);
    bare->Release();
    state->Release();

    m_layer.reset();  // the map's references go
    EXPECT_EQ(options->GetRefCount(), 1u);
    EXPECT_EQ(m_pool->GetEffectCount(), effects - 3);  // and the pipeline's, the queue's and the drawer's effects
    options->Release();
}

// ---- The frame -------------------------------------------------------------

TEST_F(FragmentLayer, PrepareCullsEachActiveViewOnceForItsOwnPipeline) {
    MakeLayer();
    fFragmentPipeline* first = m_layer->pipelines[0];
    auto* second = new fFragmentPipeline(m_layer.get());
    second->client = &m_client;
    ASSERT_TRUE(m_layer->pipelines.PushBack(second));

    f3dxCamera camera;
    fFragmentView one(first, &camera, "one"), two(second, &camera, "two"), idle(first, &camera, "idle");
    ASSERT_TRUE(m_layer->AddView(&two));
    ASSERT_TRUE(m_layer->AddView(&one));
    ASSERT_TRUE(m_layer->AddView(&idle));
    fRenderView plain(&camera);  // not a fragment view: never culled
    ASSERT_TRUE(m_layer->AddView(&plain));
    FrameNode node(m_layer.get(), &m_log);
    node.activate = {&one, &two};
    idle.active = 1;  // cleared by the preparation

    m_layer->Prepare();
    // The first pipeline's views first, then the second's; inside the
    // preparation, between the nodes' Prepare and Finish.
    EXPECT_EQ(m_log, (Log{"prepare", "cull:one+p", "cull:two+p", "finish"}));
    EXPECT_EQ(m_layer->preparing, 0);
    EXPECT_EQ(m_layer->rendered, 0);
    EXPECT_EQ(idle.active, 0);
    EXPECT_EQ(first->framePending, 0);
    EXPECT_EQ(second->framePending, 0);
    m_layer->RemoveView(&one);
    m_layer->RemoveView(&two);
    m_layer->RemoveView(&idle);
    m_layer->RemoveView(&plain);
}

TEST_F(FragmentLayer, RenderRunsTheDepthQueueTheFrameAndEveryPipelineThenResetsTheFrameTextures) {
#ifndef FE_EFFECT_ARCHIVE
    GTEST_SKIP() << "no effect archive";
#else
    MakeLayer(FE_EFFECT_ARCHIVE);
    ASSERT_NE(m_layer->globalEffect, nullptr);
    const f3dxParameter* envmap = m_layer->GetHandle(fFragmentGlobalConstants::kEnvmapTexture);
    ASSERT_NE(envmap, nullptr);
    auto slot = [&] {
        return m_device->GetObjectTable().GetOfKind(*m_layer->globalEffect->GetWord(envmap->location),
                                                    kf3dObjectTexture);
    };
    ASSERT_EQ(slot(), m_layer->defaultEnvironmentCube);

    FrameNode node(m_layer.get(), &m_log);
    fFragmentPipeline* pipe = m_layer->pipelines[0];
    RunNode run(pipe, &m_log);
    pipe->SetRoot(&run);
    // A queued depth entry: its clear is the first thing of the step.
    fFragmentDepthQueueEntry* entry = m_layer->GetDepthQueue()->GetEntry(1);
    ASSERT_NE(entry, nullptr);
    entry->vertices.PushBack({{0, 0, 1, 1}});
    entry->vertices.PushBack({{1, 0, 1, 1}});
    entry->vertices.PushBack({{0, 1, 1, 1}});
    for (uint16_t i : {0, 1, 2}) entry->indices.PushBack(i);
    entry->quads.PushBack({{1, 1, 1, 1}, 0, 3, 0, 3, nullptr});
    node.depth = entry;

    m_layer->Prepare();
    EXPECT_EQ(pipe->framePending, 0);
    m_layer->BindTexture(fFragmentGlobalConstants::kEnvmapTexture, m_layer->blackTexture);
    ASSERT_EQ(slot(), m_layer->blackTexture);
    m_log.clear();
    record::ClearCallLog();
    m_layer->Render();

    EXPECT_EQ(m_log, (Log{"frame-begin+depth", "execute+pool", "frame-end"}));
    EXPECT_EQ(record::CountCalls("Clear"), 1u);
    EXPECT_EQ(m_pool->GetUpdateDepth(), 0u);
    EXPECT_EQ(slot(), m_layer->defaultEnvironmentCube);
    EXPECT_EQ(pipe->framePending, 1);
    EXPECT_EQ(m_layer->rendered, 1);
    EXPECT_EQ(entry->quads.Count(), 0u);
    // A second frame runs the pipeline from its start again.
    m_log.clear();
    m_layer->Prepare();
    m_layer->Render();
    EXPECT_EQ(m_log, (Log{"prepare", "finish", "frame-begin+depth", "execute+pool", "frame-end"}));
#endif
}

// ---- The job queue ---------------------------------------------------------

TEST_F(FragmentLayer, JobsOnTheLayersQueueRunOnTheMainThreadAndDestructionRunsWhatIsLeft) {
    MakeLayer();
    RecordingJob job;
    fJobQueue* q = m_layer->GetJobQueue();
    ASSERT_NE(q, nullptr);
    auto add = [&](uint32_t value) {
        void* p = q->AllocJob(&job, 4, 0);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &value, 4);
        q->CommitJob();
    };
    add(7);
    const uint32_t ticket = q->Kick();
    EXPECT_TRUE(job.ran.empty());
    q->Wait(ticket, 0);
    EXPECT_TRUE(q->IsTicketComplete(ticket));
    EXPECT_EQ(job.ran, (std::vector<uint32_t>{7}));
    EXPECT_EQ(job.threads, (std::vector<uint32_t>{fJobSystem::GetCurrentThreadMask()}));

    add(8);
    q->Kick();
    m_layer.reset();
    EXPECT_EQ(job.ran, (std::vector<uint32_t>{7, 8}));
}

// ---- The depth queue -------------------------------------------------------

class DepthQueue : public FragmentLayer {
protected:
    // An entry with a triangle of plain geometry (vertices 0-2) and two
    // quad records over vertices 3-6 and 7-10.
    fFragmentDepthQueueEntry* Fill(fFragmentDepthQueue& queue, uint32_t key, f3dTexture* texture) {
        fFragmentDepthQueueEntry* e = queue.GetEntry(key);
        EXPECT_NE(e, nullptr);
        if (!e) return nullptr;
        e->camera.position = Vector4(0, 0, -5, 1);
        e->camera.farDistance = 100.0f;
        e->camera.nearDistance = 0.5f;
        e->farScale = 1.0f;
        for (uint32_t i = 0; i < 11; ++i) e->vertices.PushBack({{float(i), float(i % 2), 1.0f, 1.0f}});
        for (uint16_t i : {0, 1, 2}) e->indices.PushBack(i);
        e->plainIndexCount = 3;
        for (uint16_t base : {3, 7})
            for (uint16_t i : {0, 1, 2, 0, 2, 3}) e->indices.PushBack(uint16_t(base + i));
        if (texture) texture->AddRef();
        e->quads.PushBack({{0.25f, 0.5f, 0.75f, 1.0f}, 3, 4, 3, 6, texture});
        e->quads.PushBack({{1.0f, 0.0f, 0.0f, 1.0f}, 7, 4, 9, 6, nullptr});
        return e;
    }
};

TEST_F(DepthQueue, DrawsEachEntryIntoItsClearedSurfaceFromTheScaledCamera) {
    fFragmentDepthQueue queue(m_device, m_pool, 256);
    ASSERT_NE(queue.GetEffect(), nullptr);
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 4, 4, 1, 0);
    ASSERT_NE(texture, nullptr);
    fFragmentDepthQueueEntry* e = Fill(queue, 3, texture);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(texture->GetRefCount(), 2u);
    fFragmentDepthQueueEntry* idle = queue.GetEntry(1);  // no quad records: not drawn
    ASSERT_NE(idle, nullptr);
    idle->vertices.PushBack({{0, 0, 0, 1}});

    // The camera the drawer should use: the entry's, far distance doubled.
    f3dxCamera want;
    want.Assign(e->camera);
    want.farDistance = 200.0f;
    want.dirty = kCameraDirtyAll;
    want.UpdateViewProjection();

    const uint32_t recycled = m_device->GetRecycledSurfaceCount();
    record::ClearCallLog();
    record::ClearDrawLog();
    queue.Draw();

    EXPECT_EQ(record::CountCalls("Clear"), 1u);
    EXPECT_EQ(record::CountFailedCalls(), 0u);
    const auto& draws = record::GetDrawLog();
    ASSERT_EQ(draws.size(), 3u);
    // Plain geometry, then each record's index range.
    const struct { uint32_t minVertex, vertexCount, startIndex; } rows[] = {{0, 11, 0}, {3, 4, 3}, {7, 4, 9}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const record::DrawRecord& d = draws[i];
        EXPECT_TRUE(d.indexed);
        EXPECT_EQ(d.primitiveCount, i == 0 ? 1u : 2u);
        EXPECT_EQ(d.minVertex, rows[i].minVertex);
        EXPECT_EQ(d.vertexCount, rows[i].vertexCount);
        EXPECT_GE(d.startIndex, rows[i].startIndex);
        ASSERT_NE(d.state.targets->depth, nullptr);
        EXPECT_NE(d.state.targets->colour[0], m_device->GetBackBufferSurface()->GetNative());
        const float* texel = d.state.FloatConstant(record::kConstVertexF, 4);
        EXPECT_FLOAT_EQ(texel[0], 1.0f / 256.0f);
        EXPECT_FLOAT_EQ(texel[1], 1.0f / 256.0f);
        // c0-c3 hold the world-to-clip matrix a column a register.
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t r = 0; r < 4; ++r)
                EXPECT_FLOAT_EQ(d.state.FloatConstant(record::kConstVertexF, c)[r],
                                (&want.viewProjection.row[r].x)[c]) << c << "," << r;
    }
    // Plain geometry and quads draw with different shaders.
    EXPECT_NE(draws[0].state.shaders->vertexShader, draws[1].state.shaders->vertexShader);
    EXPECT_EQ(draws[1].state.shaders->vertexShader, draws[2].state.shaders->vertexShader);
    EXPECT_FLOAT_EQ(queue.GetDrawCamera().farDistance, 200.0f);

    // Emptied, textures released, and the surface's device object given back.
    EXPECT_EQ(e->vertices.Count(), 0u);
    EXPECT_EQ(e->indices.Count(), 0u);
    EXPECT_EQ(e->quads.Count(), 0u);
    EXPECT_EQ(idle->vertices.Count(), 1u);
    EXPECT_EQ(texture->GetRefCount(), 1u);
    EXPECT_EQ(queue.GetSurface()->GetNative(), nullptr);
    ASSERT_EQ(m_device->GetRecycledSurfaceCount(), recycled + 1);

    // The surface was cleared to depth 1.0 and stencil 0 (the recording
    // backend draws no pixels).
    auto* native = static_cast<record::RecordSurface*>(m_device->GetRecycledSurface(recycled));
    record::Image& image = native->GetImage();
    ASSERT_NE(image.GetBits(), nullptr);
    for (uint32_t y : {0u, 128u, 255u})
        for (uint32_t x : {0u, 100u, 255u}) {
            uint32_t word = 0;
            std::memcpy(&word, image.GetBits() + uint64_t(y) * image.GetPitch() + 4u * x, 4);
            EXPECT_EQ(word, 0xFFFFFF00u) << x << "," << y;
        }
    texture->Release();

    // A second Draw has nothing to draw and clears nothing.
    record::ClearCallLog();
    queue.Draw();
    EXPECT_EQ(record::CountCalls("Clear"), 0u);
}

}  // namespace
