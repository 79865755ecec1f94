// A scene for tests: answers the device and the two geometry layers the test
// sets (the second defaults to the first) and records the items registered
// with it.
#pragma once
#include <vector>

#include "render/scene/SceneRenderContext.h"

namespace render_test {

class RecordingScene : public SceneRenderContext {
public:
    f3dDevice* GetDevice() override { return device; }
    fGeometryNode* GetGeometryLayer() override { return first; }
    fGeometryNode* GetSecondGeometryLayer() override { return second ? second : first; }
    fRenderNode* GetModelLayer() override { return nullptr; }
    void RegisterWithLayer(fRenderNodeBinding* item) override { registered.push_back(item); }
    void PrepareForModel(frModelInstance*) override {}

    f3dDevice* device = nullptr;
    fGeometryNode* first = nullptr;
    fGeometryNode* second = nullptr;
    std::vector<fRenderNodeBinding*> registered;
};

}  // namespace render_test
