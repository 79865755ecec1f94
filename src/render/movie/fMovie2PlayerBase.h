// fMovie2PlayerBase: the abstract movie player the application drives by
// polling: it asks for the state and calls the operations once per frame.
// The player decodes a video file and hands each frame to the renderer as
// an ordinary 32-bit texture.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class f3dDevice;
class f3dTexture;
class f3dxEffectPool;
class fMovie2FrameTextures;

// Player states.
enum fMovie2State : int32_t {
    kfMovie2Closed = 0,    // no graph
    kfMovie2Opened = 1,    // graph built, duration and size known
    kfMovie2Ready = 2,     // textures made, at the start, not running
    kfMovie2Paused = 3,
    kfMovie2Playing = 4,
    kfMovie2Finished = 6,
    kfMovie2Failed = 7,    // a media call failed while playing; only Close leads on
};

// An optional object the player owns and destroys, to which it forwards two
// operations.
class fMovie2Auxiliary {
public:
    virtual ~fMovie2Auxiliary() = default;
    virtual void Reserved() {}
    virtual void Forward(int32_t value) = 0;
    virtual void Notify() = 0;
};

class fMovie2PlayerBase {
public:
    fMovie2PlayerBase(const fString& fileName, f3dDevice* device, fMovie2Auxiliary* auxiliary,
                      f3dxEffectPool* pool)
        : m_fileName(fileName), m_device(device), m_auxiliary(auxiliary), m_pool(pool) {}
    fMovie2PlayerBase(const fMovie2PlayerBase&) = delete;
    fMovie2PlayerBase& operator=(const fMovie2PlayerBase&) = delete;

    virtual ~fMovie2PlayerBase() = default;
    virtual bool Open() = 0;
    virtual bool CreateResources() = 0;
    virtual f3dTexture* RenderFrame() = 0;
    virtual fMovie2FrameTextures* Update() = 0;
    virtual int32_t Reserved6(int32_t a, int32_t b) = 0;
    virtual int32_t Reserved7() = 0;
    virtual void ForwardToAuxiliary(int32_t value) = 0;
    virtual void NotifyAuxiliary() = 0;
    virtual int64_t GetPosition() = 0;
    virtual bool Close() = 0;
    virtual bool Finish() = 0;
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
    virtual int32_t GetState() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19(int32_t a, int32_t b, int32_t c) = 0;

    int64_t GetDuration() const { return m_duration; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    const fString& GetFileName() const { return m_fileName; }
    f3dTexture* GetOutputTexture() const { return m_output; }
    bool GetLoop() const { return m_loop; }
    void SetLoop(bool loop) { m_loop = loop; }

protected:
    fString            m_fileName;
    int64_t            m_duration = 0;  // milliseconds
    uint32_t           m_width = 0;
    uint32_t           m_height = 0;
    f3dDevice*         m_device;
    fMovie2Auxiliary*  m_auxiliary;
    f3dxEffectPool*    m_pool;
    f3dTexture*        m_output = nullptr;
    int32_t            m_state = kfMovie2Closed;
    bool               m_loop = false;
};
