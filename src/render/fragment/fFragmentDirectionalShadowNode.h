// fFragmentDirectionalShadowNode: the shadow renderer a scene node makes
// with its first shadow set and lists among its hooks: the screen-space
// shadow resolve of the node's first directional light, at the size of the
// scene it draws. Before the scene draws it fills mask B; while the scene
// draws, mask B is the scene constants' shadow mask, and afterwards the
// mask is white (no shadow) again.
#pragma once
#include <cstdint>

#include "render/fragment/fFragmentSceneHook.h"
#include "render/fragment/fFragmentShadowResolve.h"

class fFragmentDirectionalShadowNode : public fFragmentSceneHook, public fFragmentShadowResolve {
public:
    fFragmentDirectionalShadowNode(fFragmentRenderLayer* layer, uint32_t width, uint32_t height, uint32_t format)
        : fFragmentShadowResolve(layer, width, height), depthFormat(format) {}

    void SetSettings(uint32_t filterMode, uint8_t blurOn, float clear) {
        mode = filterMode;
        blur = blurOn;
        clearValue = clear;
    }

    void BeginScene(fFragmentRenderLayer* layer) override;
    void EndScene(fFragmentRenderLayer* layer) override;
    void BeforeDraw(fFragmentSceneNode* node, const fFragmentSceneTargets& targets) override;

    uint32_t depthFormat;
};
