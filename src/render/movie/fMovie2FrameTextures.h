// fMovie2FrameTextures: one set of plane textures of a movie frame, the Y
// texture (video size) and the U and V textures (integer half size), 8-bit
// luminance, dynamic, with the level-0 surface of each. A set holds device
// objects exactly while it holds a frame.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dSurface;
class f3dTexture;

class fMovie2FrameTextures {
public:
    // The three textures and their surfaces for a width x height video;
    // null when any of them cannot be made (nothing is kept then).
    static fMovie2FrameTextures* Create(f3dDevice* device, uint32_t width, uint32_t height);
    // Releases the six objects and the set.
    void Destroy();

    // True when the Y surface holds its device object.
    bool HoldsFrame() const;
    // Drops the device objects of the three textures; the next lock makes
    // them again.
    void DropDeviceObjects();

    f3dTexture* y = nullptr;
    f3dTexture* u = nullptr;
    f3dTexture* v = nullptr;
    f3dSurface* ySurface = nullptr;
    f3dSurface* uSurface = nullptr;
    f3dSurface* vSurface = nullptr;

private:
    fMovie2FrameTextures() = default;
    ~fMovie2FrameTextures() = default;
};
