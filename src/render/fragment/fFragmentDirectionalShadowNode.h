// fFragmentDirectionalShadowNode: the shadow renderer a scene node makes
// with its first shadow set and lists among its hooks. It keeps the layer,
// the size and depth format of the scene it resolves shadows for and the
// resolve's settings (filter mode, blur, clear value).
#pragma once
#include <cstdint>

#include "render/fragment/fFragmentSceneHook.h"

class fFragmentDirectionalShadowNode : public fFragmentSceneHook {
public:
    fFragmentDirectionalShadowNode(fFragmentRenderLayer* owner, uint32_t w, uint32_t h, uint32_t format)
        : layer(owner), width(w), height(h), depthFormat(format) {}

    void SetSettings(uint32_t filterMode, uint8_t blurOn, float clear) {
        mode = filterMode;
        blur = blurOn;
        clearValue = clear;
    }

    fFragmentRenderLayer* layer;
    uint32_t width;
    uint32_t height;
    uint32_t depthFormat;
    uint32_t mode = 5;
    uint8_t blur = 1;
    float clearValue = 1.0f;
};
