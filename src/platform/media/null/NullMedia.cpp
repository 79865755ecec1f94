/*
 * Provides a filter graph whose source is a synthetic clip that the tests describe, so code above
 * the media service runs without real files. NullGraph passes each call through to FilterGraph
 * unless the matching switch in g_switches forces kErrFail, and counts selected calls in g_counts.
 * NullSource copies g_clip when a file is opened, so changes to the clip affect only later opens.
 * g_liveGraphs rises in the constructor and falls in the destructor, which lets tests detect
 * graphs that were never released. ResetForTest restores clip, switches and counts, but not the
 * live count.
 */
#include "platform/media/null/NullMedia.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/media/FilterGraph.h"

namespace platform::media::null {

namespace {

// These globals are plain, non-atomic state for single-threaded test setup; only the live-graph
// count is atomic.
NullClip g_clip;
TestSwitches g_switches;
CallCounts g_counts;
std::atomic<uint32_t> g_liveGraphs{0};

class NullSource final : public FrameSource {
public:
    // A copy of the clip: later edits to g_clip do not change a source that is already open.
    NullSource(const NullClip& clip, int32_t sampleBytes) : m_clip(clip), m_sampleBytes(sampleBytes) {}
    uint32_t GetWidth() const override { return m_clip.width; }
    uint32_t GetHeight() const override { return m_clip.height; }
    // Example: 10 frames at 25 fps last 0.4 s.
    double GetDuration() const override { return m_clip.frameCount / m_clip.framesPerSecond; }
    double GetFrameInterval() const override { return 1.0 / m_clip.framesPerSecond; }
    uint32_t GetSubtype() const override { return m_subtype; }
    void SetSubtype(uint32_t subtype) { m_subtype = subtype; }

    bool ReadFrame(uint8_t* frame, size_t capacity, double* time, int32_t* bytes) override {
        if (m_next >= m_clip.frameCount) return false;
        // Never more than the caller's buffer holds.
        const size_t full = std::min(capacity, YV12FrameBytes(m_clip.width, m_clip.height));
        // The fill callback is handed the whole buffer and writes its own frame; without one,
        // frame i is filled with the byte i & 0xFF (frame 300 gives 44).
        if (m_clip.fill) m_clip.fill(m_next, frame);
        else std::memset(frame, int(m_next & 0xFF), full);
        *time = m_next / m_clip.framesPerSecond;
        *bytes = int32_t(m_sampleBytes >= 0 ? std::min<size_t>(size_t(m_sampleBytes), full) : full);
        // Returns false once every frame has been handed out, until Rewind starts over.
        ++m_next;
        return true;
    }
    bool Rewind() override {
        m_next = 0;
        return true;
    }

private:
    NullClip m_clip;
    int32_t  m_sampleBytes;
    uint32_t m_subtype = kMediaSubtypeYV12;
    uint32_t m_next = 0;
};

class NullGraph final : public FilterGraph {
public:
    NullGraph() { g_liveGraphs.fetch_add(1); }

    Result QueryInterface(InterfaceId id, void** out) override {
        // The bound 6 matches the size of failQueryInterface, so ids outside it always reach the
        // base.
        if (out && uint32_t(id) < 6 && g_switches.failQueryInterface[id]) {
            *out = nullptr;
            return kErrFail;
        }
        return FilterGraph::QueryInterface(id, out);
    }
    Result AddFilter(BaseVideoRenderer* filter, const char16_t* name) override {
        return g_switches.failAddFilter ? kErrFail : FilterGraph::AddFilter(filter, name);
    }
    Result RenderFile(const char16_t* file, const char16_t* playList) override {
        return g_switches.failRenderFile ? kErrFail : FilterGraph::RenderFile(file, playList);
    }
    Result Run() override {
        ++g_counts.run;
        return g_switches.failRun ? kErrFail : FilterGraph::Run();
    }
    Result Pause() override {
        ++g_counts.pause;
        return g_switches.failPause ? kErrFail : FilterGraph::Pause();
    }
    Result Stop() override {
        ++g_counts.stop;
        return g_switches.failStop ? kErrFail : FilterGraph::Stop();
    }
    Result GetState(int32_t timeoutMs, FilterState* out) override {
        ++g_counts.getState;
        if (g_switches.failGetState) return kErrFail;
        const Result r = FilterGraph::GetState(timeoutMs, out);
        // Reports a stopped graph as still paused for stopPolls calls, counting down, so tests can
        // exercise code that waits for a stop.
        if (r == kOk && *out == kStateStopped && g_switches.stopPolls > 0) {
            --g_switches.stopPolls;
            *out = kStatePaused;
        }
        return r;
    }
    Result GetEvent(int32_t* code, intptr_t* p1, intptr_t* p2, int32_t timeoutMs) override {
        return g_switches.failGetEvent ? kErrFail : FilterGraph::GetEvent(code, p1, p2, timeoutMs);
    }
    Result GetDuration(double* seconds) override {
        return g_switches.failGetDuration ? kErrFail : FilterGraph::GetDuration(seconds);
    }
    Result GetCurrentPosition(double* seconds) override {
        return g_switches.failGetPosition ? kErrFail : FilterGraph::GetCurrentPosition(seconds);
    }
    Result SetCurrentPosition(double seconds) override {
        ++g_counts.setPosition;
        g_counts.lastPosition = seconds;
        return g_switches.failSetPosition ? kErrFail : FilterGraph::SetCurrentPosition(seconds);
    }
    Result SetVolume(int32_t volume) override {
        ++g_counts.volume;
        return FilterGraph::SetVolume(volume);
    }
    Result GetVolume(int32_t* volume) override {
        ++g_counts.volume;
        return FilterGraph::GetVolume(volume);
    }

protected:
    // Protected: callers cannot delete a graph directly, and the count falls only when the graph
    // itself is destroyed.
    ~NullGraph() override { g_liveGraphs.fetch_sub(1); }

    FrameSource* OpenSource(const std::string&, Result* result) override {
        // The negated test also rejects a NaN frame rate, which a plain "<= 0" check would let
        // through.
        if (g_clip.width == 0 || g_clip.height == 0 || g_clip.frameCount == 0 || !(g_clip.framesPerSecond > 0.0)) {
            *result = kErrFail;
            return nullptr;
        }
        auto* source = new (std::nothrow) NullSource(g_clip, g_switches.sampleBytes);
        if (!source) {
            *result = kErrOutOfMemory;
            return nullptr;
        }
        source->SetSubtype(g_switches.subtype);
        SetClockScale(g_switches.clockScale);
        return source;
    }
};

}  // namespace

NullClip& GetClip() { return g_clip; }
TestSwitches& GetTestSwitches() { return g_switches; }
CallCounts& GetCallCounts() { return g_counts; }
uint32_t GetLiveGraphCount() { return g_liveGraphs.load(); }

void ResetForTest() {
    g_clip = NullClip();
    g_switches = TestSwitches();
    g_counts = CallCounts();
}

Result CreateNullGraph(GraphBuilder** out) {
    if (!out) return kErrPointer;
    *out = nullptr;
    if (g_switches.failCreate) return kErrFail;
    auto* graph = new (std::nothrow) NullGraph();
    if (!graph) return kErrOutOfMemory;
    *out = graph;
    return kOk;
}

}  // namespace platform::media::null
