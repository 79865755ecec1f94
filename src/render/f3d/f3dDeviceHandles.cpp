// The device's side of the object table: reference operations for the
// state objects and texture bindings, and what effects ask of the device
// when they let go of state.
#include "render/f3d/f3dDevice.h"

namespace {

void StateAddRef(void*, void* object) { static_cast<f3dStateObject*>(object)->AddRef(); }
void StateRelease(void*, void* object) { static_cast<f3dStateObject*>(object)->Release(); }
uint32_t StateRefCount(void*, const void* object) { return static_cast<const f3dStateObject*>(object)->GetRefCount(); }

void BindingAddRef(void*, void* object) { static_cast<f3dTextureBinding*>(object)->AddRef(); }
// The last release unbinds the binding from every sampler slot first.
void BindingRelease(void* device, void* object) {
    static_cast<f3dDevice*>(device)->ReleaseTextureBinding(static_cast<f3dTextureBinding*>(object));
}
uint32_t BindingRefCount(void*, const void* object) {
    return static_cast<const f3dTextureBinding*>(object)->GetRefCount();
}

}  // namespace

void f3dDevice::InstallObjectKinds() {
    const f3dObjectKindOps state = {StateAddRef, StateRelease, StateRefCount, this};
    for (f3dObjectKind kind : {kf3dObjectBlendState, kf3dObjectDepthStencilState, kf3dObjectRasterState,
                               kf3dObjectSamplerState})
        m_objectTable.SetKindOps(kind, state);
    m_objectTable.SetKindOps(kf3dObjectTextureBinding, {BindingAddRef, BindingRelease, BindingRefCount, this});
    m_objectTable.SetStateHooks(this);
    m_streamFormats.SetObjectTable(&m_objectTable);
}

void f3dDevice::RestoreDefaultState(f3dObjectKind kind) {
    // The setters put the default object in place and mark the state dirty.
    switch (kind) {
    case kf3dObjectBlendState: SetBlendState(m_defaultBlend); break;
    case kf3dObjectDepthStencilState: SetDepthStencilState(m_defaultDepthStencil); break;
    case kf3dObjectRasterState: SetRasterState(m_defaultRaster); break;
    default: break;
    }
}

void f3dDevice::UnbindShader(f3dShader* shader) {
    if (shader && shader == m_vertexShader) SetVertexShader(nullptr);
    if (shader && shader == m_pixelShader) SetPixelShader(nullptr);
}

uint32_t f3dDevice::GetSlotReferences(const void* object) const {
    if (!object) return 0;
    // Shaders are compared as their base class, state objects as theirs.
    const auto* shader = static_cast<const f3dShader*>(m_vertexShader);
    const auto* pixel = static_cast<const f3dShader*>(m_pixelShader);
    return (object == m_blend) + (object == m_depthStencil) + (object == m_raster) +
           (object == static_cast<const void*>(shader)) + (object == static_cast<const void*>(pixel));
}
