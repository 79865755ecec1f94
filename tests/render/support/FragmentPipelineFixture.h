// A fragment render layer on the recording backend with its first
// pipeline, and test nodes of the target kind that log what they do.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentNodeHook.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/support/RenderDeviceFixture.h"

namespace render_test {

using EventLog = std::vector<std::string>;

// A node of the target kind: Execute logs its name and binds its targets.
class LoggingNode : public fFragmentNode {
public:
    // The defaults of 64 x 32 match the device size that RenderDeviceFixture::CreateDevice
    // creates.
    LoggingNode(fFragmentPipeline* p, EventLog* log_, std::string name_, uint32_t width = 64, uint32_t height = 32,
                uint32_t multisample = 0)
        : fFragmentNode(p), log(log_), name(std::move(name_)) {
        Init();
        SetTargetFormat(width, height, f3dFormat_B8G8R8A8un_In8, multisample);
    }
    void Execute() override {
        log->push_back(name);
        // When bind is false, boundColour and boundDepth keep their last values (null until the
        // first bound run). The depth surface comes back through the out-parameter.
        if (bind) boundColour = pipeline->BindNodeTargets(this, &boundDepth);
    }
    // Clears go into the same log as executes, so a test can check their relative order, for
    // example "clear:a" before "a".
    void OnBeforeClear() override { log->push_back("clear:" + name); }
    // Nodes given the same non-null group pointer report the same view group. The default is null.
    const void* GetViewGroup() const override { return group; }

    EventLog*   log;
    std::string name;
    bool        bind = true;
    const void* group = nullptr;
    f3dSurface* boundColour = nullptr;
    f3dSurface* boundDepth = nullptr;
};

// Logs the two operations of a run hook.
class LoggingHook : public fFragmentNodeHook {
public:
    explicit LoggingHook(EventLog* log_) : log(log_) {}
    void BeforeExecute(fFragmentNode* node) override { log->push_back("before:" + Name(node)); }
    void AfterExecute(fFragmentNode* node) override { log->push_back("after:" + Name(node)); }
    // The cast is unchecked: every node passed to the hook must be a LoggingNode.
    static std::string Name(fFragmentNode* node) { return static_cast<LoggingNode*>(node)->name; }
    EventLog* log;
};

class FragmentPipelineFixture : public RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        // The layer must start with exactly one pipeline; that pipeline is kept in m_pipe for
        // Node, Program and Failed.
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
        ASSERT_EQ(m_layer->pipelines.Count(), 1u);
        m_pipe = m_layer->pipelines.Data()[0];
    }
    void TearDown() override {
        // The nodes hold m_pipe, so they are destroyed before the layer that owns it. The pool
        // goes next, and then the base releases its objects and the device.
        m_nodes.clear();
        m_layer.reset();
        if (m_pool) m_pool->Release();
        m_pool = nullptr;
        RenderDeviceFixture::TearDown();
    }

    // The fixture owns the node; the raw pointer stays valid until TearDown.
    LoggingNode* Node(const std::string& name, uint32_t width = 64, uint32_t height = 32, uint32_t multisample = 0) {
        m_nodes.push_back(std::make_unique<LoggingNode>(m_pipe, &m_log, name, width, height, multisample));
        return m_nodes.back().get();
    }
    // The program as (opcode, node name) pairs; "0" for no node.
    std::vector<std::pair<uint32_t, std::string>> Program() const {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const fFragmentCommand& c : m_pipe->program)
            out.emplace_back(c.opcode, c.node ? static_cast<LoggingNode*>(c.node)->name : "0");
        return out;
    }
    // The opcodes of the node's commands, in program order.
    std::vector<uint32_t> OpsOf(const fFragmentNode* node) const {
        std::vector<uint32_t> out;
        for (const fFragmentCommand& c : m_pipe->program)
            if (c.node == node) out.push_back(c.opcode);
        return out;
    }
    bool Failed() const {
        // True only when the program is reduced to a single end-segment command and the schedule
        // is empty.
        return m_pipe->program.Count() == 1 && m_pipe->program.Data()[0].opcode == kFragmentOpEndSegment &&
               m_pipe->schedule.IsEmpty();
    }

    f3dxEffectPool* m_pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    fFragmentPipeline* m_pipe = nullptr;
    std::vector<std::unique_ptr<LoggingNode>> m_nodes;
    EventLog m_log;
};

}  // namespace render_test
