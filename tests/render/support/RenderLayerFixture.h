// Small participants of a render layer for the layer tests: a node that
// records what it is told, a render item that draws nothing, and a
// geometry node that records the items and commands it draws.
#pragma once
#include <string>
#include <vector>

#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderNodeBinding.h"
#include "render/fragment/fRenderPass.h"
#include "render/fragment/fRenderPassGroup.h"
#include "render/fragment/fRenderView.h"

namespace rendertest {

// Records notifications as "G+1" (group 1 added), "P-1.3" (pass 3 of group
// 1 removed), "V+0" (view with bit 0 added), and the frame calls by name.
class RecordingNode : public fRenderNode {
public:
    explicit RecordingNode(fRenderLayerBase* layer) : fRenderNode(layer, "Recording") {}
    void Prepare() override { log.push_back("Prepare"); }
    void Finish() override { log.push_back("Finish"); }
    void FlushSubmissions() override {}
    void OnFrameBegin() override { log.push_back("FrameBegin"); }
    void OnFrameEnd() override { log.push_back("FrameEnd"); }
    void BeginPass(fRenderView*, fRenderPassGroup* g) override { log.push_back("Begin" + std::to_string(g->index)); }
    void EndPass(fRenderView*, fRenderPassGroup* g) override { log.push_back("End" + std::to_string(g->index)); }
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass* p) override {
        log.push_back("Execute" + std::to_string(p->index));
    }
    void OnGroupAdded(fRenderPassGroup* g) override { log.push_back("G+" + std::to_string(g->index)); }
    void OnGroupRemoved(fRenderPassGroup* g) override { log.push_back("G-" + std::to_string(g->index)); }
    void OnPassAdded(fRenderPass* p) override { log.push_back("P+" + Pass(p)); }
    void OnPassRemoved(fRenderPass* p) override { log.push_back("P-" + Pass(p)); }
    void OnViewAdded(fRenderView* v) override { log.push_back("V+" + Bit(v)); }
    void OnViewRemoved(fRenderView* v) override { log.push_back("V-" + Bit(v)); }

    static std::string Pass(fRenderPass* p) { return std::to_string(p->group->index) + "." + std::to_string(p->index); }
    static std::string Bit(fRenderView* v) { return std::to_string(__builtin_ctz(v->viewBit)); }

    std::vector<std::string> log;
};

class Item : public fRenderNodeBinding {
public:
    using fRenderNodeBinding::fRenderNodeBinding;
    void BeginDraw(f3dDevice*) override {}
    void Draw(f3dDevice*) override {}
    int id = 0;
};

// Draws, in ExecutePass, the sorted items of the pass from the resume point
// (as the material node does) and records them; commands go through a
// handler that records each item and may consume a run of commands.
class DrawingNode : public fGeometryNode {
public:
    explicit DrawingNode(fRenderLayerBase* layer) : fGeometryNode(layer, nullptr) {
        SetCommandHandler(this, &DrawingNode::Handle);
    }
    void ExecutePass(fRenderView*, fRenderPassGroup*, fRenderPass* pass) override {
        fRenderNodeBinding* item = resume;
        while (item && item->passNumber < pass->number) item = static_cast<fRenderNodeBinding*>(item->next);
        while (item && item->passNumber == pass->number) {
            ++drawnCount;
            if (record) drawn.push_back(static_cast<Item*>(item)->id);
            item = static_cast<fRenderNodeBinding*>(item->next);
        }
        resume = item;
    }
    static fRenderCommand* Handle(void* context, fRenderCommand* command) {
        auto* self = static_cast<DrawingNode*>(context);
        ++self->handlerCalls;
        // A run of up to runLength commands in one call.
        for (uint32_t n = 0; command && n < self->runLength; ++n) {
            ++self->commandCount;
            if (self->record) {
                self->commanded.push_back(static_cast<Item*>(command->item)->id);
                self->keys.push_back(command->key);
            }
            command = command->Next();
        }
        return command;
    }

    std::vector<int> drawn;
    std::vector<int> commanded;
    std::vector<uint32_t> keys;
    bool record = true;  // off: count only, allocating nothing
    uint32_t drawnCount = 0;
    uint32_t commandCount = 0;
    uint32_t runLength = 1;
    uint32_t handlerCalls = 0;
};

}  // namespace rendertest
