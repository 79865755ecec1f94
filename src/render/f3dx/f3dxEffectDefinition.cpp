/*
 * Looks up techniques by name through the pool's name table, and tears a definition down when its
 * last reference is dropped. Shaders are released first, and a shader whose count is 1 is unbound
 * through the object table's state hooks before release. Next the definition's state-object slots
 * are released and its binding slots are cleared in its data block. Finally every owned array is
 * freed and the object is destroyed in place.
 */
#include "render/f3dx/f3dxEffectDefinition.h"

#include <cstring>

#include "core/mem/fMemory.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxEffectPool.h"

int32_t f3dxEffectDefinition::FindTechnique(const char* name) const {
    if (!name) return -1;
    for (uint32_t i = 0; i < techniqueCount; ++i) {
        // Each technique entry is two program words: its program position, then its pool name id.
        // So entry i's name sits at techniquePosition + 2i + 1.
        const char* text = pool->GetName(program[techniquePosition + 2 * i + 1]);
        if (text && std::strcmp(text, name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

void f3dxEffectDefinition::Release() {
    // A count already at zero returns without a second Destroy.
    if (refs == 0 || --refs != 0) return;
    Destroy();
}

f3dxEffectDefinition::~f3dxEffectDefinition() = default;

void f3dxEffectDefinition::Destroy() {
    f3dObjectTable& table = pool->GetObjectTable();
    if (shaders) {
        f3dDeviceStateHooks* hooks = table.GetStateHooks();
        for (uint32_t i = 1; i <= shaderCount; ++i) {
            f3dShader* shader = shaders[i];
            if (!shader) continue;
            if (hooks && shader->GetRefCount() == 1) hooks->UnbindShader(shader);
            shader->Release();
        }
    }
    if (data) {
        auto word = [&](uint16_t location) { return reinterpret_cast<uint32_t*>(data + f3dxLocationOffset(location)); };
        ForEachListSlot(kf3dxDefinitionStateObjects, [&](uint16_t location) { table.ReleaseStateSlot(word(location)); });
        ForEachListSlot(kf3dxDefinitionBindings, [&](uint16_t location) { table.Clear(word(location)); });
    }
    MemFree(descriptors);
    MemFree(program);
    MemFree(keyValues);
    MemFree(parameters);
    MemFree(data);
    MemFree(shaders);
    if (sharedShaders) sharedShaders->Release();
    this->~f3dxEffectDefinition();
    MemFree(this);
}
