// fFragmentScreenQuad: the geometry every full-screen pass draws, one
// triangle covering the render target with texture coordinates 0 to 1
// across it, shifted by half a texel so texels land on pixels; and the
// utility effect for clearing and for copying with a channel mix.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dSurface;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
struct f3dxParameter;

class fFragmentScreenQuad {
public:
    // Makes the vertex declaration ("position" three floats, "texcoord" two,
    // 20 bytes) and loads the utility effect into the pool. The owner is the
    // render layer that draws through it (may be null).
    fFragmentScreenQuad(void* owner, f3dDevice* device, f3dxEffectPool* pool);
    ~fFragmentScreenQuad();
    fFragmentScreenQuad(const fFragmentScreenQuad&) = delete;
    fFragmentScreenQuad& operator=(const fFragmentScreenQuad&) = delete;

    // Draws the covering triangle for the target surface; the caller has
    // set the target and committed its effect. Nothing is drawn when the
    // vertices cannot be locked.
    void DrawFullScreen(const f3dSurface* target, bool mirrorU, bool mirrorV);
    // The same for the device's current target size, each flag (0 or 1)
    // choosing between keeping and mirroring its axis.
    void DrawFullScreenWithFlips(uint32_t flipA, uint32_t flipB);

    // The three vertices (x, y, z, u, v each) for a width x height target.
    static void MakeTriangle(float out[15], uint32_t width, uint32_t height, float signU, float signV);

    enum Handle { kClearColour, kSrcTexture, kSrcSampler, kDotR, kDotG, kDotB, kDotA, kHandleCount };
    static const char* const kHandleNames[kHandleCount];
    static constexpr uint32_t kTechniqueClear = 0;
    static constexpr uint32_t kTechniqueCopy = 1;

    f3dxEffect* GetEffect() const { return m_effect; }
    const f3dxParameter* GetHandle(Handle h) const { return m_handles[h]; }
    f3dVertexStreamFormat* GetDeclaration() const { return m_declaration; }
    void* GetOwner() const { return m_owner; }

private:
    void Draw(uint32_t width, uint32_t height, float signU, float signV);

    void*                  m_owner;
    f3dDevice*             m_device;
    f3dVertexStreamFormat* m_declaration = nullptr;
    f3dxEffect*            m_effect = nullptr;
    const f3dxParameter*   m_handles[kHandleCount] = {};
};
