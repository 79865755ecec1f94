// The fragment pipeline's graph: links and their check, the schedule,
// target descriptions, created and shared targets, the output surface and
// when the graph recompiles.
#include <gtest/gtest.h>

#include "render/f3d/f3dTexture.h"
#include "core/debug/fReport.h"
#include "render/support/FragmentPipelineFixture.h"

namespace {

using render_test::LoggingNode;

class FragmentPipeline : public render_test::FragmentPipelineFixture {};

struct ReportCounter : fReportListener {
    int count = 0;
    void OnReport(fReportRecord& r) override {
        ++count;
        r.result = kReportResultContinue;
    }
};

TEST_F(FragmentPipeline, AColourChainSharesOneSurface) {
    LoggingNode* a = Node("a");
    LoggingNode* b = Node("b");
    ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
    m_pipe->SetRoot(b);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    ASSERT_NE(a->colourSurface, nullptr);
    EXPECT_EQ(a->colourSurface, b->colourSurface);
    EXPECT_EQ(a->colourSurface->GetRefCount(), 2u);
    EXPECT_EQ(a->colourSurface->GetTexture(), nullptr);  // nobody samples it
    EXPECT_EQ(b->resolved.width, 64u);
    EXPECT_EQ(m_pipe->schedule.Count(), 2u);
    // A repeated link adds nothing; unlinking a pair that is absent does nothing.
    ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
    EXPECT_EQ(a->outputs.Data()[1].Count(), 1u);
    m_pipe->Unlink(a, 1, b, 0);
    EXPECT_EQ(a->outputs.Data()[1].Count(), 1u);
    EXPECT_FALSE(m_pipe->Link(a, 2, b, 1));
}

// A node destroyed while linked leaves nothing pointing at it, and linking
// an input again takes it off its old source's list.
TEST_F(FragmentPipeline, DestroyedAndRelinkedNodesLeaveNoStaleLinks) {
    LoggingNode* a = Node("a");
    LoggingNode* b = Node("b");
    LoggingNode* c = Node("c");
    LoggingNode* d = Node("d");
    d->inputs.Resize(3);  // a texture input
    ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
    ASSERT_TRUE(m_pipe->Link(b, 1, c, 1));
    ASSERT_TRUE(m_pipe->Link(b, 1, d, 2));
    m_pipe->AddChild(c, b);
    m_pipe->AddChild(b, a);
    m_pipe->SetRoot(b);
    m_pipe->Update();
    // Relinking c's colour input to a: b no longer lists it.
    ASSERT_TRUE(m_pipe->Link(a, 1, c, 1));
    ASSERT_EQ(b->outputs.Data()[1].Count(), 1u);
    EXPECT_EQ(b->outputs.Data()[1].Data()[0].node, d);
    EXPECT_EQ(a->outputs.Data()[1].Count(), 2u);
    // Destroying b while a feeds it, it feeds d, it is c's child, a is its
    // child and it is the root.
    for (auto& n : m_nodes)
        if (n.get() == b) n.reset();
    EXPECT_EQ(m_pipe->root, nullptr);
    ASSERT_EQ(a->outputs.Data()[1].Count(), 1u);
    EXPECT_EQ(a->outputs.Data()[1].Data()[0].node, c);
    EXPECT_EQ(d->GetSource(2), nullptr);
    EXPECT_EQ(c->children.Count(), 0u);
    EXPECT_EQ(a->parentCount, 0u);
    m_pipe->SetRoot(c);
    m_pipe->Update();  // walks only live nodes
    EXPECT_EQ(c->GetSource(1), a);
}

// Each row is one link besides a valid chain a -> b; the rows that break
// the port rules leave the program a single end marker: nothing is drawn
// and nothing is reported.
TEST_F(FragmentPipeline, InvalidLinksLeaveAnEmptyProgram) {
    const struct {
        uint32_t output, input;
        bool depthReadable, valid;
    } rows[] = {
        {1, 1, false, false},  // the colour handed on twice
        {0, 1, false, false}, {1, 0, false, false}, {0, 2, false, false}, {0, 3, false, false},
        {0, 2, true, true},   {1, 2, false, true},
    };
    ReportCounter reports;
    if (!GetDefaultReportChannel())
        ReportMessage(kReportTrace, nullptr, "pipeline tests", "test", 0, __FILE__, __LINE__, "Test");
    reports.Attach(GetDefaultReportChannel());
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.output << " -> " << row.input);
        m_nodes.clear();
        LoggingNode* a = Node("a");
        LoggingNode* b = Node("b");
        LoggingNode* c = Node("c");
        c->inputs.Resize(4);
        a->depthReadable = row.depthReadable;
        a->createsDepth = 1;
        ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
        ASSERT_TRUE(m_pipe->Link(a, row.output, c, row.input));
        m_pipe->AddChild(b, c);
        m_pipe->SetRoot(b);
        m_pipe->Update();
        EXPECT_EQ(Failed(), !row.valid);
        m_log.clear();
        m_pipe->RunToMarker();
        EXPECT_EQ(m_log.empty(), !row.valid);
        m_pipe->RemoveChild(b, c);
        EXPECT_EQ(c->parentCount, 0u);
    }
    reports.Detach(GetDefaultReportChannel());
    EXPECT_EQ(reports.count, 0);
}

TEST_F(FragmentPipeline, ASampledNodeGetsAColourTextureAndItsMipChain) {
    for (const bool mips : {false, true}) {
        SCOPED_TRACE(mips ? "build mips" : "one level");
        m_nodes.clear();
        LoggingNode* a = Node("a", 256, 64);
        LoggingNode* b = Node("b", 256, 64);
        b->inputs.Resize(3);
        a->buildMips = mips;
        ASSERT_TRUE(m_pipe->Link(a, 1, b, 2));
        m_pipe->SetRoot(b);
        m_pipe->Update();
        ASSERT_FALSE(Failed());
        ASSERT_NE(a->colourTexture, nullptr);
        ASSERT_NE(a->colourSurface, nullptr);
        EXPECT_EQ(fFragmentNode::GetInputTexture(b, 2), a->colourTexture);
        if (!mips) {
            EXPECT_EQ(a->colourTexture->GetLevelCount(), 1u);
            EXPECT_EQ(a->colourSurface->GetTexture(), a->colourTexture);  // renders into level 0
            EXPECT_EQ(a->levelSurfaces.Count(), 0u);
        } else {
            EXPECT_EQ(a->colourTexture->GetLevelCount(), 7u);
            EXPECT_EQ(a->levelSurfaces.Count(), 7u);
            EXPECT_EQ(a->colourSurface->GetTexture(), nullptr);  // its own render target
            for (uint32_t l = 0; l < a->levelSurfaces.Count(); ++l)
                EXPECT_EQ(a->levelSurfaces.Data()[l]->GetLevel(), l);
        }
        EXPECT_EQ(b->colourTexture, nullptr);
    }
}

class Group {};

TEST_F(FragmentPipeline, ScheduleOrdersPredecessorsByClassThenIndex) {
    Group view;
    LoggingNode* n = Node("n");
    LoggingNode* same = Node("same");
    LoggingNode* plain = Node("plain");
    LoggingNode* t2 = Node("t2");
    LoggingNode* t3 = Node("t3");
    LoggingNode* colour = Node("colour");
    LoggingNode* depth = Node("depth");
    n->viewGroupFlag = same->viewGroupFlag = 1;
    n->group = same->group = &view;
    n->inputs.Resize(4);
    depth->createsDepth = 1;
    m_pipe->AddChild(n, same);  // listed first, but of the later class
    m_pipe->AddChild(n, plain);
    ASSERT_TRUE(m_pipe->Link(t3, 1, n, 3));
    ASSERT_TRUE(m_pipe->Link(t2, 1, n, 2));
    ASSERT_TRUE(m_pipe->Link(depth, 0, n, 0));
    ASSERT_TRUE(m_pipe->Link(colour, 1, n, 1));
    m_pipe->SetRoot(n);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    std::vector<std::string> order;
    for (fFragmentNode* s : m_pipe->schedule) order.push_back(static_cast<LoggingNode*>(s)->name);
    EXPECT_EQ(order, (std::vector<std::string>{"plain", "same", "t2", "t3", "colour", "depth", "n"}));
    // The colour chain comes from the colour source, the depth from the depth source.
    EXPECT_EQ(n->colourSurface, colour->colourSurface);
    EXPECT_EQ(n->depthSurface, depth->depthSurface);
    EXPECT_NE(n->depthSurface, nullptr);

    // Running the first segment runs every node in schedule order.
    m_log.clear();
    m_pipe->RunToMarker();
    std::vector<std::string> ran;
    for (const std::string& e : m_log)
        if (e.rfind("clear:", 0) != 0) ran.push_back(e);
    EXPECT_EQ(ran, order);
    EXPECT_EQ(m_pipe->cursor, m_pipe->program.Count());
}

// A plain node (kind 0) in the graph gets no targets; a node of zero size
// or format fails the compile.
TEST_F(FragmentPipeline, PlainNodesGetNoTargetsAndZeroSizesFail) {
    struct PlainNode : fFragmentNode {
        using fFragmentNode::fFragmentNode;
        void Execute() override {}
    } plain(m_pipe);
    plain.SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    LoggingNode* a = Node("a");
    m_pipe->AddChild(a, &plain);
    m_pipe->SetRoot(a);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    EXPECT_EQ(plain.colourSurface, nullptr);
    EXPECT_EQ(m_pipe->schedule.Count(), 2u);
    EXPECT_EQ(fFragmentNode::GetInputTexture(&plain, 0), nullptr);

    const fFragmentTargetDesc bad[] = {{0, 32, f3dFormat_B8G8R8A8un_In8, 0}, {64, 0, f3dFormat_B8G8R8A8un_In8, 0},
                                       {64, 32, 0, 0}};
    for (const fFragmentTargetDesc& d : bad) {
        a->SetTargetFormat(d.width, d.height, d.format, d.multisample);
        m_pipe->Update();
        EXPECT_TRUE(Failed());
    }
    m_pipe->RemoveChild(a, &plain);
    m_pipe->SetRoot(nullptr);
    m_pipe->Update();
    EXPECT_TRUE(Failed());  // no root
}

TEST_F(FragmentPipeline, TheChainEndsInAMatchingOutputSurface) {
    f3dSurface* back = m_device->GetBackBufferSurface();
    m_pipe->SetOutputSurface(back);
    const uint16_t backRefs = back->GetRefCount();
    LoggingNode* a = Node("a", 64, 32);
    LoggingNode* b = Node("b");
    ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
    m_pipe->SetRoot(b);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    EXPECT_EQ(a->colourSurface, back);
    EXPECT_EQ(b->colourSurface, back);
    EXPECT_EQ(back->GetRefCount(), backRefs + 2);
    // Neither acquires nor binds twice: the first binds the back buffer, the second nothing.
    EXPECT_EQ(OpsOf(a), (std::vector<uint32_t>{13, 0, 6, 3, 8, 19, 19}));
    EXPECT_EQ(OpsOf(b), (std::vector<uint32_t>{13, 0, 8, 19, 19}));

    // Another size: the chain keeps its own surface.
    a->SetTargetFormat(32, 32, f3dFormat_B8G8R8A8un_In8, 0);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    EXPECT_NE(b->colourSurface, back);
    EXPECT_EQ(back->GetRefCount(), backRefs);
    EXPECT_EQ(b->resolved.width, 32u);

    // Without a change the next frames reuse the compile; a format change
    // recompiles at the next Update and only then.
    f3dSurface* before = b->colourSurface;
    a->requested.width = 64;  // not through SetTargetFormat: nothing is marked
    m_pipe->Update();
    EXPECT_EQ(b->colourSurface, before);
    EXPECT_EQ(b->resolved.width, 32u);
    a->SetTargetFormat(64, 32, f3dFormat_B8G8R8A8un_In8, 0);
    EXPECT_EQ(b->resolved.width, 32u);
    m_pipe->Update();
    EXPECT_EQ(b->colourSurface, back);
    m_pipe->SetOutputSurface(nullptr);
}

// Multisampled chains: a sampled node keeps a copy texture, a node whose
// successor draws single-sampled resolves into a surface that successor
// draws into.
TEST_F(FragmentPipeline, MultisampledChainsResolve) {
    LoggingNode* a = Node("a", 64, 32, 4);
    LoggingNode* b = Node("b", 64, 32, 4);
    LoggingNode* c = Node("c", 64, 32, 0);
    LoggingNode* d = Node("d");
    d->inputs.Resize(3);
    ASSERT_TRUE(m_pipe->Link(a, 1, b, 1));
    ASSERT_TRUE(m_pipe->Link(b, 1, c, 1));
    ASSERT_TRUE(m_pipe->Link(b, 1, d, 2));
    ASSERT_TRUE(m_pipe->Link(c, 1, d, 1));
    m_pipe->SetRoot(d);
    m_pipe->Update();
    ASSERT_FALSE(Failed());
    EXPECT_EQ(a->colourSurface->GetMultisampleCount(), 4u);
    EXPECT_EQ(b->colourSurface, a->colourSurface);
    ASSERT_NE(b->resolveSurface, nullptr);
    EXPECT_EQ(b->resolveSurface->GetMultisampleCount(), 0u);
    EXPECT_EQ(c->colourSurface, b->resolveSurface);
    EXPECT_EQ(d->colourSurface, c->colourSurface);
    ASSERT_NE(b->copyTexture, nullptr);
    EXPECT_TRUE(b->ownsCopy);
    EXPECT_EQ(fFragmentNode::GetInputTexture(d, 2), b->copyTexture);
    EXPECT_EQ(OpsOf(b), (std::vector<uint32_t>{13, 0, 8, 19, 14, 19}));
}

}  // namespace
