// Small helpers shared by the post-effect parameter sets: loading an
// embedded effect, finding handles and binding a texture parameter.
#pragma once
#include <cstdint>

class f3dTexture;
class f3dxEffect;
class f3dxEffectPool;
struct f3dxParameter;

namespace fragmentpost {

// Loads an embedded effect file into the pool; null (with an error
// report naming what) when it does not load.
f3dxEffect* LoadEffect(f3dxEffectPool* pool, const uint8_t* file, uint32_t size, const char* what);
// Finds each name (no parent, globals allowed); a missing effect leaves
// every handle null.
void FindHandles(const f3dxEffect* effect, const char* const* names, uint32_t count, const f3dxParameter** out);
// Stores the texture (null empties it) in the parameter's object slot,
// moving the binding stamps its flags ask for. Does nothing without an
// effect or handle.
void SetTexture(f3dxEffect* effect, const f3dxParameter* handle, f3dTexture* texture);
// Writes four floats (the leading columns of a one-row parameter).
void SetVector(f3dxEffect* effect, const f3dxParameter* handle, float x, float y = 0.0f, float z = 0.0f,
               float w = 0.0f);
// Makes the effect the pool's current one with that technique and
// commits it; false when it does not commit.
bool Select(f3dxEffect* effect, uint32_t technique);

}  // namespace fragmentpost
