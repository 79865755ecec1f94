// FilterGraph: the graph object every media backend shares. It implements
// the graph's interfaces over a FrameSource the backend opens: connection
// to the renderer, the state machine, the clock, the event queue and the
// streaming thread that reads frames from the source and hands them to the
// renderer at their presentation times. A backend derives from it to supply
// OpenSource (and, for tests, to fail calls on request).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/media/Media.h"

namespace platform::media {

namespace audio = ::platform::audio;

// One decoded video stream.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual uint32_t GetWidth() const = 0;
    virtual uint32_t GetHeight() const = 0;
    // Seconds; 0 when unknown.
    virtual double GetDuration() const = 0;
    // Seconds between frames; 0 when unknown.
    virtual double GetFrameInterval() const { return 0.0; }
    // The subtype the source offers the renderer.
    virtual uint32_t GetSubtype() const { return kMediaSubtypeYV12; }
    // The next frame written to frame (capacity bytes: at least
    // YV12FrameBytes of the size) as tightly packed Y, V and U planes of
    // the source's size, chroma at the integer halves; its presentation
    // time in seconds and the bytes it holds. False at the end of the
    // stream (or at the first error that ends it).
    virtual bool ReadFrame(uint8_t* frame, size_t capacity, double* time, int32_t* bytes) = 0;
    // Back to the first frame; false when the stream cannot be read again.
    virtual bool Rewind() = 0;
    // Whether the source decodes a sound stream along with the frames.
    virtual bool HasSound() const { return false; }
    // Appends the sound decoded since the last call (interleaved 16-bit
    // stereo at the audio output's rate) to out; *start is the stream time
    // in seconds of its first frame. False when there is none.
    virtual bool TakeSound(std::vector<int16_t>* /*out*/, double* /*start*/) { return false; }
};

// The bytes of one YV12 frame as the renderer takes it: w x h + (w x h) / 2.
size_t YV12FrameBytes(uint32_t width, uint32_t height);

// The kit path of a wide path: units below 256 are bytes (the long-path
// form of a byte path), others UTF-8; a leading "\\?\" is dropped.
std::string NarrowPath(const char16_t* path);

class FilterGraph : public GraphBuilder,
                    public MediaControl,
                    public MediaEvent,
                    public MediaPosition,
                    public BasicAudio {
public:
    FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    uint32_t AddRef() override;
    uint32_t Release() override;
    Result QueryInterface(InterfaceId id, void** out) override;

    Result AddFilter(BaseVideoRenderer* filter, const char16_t* name) override;
    Result RenderFile(const char16_t* file, const char16_t* playList) override;

    Result Run() override;
    Result Pause() override;
    Result Stop() override;
    Result GetState(int32_t timeoutMs, FilterState* out) override;

    Result GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) override;
    Result FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) override;

    Result GetDuration(double* seconds) override;
    Result GetCurrentPosition(double* seconds) override;
    Result SetCurrentPosition(double seconds) override;

    Result SetVolume(int32_t volume) override;
    Result GetVolume(int32_t* volume) override;

    // Stream seconds per wall-clock second; 0 hands frames over as fast as
    // they are read (the position is then the last frame's time).
    void SetClockScale(double scale);

protected:
    virtual ~FilterGraph();
    // Opens the file at the system path; null with *result set on failure.
    virtual FrameSource* OpenSource(const std::string& nativePath, Result* result) = 0;

private:
    using Clock = std::chrono::steady_clock;

    void StartThread();
    void StreamLoop();
    double PositionLocked(Clock::time_point now) const;
    void PostEventLocked(int32_t code);
    // Moves the source's new sound into the stream voice (streaming thread,
    // m_streamLock held).
    void FeedSound();
    void SetSoundPlaying(bool playing);

    std::atomic<uint32_t> m_refs{1};
    BaseVideoRenderer*    m_filter = nullptr;
    FrameSource*          m_source = nullptr;
    std::vector<uint8_t>  m_frame;
    // The stream voice of a source with sound on the audio output (null:
    // the movie plays silent), and sound decoded but not yet queued on it.
    audio::Stream*        m_sound = nullptr;
    std::vector<int16_t>  m_soundPending;

    // Held by the streaming thread while it reads or delivers a frame, and
    // by callers that must not overlap either (stop, seek, destruction).
    // Taken before m_lock, never while holding it.
    std::mutex m_streamLock;

    std::mutex              m_lock;  // everything below
    std::condition_variable m_wake;
    std::condition_variable m_eventWake;
    std::thread             m_thread;
    FilterState             m_state = kStateStopped;
    bool                    m_quit = false;
    bool                    m_atEnd = false;
    // The frames have ended and the voice still plays the last of the sound:
    // the complete event waits for its queue to empty (or to stop draining).
    bool                    m_draining = false;
    uint32_t                m_drainQueued = 0;    // the fewest frames seen queued meanwhile
    Clock::time_point       m_drainProgress;      // when that number last fell
    bool                    m_pending = false;   // a frame read but not yet delivered
    double                  m_pendingTime = 0.0;
    int32_t                 m_pendingBytes = 0;
    uint32_t                m_generation = 0;    // moved by seeks: a pending frame of an older one is dropped
    double                  m_skipBefore = 0.0;  // frames before this time are not shown
    double                  m_base = 0.0;        // the position at m_runStart (or while not running)
    Clock::time_point       m_runStart;
    double                  m_scale = 1.0;
    double                  m_duration = 0.0;
    int32_t                 m_volume = 0;
    struct Event {
        int32_t code;
    };
    std::deque<Event> m_events;
};

}  // namespace platform::media
