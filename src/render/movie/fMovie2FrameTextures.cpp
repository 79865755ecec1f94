/*
 * Creates and frees the three plane textures of a movie frame together with their level-0
 * surfaces. It also lets a player drop the textures' device objects while keeping the objects
 * themselves. Create returns either a complete set or nothing, and Destroy is the only way to end
 * a set because the destructor is private.
 */
#include "render/movie/fMovie2FrameTextures.h"

#include <algorithm>
#include <new>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"

fMovie2FrameTextures* fMovie2FrameTextures::Create(f3dDevice* device, uint32_t width, uint32_t height) {
    if (!device || width == 0 || height == 0) return nullptr;
    auto* set = new (std::nothrow) fMovie2FrameTextures();
    if (!set) return nullptr;
    // A video one pixel wide or high still gets 1 x 1 chroma textures; no
    // chroma row or column is copied into them then.
    const uint32_t cw = std::max(1u, width / 2), ch = std::max(1u, height / 2);
    set->y = device->CreateTexture(f3dFormat_L8un_In8, width, height, 1, kf3dTextureDynamic);
    set->u = device->CreateTexture(f3dFormat_L8un_In8, cw, ch, 1, kf3dTextureDynamic);
    set->v = device->CreateTexture(f3dFormat_L8un_In8, cw, ch, 1, kf3dTextureDynamic);
    if (set->y) set->ySurface = set->y->GetSurface(0, 0);
    if (set->u) set->uSurface = set->u->GetSurface(0, 0);
    if (set->v) set->vSurface = set->v->GetSurface(0, 0);
    // Destroy releases whichever of the six objects were made, so a partial set is never returned.
    if (!set->ySurface || !set->uSurface || !set->vSurface) {
        set->Destroy();
        return nullptr;
    }
    return set;
}

void fMovie2FrameTextures::Destroy() {
    for (f3dTexture* t : {y, u, v})
        if (t) t->Release();
    for (f3dSurface* s : {ySurface, uSurface, vSurface})
        if (s) s->Release();
    delete this;
}

// Only the Y surface is checked; the U and V surfaces are not consulted.
bool fMovie2FrameTextures::HoldsFrame() const { return ySurface && ySurface->HasNative(); }

// Only the textures' device objects are dropped; the surface objects and the pointers stay.
void fMovie2FrameTextures::DropDeviceObjects() {
    for (f3dTexture* t : {y, u, v})
        if (t) t->ReleaseNative();
}
