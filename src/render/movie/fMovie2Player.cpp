/*
 * Plays a movie file through a platform media filter graph that decodes into an
 * fMovie2TextureRenderer, and converts each decoded frame from Y, U and V planes to an RGBA
 * texture. Open moves Closed to Opened and reads the size and duration. CreateResources moves
 * Opened to Ready by making the device objects and the conversion effect. Play, Pause and Stop
 * then drive the graph while Update or RenderFrame run each frame. Two frame texture sets
 * alternate: the renderer copies into the filling set, which becomes the displayed set once it
 * holds a frame.
 */
#include "render/movie/fMovie2Player.h"

#include <cstring>
#include <new>

#include "core/file/fPath.h"
#include "core/str/fWString.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/movie/fMovie2FrameTextures.h"
#include "render/movie/fMovie2TextureRenderer.h"
#include "render/movie/fMovie2YuvRgbaEffect.h"

namespace media = platform::media;

namespace {

// These are the effect parameters bound to the Y, U and V textures, in that order, matching
// set->y, u and v in RenderFrame.
const char* const kPlaneNames[3] = {"t_Y", "t_U", "t_V"};

// The pointer is nulled after release, so a second call does nothing.
template <class T>
void ReleaseInterface(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

fMovie2Player::fMovie2Player(const fString& fileName, f3dDevice* device, fMovie2Auxiliary* auxiliary,
                             f3dxEffectPool* pool)
    : fMovie2PlayerBase(fileName, device, auxiliary, pool) {}

fMovie2Player::~fMovie2Player() {
    delete m_auxiliary;
    m_auxiliary = nullptr;
    // The graph goes first: its streaming thread stops before the renderer
    // it writes into loses the player's reference.
    ReleaseGraph();
    ReleaseResources();
}

// The renderer is released last, after the graph. Every pointer ends null, so Open can build the
// graph again.
void fMovie2Player::ReleaseGraph() {
    ReleaseInterface(m_audio);
    ReleaseInterface(m_position);
    ReleaseInterface(m_events);
    ReleaseInterface(m_control);
    ReleaseInterface(m_graph);
    ReleaseInterface(m_renderer);
}

// Frees and nulls every device object and the effect; m_state is left for the caller to set.
void fMovie2Player::ReleaseResources() {
    if (m_effect) m_effect->Release();
    m_effect = nullptr;
    for (const f3dxParameter*& p : m_planes) p = nullptr;
    if (m_renderTarget) m_renderTarget->Release();
    m_renderTarget = nullptr;
    if (m_displayed) m_displayed->Destroy();
    if (m_filling) m_filling->Destroy();
    m_displayed = m_filling = nullptr;
    if (m_output) m_output->Release();
    m_output = nullptr;
    if (m_declaration) m_declaration->Release();
    m_declaration = nullptr;
}

bool fMovie2Player::Open() {
    if (m_state != kfMovie2Closed) return false;
    // Every step is attempted; any failure releases everything at the end.
    bool ok = media::CreateFilterGraph(&m_graph) == platform::kOk && m_graph;
    media::Result created = platform::kErrFail;
    m_renderer = new (std::nothrow) fMovie2TextureRenderer(&created);
    ok = ok && m_renderer && created == platform::kOk;
    ok = m_graph && m_renderer && m_graph->AddFilter(m_renderer, kfMovie2TextureRendererName) == platform::kOk && ok;
    const fWString wide = fPath::ToLongPathFromString(m_fileName);
    ok = m_graph && m_graph->RenderFile(wide.CStr(), nullptr) == platform::kOk && ok;
    auto query = [&](media::InterfaceId id, auto** out) {
        return m_graph && m_graph->QueryInterface(id, reinterpret_cast<void**>(out)) == platform::kOk && *out;
    };
    ok = query(media::kIidMediaControl, &m_control) && ok;
    ok = query(media::kIidMediaEvent, &m_events) && ok;
    ok = query(media::kIidMediaPosition, &m_position) && ok;
    ok = query(media::kIidBasicAudio, &m_audio) && ok;
    double seconds = 0.0;
    // GetDuration is called only when every step succeeded, because m_position may be null
    // otherwise.
    ok = ok && m_position->GetDuration(&seconds) == platform::kOk;
    // Only the graph is released on failure; m_state stays Closed, so Open can be called again.
    if (!ok) {
        ReleaseGraph();
        return false;
    }
    m_width = m_renderer->GetWidth();
    m_height = m_renderer->GetHeight();
    // Seconds are truncated to milliseconds: 12.3456 s becomes 12345.
    m_duration = static_cast<int64_t>(seconds * 1000.0);
    m_state = kfMovie2Opened;
    return true;
}

bool fMovie2Player::CreateResources() {
    // Refuses unless the player is Opened with a known size and has none of the resources yet, so
    // an existing set is never overwritten.
    if (m_state != kfMovie2Opened || m_width == 0 || m_height == 0 || !m_device || m_output || m_displayed ||
        m_filling || m_renderTarget || m_declaration || m_effect)
        return false;
    // Each vertex holds two float pairs, position then texcoord, which matches the four floats per
    // vertex written by MakeQuad.
    const f3dVertexElementDesc elements[2] = {{f3dFormat_R32G32f_In32, "position", 0},
                                              {f3dFormat_R32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetStreamFormats().Create(elements, 2, 0, -1);
    m_output = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, m_width, m_height, 1, kf3dTextureRenderTarget);
    m_displayed = fMovie2FrameTextures::Create(m_device, m_width, m_height);
    m_filling = fMovie2FrameTextures::Create(m_device, m_width, m_height);
    m_renderTarget = m_device->CreateSurface(f3dFormat_B8G8R8A8un_In32, 0, m_width, m_height, kf3dSurfaceRenderTarget);
    // On failure everything made so far is released and the state stays Opened, so the call can be
    // retried.
    if (!m_declaration || !m_output || !m_displayed || !m_filling || !m_renderTarget) {
        ReleaseResources();
        return false;
    }
    // Without the effect frames are still copied, but converted to nothing.
    if (m_pool) m_effect = f3dxEffectFile::Load(m_pool, kMovie2YuvRgbaEffect, kMovie2YuvRgbaEffectSize, false, nullptr);
    if (m_effect)
        for (int i = 0; i < 3; ++i) m_planes[i] = m_effect->FindParameter(nullptr, kPlaneNames[i], true);
    m_state = kfMovie2Ready;
    return true;
}

void fMovie2Player::PollEvents() {
    if (!m_events) return;
    int32_t code = 0;
    intptr_t p1 = 0, p2 = 0;
    // Reads one event without waiting; kErrAbort means no event was waiting. Any other error marks
    // the player Failed.
    const media::Result r = m_events->GetEvent(&code, &p1, &p2, 0);
    if (r == platform::kErrAbort) return;
    if (r != platform::kOk) {
        m_state = kfMovie2Failed;
        return;
    }
    // When the movie completes it is rewound to 0 and becomes Ready, and it plays again when
    // m_loop is set. If the rewind fails, the player is Failed.
    if (code == media::kEventComplete) {
        if (!m_position || m_position->SetCurrentPosition(0.0) != platform::kOk) {
            m_state = kfMovie2Failed;
        } else {
            m_state = kfMovie2Ready;
            if (m_loop) Play();
        }
    }
    m_events->FreeEventParams(code, p1, p2);
}

// Polls events, copies the renderer's frame into the filling set, and swaps the two sets only when
// the copy produced a frame; otherwise the displayed set is returned unchanged.
fMovie2FrameTextures* fMovie2Player::Update() {
    PollEvents();
    if (!m_filling || !m_displayed) return m_displayed;
    if (m_renderer) m_renderer->CopyFrame(m_filling);
    if (m_filling->HoldsFrame()) {
        fMovie2FrameTextures* shown = m_filling;
        m_filling = m_displayed;
        m_displayed = shown;
        // The set leaving the screen keeps no device objects between frames.
        if (m_filling->HoldsFrame()) m_filling->DropDeviceObjects();
    }
    return m_displayed;
}

// Writes four vertices as (x, y, u, v), clockwise from top-left, covering clip space shifted by
// half a pixel. For a width of 640, dw = 1/640, which is half of one pixel's 2/640 span. A zero
// size is treated as 1.
void fMovie2Player::MakeQuad(float out[16], uint32_t width, uint32_t height) {
    const float dw = 1.0f / float(width ? width : 1);
    const float dh = 1.0f / float(height ? height : 1);
    const float quad[16] = {-1.0f - dw, 1.0f + dh, 0.0f, 0.0f, 1.0f - dw, 1.0f + dh, 1.0f, 0.0f,
                            1.0f - dw,  dh - 1.0f, 1.0f, 1.0f, -1.0f - dw, dh - 1.0f, 0.0f, 1.0f};
    std::memcpy(out, quad, sizeof quad);
}

f3dTexture* fMovie2Player::RenderFrame() {
    fMovie2FrameTextures* set = Update();
    // Returns null when there is no frame to show or a device object is missing; nothing is drawn
    // in that case.
    if (!set || !set->HoldsFrame() || !m_renderTarget || !m_output || !m_device) return nullptr;

    m_renderTarget->EnsureCreated();
    m_device->SetRenderTarget(0, m_renderTarget);
    m_device->SetDepthStencil(nullptr);
    m_device->Clear(kf3dClearColourTargets | kf3dClearDepth | kf3dClearStencil, f3dColour{0}, 1.0f, 0);

    // The quad is written only when the stream can be locked.
    if (void* vertices = m_device->LockStreamVertices(0, m_declaration, 4)) {
        float quad[16];
        MakeQuad(quad, m_renderTarget->GetWidth(), m_renderTarget->GetHeight());
        std::memcpy(vertices, quad, sizeof quad);
        m_device->UnlockStream(0);
    }

    if (m_effect) {
        m_pool->BeginUpdate();
        f3dObjectTable& table = m_pool->GetObjectTable();
        f3dTexture* const planes[3] = {set->y, set->u, set->v};
        for (int i = 0; i < 3; ++i) {
            if (!m_planes[i] || !m_planes[i]->IsObjectLeaf()) continue;
            // The slot takes a reference on the new texture and drops the old one's.
            uint32_t* slot = m_effect->GetWord(m_planes[i]->location);
            const uint32_t handle = table.GetHandle(planes[i], kf3dObjectTexture);
            // An unchanged handle skips the store, so the binding stamps move only when a texture
            // changes.
            if (*slot == handle) continue;
            table.Store(slot, handle);
            m_effect->MoveBindingStamps(m_planes[i]->flags);
        }
        const uint32_t techniques = m_effect->GetDefinition()->techniqueCount;
        // Each technique draws one quad with the current effect and technique set first; a
        // technique whose Commit fails is not drawn.
        for (uint32_t t = 0; t < techniques; ++t) {
            m_pool->currentEffect = m_effect;
            m_pool->currentTechnique = t;
            if (m_effect->Commit()) m_device->Draw(kf3dPrimitiveQuadList, 1, 0);
        }
        m_pool->EndUpdate();
    }

    m_device->ResolveToTexture(0, nullptr, m_output, nullptr, 0, 0);
    // The render target's device object is dropped after every frame; EnsureCreated at the top
    // makes it again.
    m_renderTarget->ReleaseNative();
    return m_output;
}

void fMovie2Player::ForwardToAuxiliary(int32_t value) {
    if (m_auxiliary) m_auxiliary->Forward(value);
}

void fMovie2Player::NotifyAuxiliary() {
    if (m_auxiliary) m_auxiliary->Notify();
}

// Returns the position in milliseconds, or -1 when it cannot be read.
int64_t fMovie2Player::GetPosition() {
    double seconds = 0.0;
    if (!m_position || m_position->GetCurrentPosition(&seconds) != platform::kOk) return -1;
    return static_cast<int64_t>(seconds * 1000.0);
}

// Can be called from any state, always succeeds and leaves the player Closed.
bool fMovie2Player::Close() {
    ReleaseGraph();
    ReleaseResources();
    m_state = kfMovie2Closed;
    return true;
}

bool fMovie2Player::Finish() {
    // Applies only to states ordered after Opened and before Finished. A playing movie is stopped
    // first, and the state becomes Finished even when Stop fails.
    if (m_state <= kfMovie2Opened || m_state >= kfMovie2Finished) return false;
    if (m_control && m_state == kfMovie2Playing) Stop();
    m_state = kfMovie2Finished;
    return true;
}

bool fMovie2Player::Play() {
    if (!m_control) return false;
    const bool ok = m_control->Run() == platform::kOk;
    // A failed Run marks the player Failed rather than leaving the previous state.
    m_state = ok ? kfMovie2Playing : kfMovie2Failed;
    return ok;
}

bool fMovie2Player::Pause() {
    if (!m_control) return false;
    const bool ok = m_control->Pause() == platform::kOk;
    m_state = ok ? kfMovie2Paused : kfMovie2Failed;
    return ok;
}

bool fMovie2Player::Stop() {
    if (!m_control) return false;
    media::Result stopped;
    media::FilterState state = media::kStateRunning;
    // Stop is requested repeatedly until the graph reports the stopped state. The movie is then
    // rewound to 0, and the player becomes Ready only if both steps succeed.
    do {
        stopped = m_control->Stop();
        // A state query that fails ends the wait: the stop has failed.
        if (m_control->GetState(0, &state) != platform::kOk) {
            stopped = platform::kErrFail;
            break;
        }
    } while (state != media::kStateStopped);
    const bool ok = stopped == platform::kOk && m_position && m_position->SetCurrentPosition(0.0) == platform::kOk;
    m_state = ok ? kfMovie2Ready : kfMovie2Failed;
    return ok;
}
