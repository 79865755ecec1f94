// One triangle in world space, drawn from the device's immediate stream: the
// least item a render layer's pass can draw. Header only.
#pragma once
#include <cstring>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/fragment/fRenderNodeBinding.h"

namespace render_test {

class TriangleItem : public fRenderNodeBinding {
public:
    TriangleItem(fGeometryNode* node, f3dVertexStreamFormat* format_, const float (&corners)[9])
        : fRenderNodeBinding(node), format(format_) {
        std::memcpy(positions, corners, sizeof positions);
        sphere[3] = 10.0f;
    }
    void BeginDraw(f3dDevice*) override {}
    void Draw(f3dDevice* device) override {
        void* v = device->LockStreamVertices(0, format, 3);
        if (!v) return;
        std::memcpy(v, positions, sizeof positions);
        device->UnlockStream(0);
        device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    }
    f3dVertexStreamFormat* format;
    float positions[9];
};

}  // namespace render_test
