// fMovie2Player: the movie player over the platform's filter graph. Open
// builds the graph with the texture renderer at its end; CreateResources
// makes the plane textures, the render target and the conversion effect;
// each RenderFrame copies the newest frame into the plane textures, converts
// them to RGBA on the GPU and copies the result into the output texture.
// The end of the stream is found by polling the graph's event queue.
#pragma once
#include <cstdint>

#include "platform/media/Media.h"
#include "render/movie/fMovie2PlayerBase.h"

class f3dSurface;
class f3dVertexStreamFormat;
class f3dxEffect;
class fMovie2TextureRenderer;
struct f3dxParameter;

class fMovie2Player final : public fMovie2PlayerBase {
public:
    fMovie2Player(const fString& fileName, f3dDevice* device, fMovie2Auxiliary* auxiliary, f3dxEffectPool* pool);
    // Releases the auxiliary object, the graph's interfaces and whatever
    // Close has not released yet.
    ~fMovie2Player() override;

    bool Open() override;
    bool CreateResources() override;
    f3dTexture* RenderFrame() override;
    fMovie2FrameTextures* Update() override;
    int32_t Reserved6(int32_t, int32_t) override { return 0; }
    int32_t Reserved7() override { return -1; }
    void ForwardToAuxiliary(int32_t value) override;
    void NotifyAuxiliary() override;
    int64_t GetPosition() override;
    bool Close() override;
    bool Finish() override;
    bool Play() override;
    bool Pause() override;
    bool Resume() override { return Play(); }
    bool Stop() override;
    int32_t GetState() override { return m_state; }
    void Reserved18() override {}
    void Reserved19(int32_t, int32_t, int32_t) override {}

    fMovie2TextureRenderer* GetRenderer() const { return m_renderer; }
    fMovie2FrameTextures* GetDisplayedSet() const { return m_displayed; }
    fMovie2FrameTextures* GetFillingSet() const { return m_filling; }
    f3dSurface* GetRenderTarget() const { return m_renderTarget; }
    f3dxEffect* GetEffect() const { return m_effect; }
    f3dVertexStreamFormat* GetDeclaration() const { return m_declaration; }

    // The four screen-quad vertices (x, y, u, v) for a width x height target.
    static void MakeQuad(float out[16], uint32_t width, uint32_t height);

private:
    void PollEvents();
    void ReleaseGraph();
    void ReleaseResources();

    platform::media::GraphBuilder*  m_graph = nullptr;
    platform::media::MediaControl*  m_control = nullptr;
    platform::media::MediaEvent*    m_events = nullptr;
    platform::media::MediaPosition* m_position = nullptr;
    platform::media::BasicAudio*    m_audio = nullptr;
    fMovie2TextureRenderer*         m_renderer = nullptr;
    fMovie2FrameTextures*           m_displayed = nullptr;
    fMovie2FrameTextures*           m_filling = nullptr;
    f3dVertexStreamFormat*          m_declaration = nullptr;
    f3dSurface*                     m_renderTarget = nullptr;
    f3dxEffect*                     m_effect = nullptr;
    const f3dxParameter*            m_planes[3] = {};
};
