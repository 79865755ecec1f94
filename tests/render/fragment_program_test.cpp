// The fragment pipeline's command program: what each node's program holds,
// and what running it does to the targets and the device.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/support/FragmentPipelineFixture.h"

namespace {

using render_test::LoggingHook;
using render_test::LoggingNode;
using Ops = std::vector<uint32_t>;

// Adds surface readback and a compile step to the shared pipeline fixture, whose m_pipe, m_device,
// m_nodes and m_log every test below drives directly.
class FragmentProgram : public render_test::FragmentPipelineFixture {
protected:
    // The pixel at (x, y) of a surface, 0xAARRGGBB.
    uint32_t PixelAt(f3dSurface* s, uint32_t x, uint32_t y) {
        platform::gpu::LockedRect r;
        // A null surface or a failed lock yields 0xDEADBEEF, so a pixel check then fails on the
        // value instead of crashing.
        if (!s || !s->Lock(&r, true)) return 0xDEADBEEF;
        uint32_t p;
        // Row y starts y * pitch bytes in, and each pixel takes 4 bytes; at (5, 5) with a pitch of
        // 256 that is 1280 + 20 = 1300. memcpy avoids an unaligned 32-bit read.
        std::memcpy(&p, static_cast<const uint8_t*>(r.bits) + y * r.pitch + 4 * x, 4);
        s->Unlock();
        return p;
    }
    uint32_t TexelAt(f3dTexture* t, uint32_t level, uint32_t x, uint32_t y) {
        // Reads face 0 of the given level; a null texture or level falls through to PixelAt's
        // sentinel.
        f3dSurface* s = t ? t->GetSurface(0, level) : nullptr;
        const uint32_t p = PixelAt(s, x, y);
        // The fetched surface is released once read, and only if one was fetched.
        if (s) s->Release();
        return p;
    }
    // The ASSERT only returns from this helper, so a caller keeps running after a failed compile
    // and its own checks then fail.
    void Compile(fFragmentNode* root) {
        m_pipe->SetRoot(root);
        m_pipe->Update();
        ASSERT_FALSE(Failed());
    }
};

TEST_F(FragmentProgram, TheEffectAndItsParameters) {
    ASSERT_NE(m_pipe->effect, nullptr);
    // kHandleNames names each slot, so a missing parameter is reported by name.
    for (uint32_t i = 0; i < fFragmentPipeline::kHandleCount; ++i)
        EXPECT_NE(m_pipe->handles[i], nullptr) << fFragmentPipeline::kHandleNames[i];
    const f3dxEffectDefinition* d = m_pipe->effect->GetDefinition();
    EXPECT_EQ(d->FindTechnique("mipAverage"), int(fFragmentPipeline::kTechniqueBoxAverage));
    EXPECT_EQ(d->FindTechnique("mipMaximum"), int(fFragmentPipeline::kTechniqueMaximum));
}

// Each row builds a small graph and names the program of one node.
TEST_F(FragmentProgram, NodePrograms) {
    // build makes the graph and returns the node whose program is checked; the compiled root is
    // whichever node it created last.
    struct Row {
        const char* what;
        std::function<fFragmentNode*()> build;  // answers the node whose program is checked
        Ops ops;
    };
    const Row rows[] = {
        {"first node, no depth", [this]() { return Node("a"); }, {13, 0, 6, 3, 1, 8, 19, 19}},
        {"first node, own depth",
         [this]() {
             LoggingNode* a = Node("a");
             a->createsDepth = 1;
             return a;
         },
         {13, 0, 5, 2, 3, 1, 8, 19, 19}},
        {"first node, no colour",
         [this]() {
             LoggingNode* a = Node("a");
             a->createsColour = 0;
             return a;
         },
         {13, 0, 6, 4, 8, 19, 19}},
        {"a rectangle",
         [this]() {
             LoggingNode* a = Node("a");
             a->hasRectangle = 1;
             return a;
         },
         {13, 0, 6, 3, 1, 7, 19, 19}},
        {"second node on the same targets",
         [this]() {
             LoggingNode* a = Node("a");
             LoggingNode* b = Node("b");
             a->createsDepth = 1;
             m_pipe->Link(a, 0, b, 0);
             m_pipe->Link(a, 1, b, 1);
             return b;
         },
         {13, 0, 8, 19, 19}},
        {"sampled and handed on to a sampled node: resolve",
         [this]() {
             LoggingNode* a = Node("a");
             LoggingNode* b = Node("b");
             LoggingNode* c = Node("c");
             c->inputs.Resize(4);
             m_pipe->Link(a, 1, b, 1);
             m_pipe->Link(a, 1, c, 2);
             m_pipe->Link(b, 1, c, 3);
             return a;
         },
         {13, 0, 6, 3, 1, 8, 19, 14, 19}},
        {"build mips",
         [this]() {
             LoggingNode* a = Node("a");
             LoggingNode* b = Node("b");
             b->inputs.Resize(3);
             a->buildMips = 1;
             m_pipe->Link(a, 1, b, 2);
             return a;
         },
         {13, 0, 6, 3, 1, 8, 19, 18, 19}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clearing destroys the previous row's nodes, so each row starts from an empty graph.
        m_nodes.clear();
        fFragmentNode* node = row.build();
        // The root is the last node made, not the returned one: in the resolve row c is compiled
        // and a is checked.
        Compile(m_nodes.back().get());
        EXPECT_EQ(OpsOf(node), row.ops);
    }
}

// A node that made its depth surface binds and acquires it even when the
// node before it left the same surface bound.
TEST_F(FragmentProgram, OwnDepthAlwaysBindsAndAcquires) {
    LoggingNode* a = Node("a");
    LoggingNode* b = Node("b");
    // The test makes the depth surface itself instead of letting a compile create it.
    f3dSurface* depth = m_device->CreateSurface(87, 0, 64, 32, 0x11);
    ASSERT_NE(depth, nullptr);
    a->depthSurface = depth;
    // A second reference, so that each of the two nodes' pointers holds one.
    depth->AddRef();
    b->depthSurface = depth;
    fFragmentCompileRecord ra, rb;
    // Only b is recorded as having created its depth; a's record keeps the defaults.
    rb.createdDepth = 1;
    a->record = &ra;
    b->record = &rb;
    // The schedule is filled by hand and BuildProgram runs without Update, so the records set
    // above are the only compile state the program sees.
    m_pipe->schedule.PushBack(a);
    m_pipe->schedule.PushBack(b);
    m_pipe->BuildProgram();
    EXPECT_EQ(OpsOf(a), (Ops{13, 0, 5, 4, 8, 19, 19}));
    EXPECT_EQ(OpsOf(b), (Ops{13, 0, 5, 2, 8, 19, 19}));
    // The records live on this test's stack; clearing the pointers keeps the nodes from holding
    // them once the test returns.
    a->record = b->record = nullptr;
}

TEST_F(FragmentProgram, TargetsHoldDeviceObjectsOnlyWhileAcquired) {
    LoggingNode* a = Node("a");
    a->createsDepth = 1;
    Compile(a);
    ASSERT_NE(a->colourSurface, nullptr);
    ASSERT_NE(a->depthSurface, nullptr);
    EXPECT_FALSE(a->colourSurface->HasNative());
    EXPECT_FALSE(a->depthSurface->HasNative());
    // Step through (13, 0, 5, 2, ...): the run command runs the rest.
    m_pipe->cursor = 2;
    m_pipe->RunNextOp();  // 5: bind depth
    EXPECT_EQ(m_pipe->boundDepth, a->depthSurface);
    EXPECT_FALSE(a->depthSurface->HasNative());
    m_pipe->RunNextOp();  // 2: acquire depth
    EXPECT_TRUE(a->depthSurface->HasNative());
    m_pipe->RunNextOp();  // 3
    m_pipe->RunNextOp();  // 1
    EXPECT_TRUE(a->colourSurface->HasNative());
    EXPECT_EQ(m_pipe->boundColour, a->colourSurface);
    m_pipe->RunNextOp();  // 8: the bound colour's size, recorded only
    EXPECT_EQ(m_pipe->viewport.width, 64);
    EXPECT_EQ(m_pipe->viewport.height, 32);

    // Release commands are appended after the compiled program and run on their own.
    const uint32_t end = m_pipe->program.Count();
    m_pipe->program.PushBack({kFragmentOpReleaseColour, a});
    m_pipe->program.PushBack({kFragmentOpReleaseDepth, a});
    m_pipe->cursor = end;
    m_pipe->RunNextOp();
    m_pipe->RunNextOp();
    EXPECT_FALSE(a->colourSurface->HasNative());
    EXPECT_FALSE(a->depthSurface->HasNative());
    EXPECT_EQ(m_pipe->boundColour, nullptr);
    EXPECT_EQ(m_device->GetRenderTarget(0), nullptr);
    EXPECT_EQ(m_device->GetDepthStencil(), nullptr);
    // Running past the end leaves the cursor where it was, at end + 2.
    m_pipe->RunNextOp();  // past the end: nothing
    EXPECT_EQ(m_pipe->cursor, end + 2);
}

// Releasing the colour of a node that draws into the back buffer leaves
// the back buffer its device surface.
TEST_F(FragmentProgram, ReleasingTheOutputSurfaceKeepsTheBackBuffer) {
    f3dSurface* back = m_device->GetBackBufferSurface();
    m_pipe->SetOutputSurface(back);
    LoggingNode* a = Node("a");
    Compile(a);
    ASSERT_EQ(a->colourSurface, back);
    m_pipe->program.PushBack({kFragmentOpReleaseColour, a});
    m_pipe->RunToMarker();
    m_pipe->RunNextOp();
    EXPECT_TRUE(back->HasNative());
    // The output surface is pipeline state, so it is cleared before the fixture is torn down.
    m_pipe->SetOutputSurface(nullptr);
}

TEST_F(FragmentProgram, HooksSurroundExecuteAndEveryNodeRuns) {
    LoggingHook hook(&m_log);
    LoggingNode* a = Node("a");
    LoggingNode* b = Node("b");
    LoggingNode* c = Node("c");
    a->runHooks.PushBack(&hook);
    // b has no hooks, so only a and c are wrapped in before and after entries, and b's entry
    // stands alone between them.
    b->bind = false;  // a node that does not bind keeps the program in step
    c->runHooks.PushBack(&hook);
    m_pipe->AddChild(c, a);
    m_pipe->AddChild(c, b);
    Compile(c);
    m_log.clear();
    m_pipe->RunToMarker();
    EXPECT_EQ(m_log, (render_test::EventLog{"before:a", "a", "clear:a", "after:a", "b", "before:c", "c", "clear:c",
                                            "after:c"}));
    EXPECT_EQ(m_pipe->cursor, m_pipe->program.Count());
    // The pipeline still reports executing after RunToMarker returns.
    EXPECT_TRUE(m_pipe->executing);
    EXPECT_EQ(c->boundColour, c->colourSurface);
}

// The command hook (a frame's profile per node) sees every command of the
// program once, with its node, nested runs included; unset, it sees none.
TEST_F(FragmentProgram, TheCommandHookSeesEveryCommandOnce) {
    LoggingNode* a = Node("a");
    LoggingNode* b = Node("b");
    LoggingNode* c = Node("c");
    b->bind = false;
    m_pipe->AddChild(c, a);
    m_pipe->AddChild(c, b);
    Compile(c);
    std::map<const fFragmentNode*, uint32_t> seen, expected;
    // The expected count per node is how many program entries name that node.
    for (uint32_t i = 0; i < m_pipe->program.Count(); ++i) ++expected[m_pipe->program.Data()[i].node];
    // The hook is set through the class, not on m_pipe, so it is cleared at once after the run.
    fFragmentPipeline::SetOpHook([](void* user, const fFragmentNode* node) { ++(*static_cast<decltype(seen)*>(user))[node]; },
                                 &seen);
    m_pipe->RunToMarker();
    fFragmentPipeline::SetOpHook(nullptr, nullptr);
    EXPECT_EQ(m_pipe->cursor, m_pipe->program.Count());
    EXPECT_EQ(seen, expected);
    seen.clear();
    // Rewinding to 0 runs the same program again, now with no hook set.
    m_pipe->cursor = 0;
    m_pipe->RunToMarker();
    EXPECT_TRUE(seen.empty());
}

// The clear keeps only the bits of what is bound.
TEST_F(FragmentProgram, ClearsMaskedByWhatIsBound) {
    // colour and depth choose which targets the node creates; flags are its clear bits, and clears
    // is how many device Clear calls the run should make.
    const struct {
        bool colour, depth;
        uint32_t flags;
        uint32_t clears;
    } rows[] = {
        {true, false, 0x31, 1}, {false, true, 0x0F, 0}, {false, true, 0x31, 1},
        {false, false, 0x3F, 0}, {true, true, 0x00, 0},  {true, true, 0x3F, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.colour << row.depth << " " << row.flags);
        m_nodes.clear();
        LoggingNode* a = Node("a");
        a->createsColour = row.colour;
        a->createsDepth = row.depth;
        a->clearFlags = row.flags;
        a->clearColour = f3dColour{0xFF204060u};
        Compile(a);
        render_test::record::ClearCallLog();
        m_pipe->RunToMarker();
        EXPECT_EQ(render_test::record::CountCalls("Clear"), row.clears);
        EXPECT_EQ(render_test::record::CountFailedCalls("Clear"), 0u);
        // The pixel is read only where a colour target exists and one of the low four colour bits
        // was set.
        if (row.colour && (row.flags & 0xF)) {
            EXPECT_EQ(PixelAt(a->colourSurface, 5, 5), 0xFF204060u);
        }
    }
}

TEST_F(FragmentProgram, ARectangleClearStaysInItsRectangle) {
    LoggingNode* a = Node("a");
    a->clearFlags = 0xF;
    a->clearColour = f3dColour{0xFF0000FFu};
    Compile(a);
    // The first run fills the whole surface with the first colour.
    m_pipe->RunToMarker();
    a->clearRectangles = 1;
    a->clearColour = f3dColour{0xFFFF0000u};
    const int32_t rect[4] = {0, 0, 8, 8};
    std::memcpy(a->clearRectangle, rect, sizeof rect);
    // The rectangle is set on the node and the program rerun from 0 without recompiling, so the
    // clear reads it at run time.
    m_pipe->cursor = 0;
    m_pipe->RunToMarker();
    // (2, 2) lies inside the 8 by 8 rectangle and takes the second colour; (20, 20) keeps the
    // first.
    EXPECT_EQ(PixelAt(a->colourSurface, 2, 2), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(a->colourSurface, 20, 20), 0xFF0000FFu);
    // The rectangle clear leaves scissoring off afterwards.
    EXPECT_FALSE(m_device->GetScissorEnable());
}

// Opcode 14 resolves into the copy texture when there is one, else into
// the resolve surface.
TEST_F(FragmentProgram, ResolveIntoTheCopyTextureElseTheResolveSurface) {
    {
        // a is both sampled by c and handed on to b, which gives it a copy texture.
        LoggingNode* a = Node("a");
        LoggingNode* b = Node("b");
        LoggingNode* c = Node("c");
        c->inputs.Resize(4);
        m_pipe->Link(a, 1, b, 1);
        m_pipe->Link(a, 1, c, 2);
        m_pipe->Link(b, 1, c, 3);
        a->clearFlags = 0xF;
        a->clearColour = f3dColour{0xFF112233u};
        Compile(c);
        ASSERT_NE(a->copyTexture, nullptr);
        m_pipe->RunToMarker();
        // The cleared colour reaches the copy texture through the resolve command.
        EXPECT_EQ(TexelAt(a->copyTexture, 0, 3, 3), 0xFF112233u);
        EXPECT_EQ(fFragmentNode::GetInputTexture(c, 2), a->copyTexture);
    }
    // The block has ended, so no pointer to the destroyed nodes remains.
    m_nodes.clear();
    // Here b is multisampled and c single-sampled, with no sampler, so b resolves into the surface
    // c draws into and has no copy texture.
    LoggingNode* a = Node("a", 64, 32, 4);
    LoggingNode* b = Node("b", 64, 32, 4);
    LoggingNode* c = Node("c", 64, 32, 0);
    m_pipe->Link(a, 1, b, 1);
    m_pipe->Link(b, 1, c, 1);
    a->clearFlags = 0xF;
    a->clearColour = f3dColour{0xFF445566u};
    Compile(c);
    ASSERT_NE(b->resolveSurface, nullptr);
    EXPECT_EQ(b->copyTexture, nullptr);
    EXPECT_EQ(OpsOf(b), (Ops{13, 0, 8, 19, 14, 19}));
    m_pipe->RunToMarker();
    EXPECT_EQ(PixelAt(b->resolveSurface, 3, 3), 0xFF445566u);
}

// Opcode 18 on a one-level texture copies the bound colour into level 0
// and draws nothing.
TEST_F(FragmentProgram, MipsOfAOneLevelTextureCopyLevelZeroOnly) {
    // A 2 by 2 target with buildMips still ends up with one level, as the assert below requires.
    LoggingNode* a = Node("a", 2, 2);
    LoggingNode* b = Node("b", 2, 2);
    b->inputs.Resize(3);
    a->buildMips = 1;
    a->clearFlags = 0xF;
    a->clearColour = f3dColour{0xFF808080u};
    m_pipe->Link(a, 1, b, 2);
    Compile(b);
    ASSERT_NE(a->colourTexture, nullptr);
    ASSERT_EQ(a->colourTexture->GetLevelCount(), 1u);
    // Building mips gives the colour its own surface, not the texture's level 0, so the copy is
    // needed.
    EXPECT_NE(a->colourSurface->GetTexture(), a->colourTexture);
    render_test::record::ClearDrawLog();
    m_pipe->RunToMarker();
    // With one level there is nothing to downsample, so the run records no draw.
    EXPECT_EQ(render_test::record::GetDrawLog().size(), 0u);
    EXPECT_EQ(TexelAt(a->colourTexture, 0, 1, 1), 0xFF808080u);
}

}  // namespace
