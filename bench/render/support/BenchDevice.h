// A small windowed render device for the benchmarks, on the dummy video
// driver unless another is set.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "render/f3d/f3dDevice.h"

namespace benchsupport {

// Null when the device cannot be made (then direct3D may still be set).
inline f3dDevice* CreateBenchDevice(f3dDirect3D** direct3D, uint32_t width = 64, uint32_t height = 64) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    *direct3D = f3dDirect3D::Create();
    f3dDisplayParameters p;
    p.format = f3dFormat_B8G8R8A8un_In8;
    p.width = width;
    p.height = height;
    p.windowed = 1;
    return *direct3D ? (*direct3D)->CreateDevice(0, nullptr, &p, nullptr, false) : nullptr;
}

}  // namespace benchsupport
