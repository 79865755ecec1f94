/*
 * Implements the graph object that every backend shares. RenderFile opens a FrameSource through
 * the backend's OpenSource, offers the renderer a YV12 video type and sizes one frame buffer. Run,
 * Pause, Stop and SetCurrentPosition then change state under m_lock and wake the streaming thread,
 * which the first Run or Pause starts. That thread reads each frame into m_frame, feeds decoded
 * sound to the stream voice, waits for the frame's time on a clock built from m_base, m_runStart
 * and m_scale, and hands the frame to the renderer. Callers that must not overlap a read or a
 * delivery take m_streamLock before m_lock, never while holding it.
 */
#include "platform/media/FilterGraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fs/PosixFs.h"

namespace platform::media {

// Full-size luma plane plus two quarter-size chroma planes; 640x480 gives 307200 + 153600 = 460800
// bytes.
size_t YV12FrameBytes(uint32_t width, uint32_t height) {
    const size_t luma = size_t(width) * height;
    return luma + luma / 2;
}

// Each UTF-16 unit is encoded on its own: below 0x100 as one raw byte (0xE9 stays 0xE9), below
// 0x800 as two bytes (0x3A9 gives 0xCE 0xA9), and otherwise as three bytes.
std::string NarrowPath(const char16_t* path) {
    std::string out;
    if (!path) return out;
    // The short-circuit stops at the first mismatch, so a path shorter than four units is never
    // read past its terminator.
    if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') path += 4;
    for (; *path; ++path) {
        const uint32_t c = *path;
        if (c < 0x100) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// Four seconds of output: room for the sound a file interleaves ahead of
// its frames.
constexpr uint32_t kSoundQueueFrames = 4 * audio::kOutputRate;
// At the end of the stream the complete event waits while the voice's queue
// keeps draining; an output that takes nothing for this long ends the wait.
constexpr auto kDrainStall = std::chrono::seconds(1);

// Wraps the shared frame buffer for a single DoRenderSample call, with the times converted to 100
// ns units: time 1.5 and interval 0.04 give start 15000000 and end 15400000.
class Sample final : public MediaSample {
public:
    Sample(uint8_t* data, int32_t bytes, double time, double interval)
        : m_data(data), m_bytes(bytes), m_start(int64_t(time * 1e7)), m_end(int64_t((time + interval) * 1e7)) {}
    Result GetPointer(uint8_t** out) override {
        if (!out) return kErrPointer;
        *out = m_data;
        return kOk;
    }
    int32_t GetActualDataLength() override { return m_bytes; }
    Result GetTime(int64_t* start, int64_t* end) override {
        if (!start || !end) return kErrPointer;
        *start = m_start;
        *end = m_end;
        return kOk;
    }

private:
    uint8_t* m_data;
    int32_t  m_bytes;
    int64_t  m_start, m_end;
};

}  // namespace

FilterGraph::FilterGraph() = default;

// Sets m_quit under the lock so the thread's wait predicate sees it, then joins before releasing
// the voice, source and renderer, because the thread uses all three.
FilterGraph::~FilterGraph() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_sound) m_sound->Release();
    delete m_source;
    if (m_filter) m_filter->Release();
}

uint32_t FilterGraph::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

// acq_rel makes the other threads' writes visible to the thread that deletes the object.
uint32_t FilterGraph::Release() {
    const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

// Each static_cast yields the address of that base subobject, which can differ from this, so
// callers must use the interface they asked for.
Result FilterGraph::QueryInterface(InterfaceId id, void** out) {
    if (!out) return kErrPointer;
    switch (id) {
        case kIidGraphBuilder: *out = static_cast<GraphBuilder*>(this); break;
        case kIidMediaControl: *out = static_cast<MediaControl*>(this); break;
        case kIidMediaEvent: *out = static_cast<MediaEvent*>(this); break;
        case kIidMediaPosition: *out = static_cast<MediaPosition*>(this); break;
        case kIidBasicAudio: *out = static_cast<BasicAudio*>(this); break;
        default: *out = nullptr; return kErrInvalidArg;
    }
    AddRef();
    return kOk;
}

// The reference taken here is released only in the destructor, and the name is ignored.
Result FilterGraph::AddFilter(BaseVideoRenderer* filter, const char16_t*) {
    if (!filter) return kErrPointer;
    // One renderer: the graph connects its one video stream to it.
    if (m_filter) return kErrInvalidCall;
    filter->AddRef();
    m_filter = filter;
    return kOk;
}

// Requires AddFilter first and only one successful call per graph, since a second call fails while
// m_source is set.
Result FilterGraph::RenderFile(const char16_t* file, const char16_t* playList) {
    if (!file) return kErrPointer;
    if (playList) return kErrInvalidArg;
    if (m_source || !m_filter) return kErrInvalidCall;
    const std::string kitPath = NarrowPath(file);
    if (kitPath.empty()) return kErrInvalidArg;
    Result result = kErrFail;
    FrameSource* source = OpenSource(plat::NativePath(kitPath.c_str()), &result);
    // A source that fails while reporting success is still turned into a failure.
    if (!source) return Succeeded(result) ? kErrFail : result;
    const uint32_t w = source->GetWidth(), h = source->GetHeight();
    // Renderer fields are int32_t and buffers are sized from w x h, so the dimensions are bounded
    // here.
    if (w == 0 || h == 0 || w > 16384 || h > 16384) {
        delete source;
        return kErrFail;
    }
    VideoInfoHeader info;
    info.source = info.target = VideoRect{0, 0, int32_t(w), int32_t(h)};
    // For example, an interval of 0.04 s becomes 400000 units of 100 ns.
    info.averageTimePerFrame = int64_t(source->GetFrameInterval() * 1e7);
    info.bitmap.width = int32_t(w);
    info.bitmap.height = int32_t(h);
    // YV12 averages 12 bits per pixel: 8 bits of luma plus two quarter-resolution 8-bit chroma
    // planes.
    info.bitmap.bitCount = 12;
    info.bitmap.compression = source->GetSubtype();
    info.bitmap.sizeImage = uint32_t(YV12FrameBytes(w, h));
    MediaType type;
    type.majorType = kMediaTypeVideo;
    type.subtype = source->GetSubtype();
    type.formatType = kFormatVideoInfo;
    type.formatSize = sizeof info;
    // type and info live on this stack frame, so the renderer can use them only during the two
    // calls below.
    type.format = &info;
    // The renderer must accept the type for the pins to connect.
    if (m_filter->CheckMediaType(&type) != kOk || !Succeeded(m_filter->SetMediaType(&type))) {
        delete source;
        return kErrFail;
    }
    m_frame.assign(YV12FrameBytes(w, h), 0);
    m_source = source;
    // The sound plays as one stream voice on the process's audio output;
    // without either the movie plays silent.
    if (source->HasSound())
        if (audio::Device* device = audio::GetStreamDevice())
            if (audio::AudioFailed(device->CreateStream(kSoundQueueFrames, &m_sound))) m_sound = nullptr;
    // m_duration and the volume are shared with other threads. A volume set before RenderFile had
    // no voice to reach, so it is applied here.
    std::lock_guard<std::mutex> l(m_lock);
    m_duration = source->GetDuration();
    if (m_sound) m_sound->SetVolume(m_volume);
    return kOk;
}

void FilterGraph::StartThread() {
    // Called under m_lock, so concurrent Run and Pause cannot start two threads.
    if (!m_thread.joinable()) m_thread = std::thread(&FilterGraph::StreamLoop, this);
}

Result FilterGraph::Run() {
    if (!m_source) return kErrInvalidCall;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // A repeated Run leaves the clock alone. Otherwise the clock restarts from m_base, which
        // Pause, Stop or a seek left at the held position.
        if (m_state != kStateRunning) {
            m_runStart = Clock::now();
            m_drainProgress = m_runStart;
            m_state = kStateRunning;
        }
        StartThread();
    }
    SetSoundPlaying(true);
    m_wake.notify_all();
    return kOk;
}

void FilterGraph::SetSoundPlaying(bool playing) {
    if (!m_sound) return;
    if (playing) m_sound->Play();
    else m_sound->Stop();
}

Result FilterGraph::Pause() {
    if (!m_source) return kErrInvalidCall;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The position is frozen into m_base before the state changes, because PositionLocked only
        // adds elapsed time while running.
        m_base = PositionLocked(Clock::now());
        m_state = kStatePaused;
        StartThread();
    }
    SetSoundPlaying(false);
    m_wake.notify_all();
    return kOk;
}

// Stop keeps the current position rather than rewinding, and it needs no source.
Result FilterGraph::Stop() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_base = PositionLocked(Clock::now());
        m_state = kStateStopped;
    }
    m_wake.notify_all();
    SetSoundPlaying(false);
    // Wait out a frame being read or delivered: none follows once Stop returns.
    std::lock_guard<std::mutex> wait(m_streamLock);
    return kOk;
}

Result FilterGraph::GetState(int32_t, FilterState* out) {
    if (!out) return kErrPointer;
    std::lock_guard<std::mutex> l(m_lock);
    *out = m_state;
    return kOk;
}

void FilterGraph::PostEventLocked(int32_t code) {
    m_events.push_back(Event{code});
    m_eventWake.notify_all();
}

Result FilterGraph::GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) {
    if (!code || !param1 || !param2) return kErrPointer;
    std::unique_lock<std::mutex> l(m_lock);
    auto ready = [&] { return !m_events.empty(); };
    // A timeout of 0 skips both waits, so an empty queue returns kErrAbort at once.
    if (timeoutMs < 0) m_eventWake.wait(l, ready);
    else if (timeoutMs > 0) m_eventWake.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
    if (m_events.empty()) return kErrAbort;
    *code = m_events.front().code;
    *param1 = 0;
    *param2 = 0;
    m_events.pop_front();
    return kOk;
}

Result FilterGraph::FreeEventParams(int32_t, intptr_t, intptr_t) { return kOk; }

// For example, m_base 2.0, scale 1 and 3 s running give 5.0; with a duration of 4.5 the result is
// clamped to 4.5.
double FilterGraph::PositionLocked(Clock::time_point now) const {
    double position = m_base;
    if (m_state == kStateRunning && m_scale > 0.0)
        position += std::chrono::duration<double>(now - m_runStart).count() * m_scale;
    if (m_duration > 0.0 && position > m_duration) position = m_duration;
    return position;
}

Result FilterGraph::GetDuration(double* seconds) {
    if (!seconds) return kErrPointer;
    if (!m_source) return kErrInvalidCall;
    std::lock_guard<std::mutex> l(m_lock);
    *seconds = m_duration;
    return kOk;
}

Result FilterGraph::GetCurrentPosition(double* seconds) {
    if (!seconds) return kErrPointer;
    if (!m_source) return kErrInvalidCall;
    std::lock_guard<std::mutex> l(m_lock);
    *seconds = PositionLocked(Clock::now());
    return kOk;
}

Result FilterGraph::SetCurrentPosition(double seconds) {
    if (!m_source) return kErrInvalidCall;
    // The negated comparison rejects NaN as well as negatives.
    if (!(seconds >= 0.0) || std::isinf(seconds)) return kErrInvalidArg;
    {
        std::lock_guard<std::mutex> stream(m_streamLock);
        // The source can only return to its first frame, so a seek rewinds and then skips every
        // frame and sound sample before the target.
        if (!m_source->Rewind()) return kErrFail;
        // Sound queued for the old position is not heard.
        m_soundPending.clear();
        if (m_sound) m_sound->Flush();
        std::lock_guard<std::mutex> l(m_lock);
        // Bumping the generation ends the thread's wait for a frame of the old position. Clearing
        // m_pending drops that frame.
        ++m_generation;
        m_pending = false;
        m_atEnd = false;
        m_draining = false;
        m_skipBefore = seconds;
        // The clock restarts at the target, clamped to the duration when it is known.
        m_base = m_duration > 0.0 ? std::min(seconds, m_duration) : seconds;
        m_runStart = Clock::now();
    }
    m_wake.notify_all();
    return kOk;
}

Result FilterGraph::SetVolume(int32_t volume) {
    if (volume < -10000 || volume > 0) return kErrInvalidArg;
    std::lock_guard<std::mutex> l(m_lock);
    m_volume = volume;
    if (m_sound) m_sound->SetVolume(volume);
    return kOk;
}

Result FilterGraph::GetVolume(int32_t* volume) {
    if (!volume) return kErrPointer;
    std::lock_guard<std::mutex> l(m_lock);
    *volume = m_volume;
    return kOk;
}

void FilterGraph::SetClockScale(double scale) {
    std::lock_guard<std::mutex> l(m_lock);
    // Rebasing before the scale changes keeps the position continuous; a scale of 0 or below
    // freezes it.
    m_base = PositionLocked(Clock::now());
    m_runStart = Clock::now();
    m_scale = scale > 0.0 ? scale : 0.0;
}

void FilterGraph::FeedSound() {
    if (!m_sound) return;
    std::vector<int16_t> fresh;
    double start = 0.0;
    if (m_source->TakeSound(&fresh, &start)) {
        double skipBefore;
        {
            std::lock_guard<std::mutex> l(m_lock);
            skipBefore = m_skipBefore;
        }
        // Sound before a seek's target is dropped, as its frames are.
        size_t skip = 0;
        // Samples are interleaved stereo, so each frame is two int16 values: starting 0.5 s before
        // the target skips 0.5 x kOutputRate frames, which is twice that many values.
        if (start + 1e-9 < skipBefore) skip = size_t((skipBefore - start) * audio::kOutputRate) * 2;
        if (skip < fresh.size()) m_soundPending.insert(m_soundPending.end(), fresh.begin() + skip, fresh.end());
    }
    if (m_soundPending.empty()) return;
    // The voice may take fewer frames than offered, and only the taken ones are erased.
    const uint32_t frames = uint32_t(std::min<size_t>(m_soundPending.size() / 2, kSoundQueueFrames));
    const uint32_t taken = m_sound->Write(m_soundPending.data(), frames);
    m_soundPending.erase(m_soundPending.begin(), m_soundPending.begin() + size_t(taken) * 2);
    // A full queue (a clock running ahead of the output) keeps at most one
    // more queue's worth waiting; older sound is dropped.
    if (m_soundPending.size() > size_t(kSoundQueueFrames) * 2)
        m_soundPending.erase(m_soundPending.begin(), m_soundPending.end() - size_t(kSoundQueueFrames) * 2);
}

// The streaming thread: read a frame, wait for its time while running, hand
// it over; at the end of the stream let the voice play out its queue, post
// the complete event and idle until a seek or the end of the graph.
void FilterGraph::StreamLoop() {
    const double interval = m_source->GetFrameInterval();
    for (;;) {
        std::unique_lock<std::mutex> stream(m_streamLock);
        std::unique_lock<std::mutex> l(m_lock);
        // Both locks are held here, in stream-then-state order.
        if (m_quit) return;
        if (m_state != kStateRunning || m_atEnd) {
            // Both locks are released and only m_lock is retaken to wait, so Stop and seeks are
            // not blocked while the thread idles.
            l.unlock();
            stream.unlock();
            l.lock();
            m_wake.wait(l, [&] { return m_quit || (m_state == kStateRunning && !m_atEnd); });
            continue;
        }
        if (m_draining) {
            l.unlock();
            FeedSound();
            // m_sound is non-null here because m_draining is only set when a voice exists.
            const uint32_t queued = m_sound->GetQueuedFrames() + uint32_t(m_soundPending.size() / 2);
            l.lock();
            const auto now = Clock::now();
            // Starting from UINT32_MAX, the first measurement always counts as progress.
            if (queued < m_drainQueued) {
                m_drainQueued = queued;
                m_drainProgress = now;
            }
            // The event is posted when the queue empties, or when it has not shrunk for
            // kDrainStall.
            if (queued == 0 || now - m_drainProgress >= kDrainStall) {
                m_draining = false;
                m_atEnd = true;
                // Silent from here until Run: a rewind that follows the end
                // must not start the clip's sound again by itself.
                m_sound->Stop();
                PostEventLocked(kEventComplete);
                continue;
            }
            stream.unlock();
            // Polls every 5 ms with the stream lock released, leaving early on quit or any state
            // change.
            m_wake.wait_for(l, std::chrono::milliseconds(5), [&] { return m_quit || m_state != kStateRunning; });
            continue;
        }
        if (!m_pending) {
            // Read outside m_lock: decoding takes time and callers only
            // need m_streamLock to wait for it.
            l.unlock();
            double time = 0.0;
            int32_t bytes = 0;
            const bool got = m_source->ReadFrame(m_frame.data(), m_frame.size(), &time, &bytes);
            FeedSound();
            l.lock();
            if (!got) {
                // With a real-time clock the sound still queued is played out
                // before the end is told: the rewind that follows drops it.
                if (m_sound && m_scale > 0.0) {
                    m_draining = true;
                    m_drainQueued = UINT32_MAX;
                    m_drainProgress = Clock::now();
                    continue;
                }
                m_atEnd = true;
                // With scale 0 the position follows the frames delivered, so the end leaves it at
                // the duration.
                if (m_scale == 0.0) m_base = m_duration;
                PostEventLocked(kEventComplete);
                continue;
            }
            // A frame before a seek's target is dropped and the next one read at once.
            if (time + 1e-9 < m_skipBefore) continue;
            m_pending = true;
            m_pendingTime = time;
            m_pendingBytes = bytes;
        }
        if (m_scale > 0.0) {
            // Wait (without holding the stream) until the frame is due or
            // anything changes.
            const uint32_t generation = m_generation;
            // For example, m_base 2.0, a frame at 2.5 and scale 2 make it due 0.25 s after
            // m_runStart. A late frame is delivered at once, not dropped.
            const auto due = m_runStart + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>((m_pendingTime - m_base) / m_scale));
            if (Clock::now() < due) {
                stream.unlock();
                m_wake.wait_until(l, due, [&] {
                    return m_quit || m_state != kStateRunning || m_generation != generation;
                });
                continue;  // check everything again with the stream held
            }
        } else {
            m_base = m_pendingTime;
        }
        m_pending = false;
        const double time = m_pendingTime;
        const int32_t bytes = m_pendingBytes;
        l.unlock();
        Sample sample(m_frame.data(), bytes, time, interval);
        // m_streamLock is still held, so Stop and seeks wait for the renderer to return.
        m_filter->DoRenderSample(&sample);
    }
}

}  // namespace platform::media
