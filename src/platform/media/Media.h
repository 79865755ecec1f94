// The platform's movie service, shaped as a filter graph is: a graph
// manager that opens a file and connects its first video stream to a video
// renderer filter the caller adds, with media control (run, pause, stop),
// an event queue, a position in seconds and a volume interface, each a
// reference-counted interface of the one graph object. The renderer is
// derived from BaseVideoRenderer: the graph offers it the stream's media
// type at connection and hands it each frame, as tightly packed planes, on
// the graph's streaming thread at the frame's presentation time. State
// changes complete at once. The names and codes are our own. One backend
// is chosen by CreateFilterGraph: ffmpeg/ decodes files, null/ plays frames
// a test supplies.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Result.h"

namespace platform::media {

using Result = ::platform::Result;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Media types: major type and subtype as four-character codes.
constexpr uint32_t kMediaTypeVideo = FourCC('v', 'i', 'd', 's');
constexpr uint32_t kMediaTypeAudio = FourCC('a', 'u', 'd', 's');
constexpr uint32_t kMediaSubtypeYV12 = FourCC('Y', 'V', '1', '2');
constexpr uint32_t kMediaSubtypeRGB32 = FourCC('R', 'G', 'B', '4');

// Format block kinds.
enum FormatType : uint32_t {
    kFormatNone = 0,
    kFormatVideoInfo = 1,   // a VideoInfoHeader
    kFormatWaveFormat = 2,
};

struct BitmapInfoHeader {
    uint32_t size = sizeof(BitmapInfoHeader);
    int32_t  width = 0;
    int32_t  height = 0;  // negative: top-down rows
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // a four-character code
    uint32_t sizeImage = 0;
    int32_t  xPelsPerMeter = 0;
    int32_t  yPelsPerMeter = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
};

struct VideoRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct VideoInfoHeader {
    VideoRect        source;
    VideoRect        target;
    uint32_t         bitRate = 0;
    uint32_t         bitErrorRate = 0;
    int64_t          averageTimePerFrame = 0;  // 100 ns units
    BitmapInfoHeader bitmap;
};

struct MediaType {
    uint32_t    majorType = 0;
    uint32_t    subtype = 0;
    uint32_t    formatType = kFormatNone;
    uint32_t    formatSize = 0;
    const void* format = nullptr;
};

// A class identifier.
struct ClassId {
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    uint8_t  data4[8] = {};
};
bool operator==(const ClassId& a, const ClassId& b);

// One frame handed to the renderer; valid for the call only.
class MediaSample {
public:
    virtual Result GetPointer(uint8_t** out) = 0;
    // Bytes of data the sample holds.
    virtual int32_t GetActualDataLength() = 0;
    // Presentation start and end in 100 ns units from the stream's start.
    virtual Result GetTime(int64_t* start, int64_t* end) = 0;

protected:
    ~MediaSample() = default;
};

// The base of a video renderer filter: a reference count (the last Release
// deletes it) and the three operations the graph calls. CheckMediaType and
// SetMediaType run during RenderFile on the caller's thread; DoRenderSample
// runs on the streaming thread.
class BaseVideoRenderer {
public:
    // The renderer's class; name and outer object as the filter's creator
    // gives them (both may be null). *result is set to success.
    BaseVideoRenderer(const ClassId& classId, const char* name, void* outer, Result* result);
    BaseVideoRenderer(const BaseVideoRenderer&) = delete;
    BaseVideoRenderer& operator=(const BaseVideoRenderer&) = delete;

    // Counts start at 0; the creator takes its own reference.
    uint32_t AddRef();
    uint32_t Release();
    uint32_t GetRefCount() const { return m_refs.load(std::memory_order_relaxed); }
    const ClassId& GetClassId() const { return m_classId; }

    virtual Result CheckMediaType(const MediaType* type) = 0;
    virtual Result SetMediaType(const MediaType* type) = 0;
    virtual Result DoRenderSample(MediaSample* sample) = 0;

protected:
    virtual ~BaseVideoRenderer() = default;

private:
    ClassId               m_classId;
    std::atomic<uint32_t> m_refs{0};
};

// The graph's interfaces, obtained with QueryInterface.
enum InterfaceId : uint32_t {
    kIidGraphBuilder = 1,
    kIidMediaControl = 2,
    kIidMediaEvent = 3,
    kIidMediaPosition = 4,
    kIidBasicAudio = 5,
};

class Unknown {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // The interface with one more reference on the graph; kErrPointer for a
    // null out, kErrInvalidArg (and *out null) for an unknown interface.
    virtual Result QueryInterface(InterfaceId id, void** out) = 0;

protected:
    ~Unknown() = default;
};

class GraphBuilder : public Unknown {
public:
    // Adds a renderer under a name; the graph holds a reference on it until
    // it is released.
    virtual Result AddFilter(BaseVideoRenderer* filter, const char16_t* name) = 0;
    // Opens the file (a kit path in UTF-16, long-path prefix allowed) and
    // connects its first video stream to the added renderer. Fails when the
    // file cannot be opened, has no video stream or no decoder for it, or
    // the renderer accepts none of the offered media types. The play list
    // must be null.
    virtual Result RenderFile(const char16_t* file, const char16_t* playList) = 0;

protected:
    ~GraphBuilder() = default;
};

enum FilterState : int32_t { kStateStopped = 0, kStatePaused = 1, kStateRunning = 2 };

class MediaControl : public Unknown {
public:
    virtual Result Run() = 0;
    virtual Result Pause() = 0;
    virtual Result Stop() = 0;
    virtual Result GetState(int32_t timeoutMs, FilterState* out) = 0;

protected:
    ~MediaControl() = default;
};

// Event codes.
constexpr int32_t kEventComplete = 0x01;  // every stream has reached its end

class MediaEvent : public Unknown {
public:
    // The oldest event; kErrAbort when none arrives within the timeout
    // (0: do not wait, negative: wait without limit).
    virtual Result GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) = 0;
    virtual Result FreeEventParams(int32_t code, intptr_t param1, intptr_t param2) = 0;

protected:
    ~MediaEvent() = default;
};

class MediaPosition : public Unknown {
public:
    virtual Result GetDuration(double* seconds) = 0;
    virtual Result GetCurrentPosition(double* seconds) = 0;
    // Moves playback to the time; frames before it are not shown.
    virtual Result SetCurrentPosition(double seconds) = 0;

protected:
    ~MediaPosition() = default;
};

class BasicAudio : public Unknown {
public:
    // Hundredths of a decibel, -10000 (silence) to 0.
    virtual Result SetVolume(int32_t volume) = 0;
    virtual Result GetVolume(int32_t* volume) = 0;

protected:
    ~BasicAudio() = default;
};

// A new filter graph of the backend named (null or empty: the
// FE_MEDIA_BACKEND environment setting, else the default, "ffmpeg"), with
// one reference. kErrPointer for a null out; kErrFail, with the known names
// reported, for an unknown backend.
Result CreateFilterGraph(GraphBuilder** out, const char* backend = nullptr);

}  // namespace platform::media
