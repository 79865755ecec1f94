// The null media backend: plays a clip the test describes (any file name
// opens it), with switches to fail each graph call, offer another media
// type, hand over short samples and scale the clock. For headless tests of
// everything above the media service.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/media/Media.h"

namespace platform::media::null {

struct NullClip {
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t frameCount = 10;
    double   framesPerSecond = 25.0;
    // Fills frame i (YV12, YV12FrameBytes of the size); unset: every byte
    // of frame i is i & 0xFF.
    std::function<void(uint32_t index, uint8_t* frame)> fill;
};
// The clip every RenderFile opens; a clip of no frames or no size has no
// video stream (RenderFile fails).
NullClip& GetClip();

// Switches that make exactly one kind of call fail (kErrFail) or change
// what the backend offers.
struct TestSwitches {
    bool failCreate = false;
    bool failAddFilter = false;
    bool failRenderFile = false;
    bool failQueryInterface[6] = {};  // by InterfaceId
    bool failRun = false;
    bool failPause = false;
    bool failStop = false;
    bool failGetState = false;
    uint32_t stopPolls = 0;           // GetState answers paused for a stopped graph this many times
    bool failGetEvent = false;
    bool failGetDuration = false;
    bool failGetPosition = false;
    bool failSetPosition = false;
    uint32_t subtype = kMediaSubtypeYV12;  // the subtype offered at connection
    int32_t  sampleBytes = -1;        // >= 0: every sample holds this many bytes
    double   clockScale = 1.0;        // stream seconds per wall-clock second (0: unpaced)
};
TestSwitches& GetTestSwitches();

// Back to the default clip and no switches; the counts to zero.
void ResetForTest();

// Graphs made and alive, calls made.
uint32_t GetLiveGraphCount();
struct CallCounts {
    uint32_t run = 0, pause = 0, stop = 0, getState = 0, setPosition = 0, volume = 0;
    double   lastPosition = -1.0;  // the argument of the last SetCurrentPosition
};
CallCounts& GetCallCounts();

// The backend's factory.
Result CreateNullGraph(GraphBuilder** out);

}  // namespace platform::media::null
