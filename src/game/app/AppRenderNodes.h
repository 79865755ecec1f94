// What the frame hooks set on the render pipeline's nodes: the multi-pass
// node's near and far blur and camera, and the view cameras of the two
// scene nodes. The render set-up installs its implementation when it builds
// the pipeline; until then the null one ignores everything.
#pragma once

struct f3dxCamera;

class AppRenderNodes {
public:
    virtual ~AppRenderNodes() = default;
    virtual void SetNearBlur(bool /*on*/, float /*start*/, float /*end*/) {}
    virtual void SetFarBlur(bool /*on*/, float /*start*/, float /*end*/) {}
    // Copies the camera into both scene nodes' view cameras and gives it to
    // the multi-pass node.
    virtual void SetCameras(const f3dxCamera& /*camera*/) {}

    static AppRenderNodes& Get();
    // Not owned; null puts the null nodes back.
    static void Install(AppRenderNodes* nodes);
};
