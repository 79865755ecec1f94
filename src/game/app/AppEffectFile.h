// The application's own effect files: read whole into a 16-byte aligned
// buffer and loaded into the device's effect pool.
#pragma once

class f3dxEffect;
class f3dxEffectPool;
struct f3dxParameter;

// The loaded effect (one reference), or null when there is no pool, the
// file is missing, empty or implausibly large, or the loader refuses it.
f3dxEffect* LoadAppEffectFile(f3dxEffectPool* pool, const char* path);

// What the application's draws write through: a 4x4 value leaf, and an
// array whose elements hold device objects. False for null.
bool IsMatrixParameter(const f3dxParameter* parameter);
bool IsObjectArrayParameter(const f3dxParameter* parameter);
