// The software graphics backend: the recording device (its call log,
// host-memory resources and per-draw snapshots) that also executes every
// draw into the bound surfaces. Clears, copies and surface loads are the
// recording device's. Shaders are decoded once per bytecode; a draw whose
// shaders cannot run is reported and leaves the targets as they were.
//
// A draw's vertices are shaded and its triangles set up when it is made;
// its pixels are queued per screen tile and drawn by the workers in the
// background, each tile's draws in submission order. Everything that
// reads or writes surface memory on the CPU (locks, clears, copies,
// presenting, query results, freeing a resource) first finishes the
// queued draws, and so does a draw that samples memory a queued draw
// writes, or writes memory a queued draw samples. A colour clear, once
// the queue is finished, is itself queued on its tiles when there are
// workers, and counts as a queued draw that writes its surface.
#pragma once
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/soft/DrawRepeat.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/TileQueue.h"
#include "platform/gpu/soft/VertexFetch.h"
#include "platform/gpu/soft/VertexMarks.h"

namespace platform::gpu::soft {

class SoftOcclusionQuery;
struct PixelWorker;
struct PixelInput;
struct PrimitiveBox;
class DrawListPool;

class SoftDevice : public record::RecordDevice {
public:
    // focusWindow is presented into when the parameters name no window.
    explicit SoftDevice(const PresentParameters& parameters, void* focusWindow = nullptr);
    ~SoftDevice() override;

    Result Reset(PresentParameters* parameters) override;
    // Records the call as the recording device does and hands the back
    // buffer, once its draws are done, to the window service; without a
    // window it only records.
    Result Present() override;
    Result StretchRect(Surface* source, const Rect* sourceRect, Surface* destination, const Rect* destinationRect,
                       uint32_t filter) override;
    Result UpdateSurface(Surface* source, const Rect* sourceRect, Surface* destination, const Point* point) override;
    void FinishDraws() override;
    // A mark of what has been queued so far, and a wait for the draws
    // queued before a mark (running queued draws meanwhile).
    uint64_t SubmissionMark() const { return m_queue ? m_queue->NextSubmission() : 0; }
    void FinishDrawsBefore(uint64_t mark) {
        if (m_queue) m_queue->WaitUntil(mark);
    }

    Result CreateVertexShader(const void* code, size_t bytes, VertexShader** out) override;
    Result CreatePixelShader(const void* code, size_t bytes, PixelShader** out) override;
    void RecordDraw(record::DrawRecord&& draw) override;
    Result CreateQuery(uint32_t type, Query** out) override;

    // Occlusion queries between their begin and end issue: each draw's
    // samples that pass depth and stencil are added to every one of them.
    void StartCounting(SoftOcclusionQuery* query);
    void StopCounting(SoftOcclusionQuery* query);

    // Workers of devices made from now on: 0 (the default) for the
    // machine's hardware thread count.
    static void SetWorkerCount(uint32_t workers);
    uint32_t GetWorkerCount() const { return m_queue ? m_queue->GetWorkerCount() : 0; }

    // Pixels the draws since the last call wrote (after every test); waits
    // for the queued draws.
    uint64_t TakePixelsWritten() {
        FinishDraws();
        return m_pixelsWritten.exchange(0, std::memory_order_relaxed);
    }
    // Draws since the last call that gave the same pixels as the last time
    // they ran and were not drawn again (see DrawRepeat.h).
    uint64_t TakeDrawsRepeated() { return std::exchange(m_drawsRepeated, 0); }
    // Whether devices made from now on skip such draws (the default; the
    // environment's FE_SOFT_DRAW_REPEATS, when 0 or 1, decides instead).
    static void SetDrawRepeats(bool on);
    // What the draws since the last call submitted, for measuring: draws,
    // primitives, vertices shaded, and the nanoseconds the submitting
    // thread spent in the vertex stage and binning (spread over the
    // workers, but waited for).
    struct DrawStats {
        uint64_t draws = 0, primitives = 0, vertices = 0, vertexNanoseconds = 0;
        uint64_t filled = 0;  // draws of one colour over their viewport, filled as clears
    };
    DrawStats TakeDrawStats() { return std::exchange(m_drawStats, DrawStats{}); }
    // Whether draws read the clock for vertexNanoseconds (off by default:
    // the counts are kept either way, the time only while this is on).
    void SetDrawTiming(bool on) { m_drawTiming = on; }
    // How long the last Present waited for the frame it shows to be drawn
    // and copied (or for every queued draw), in nanoseconds.
    uint64_t GetLastPresentWaitNanoseconds() const { return m_presentWaitNanoseconds; }

protected:
    // With workers, clears that set whole pixels are queued per tile behind
    // the draws before them (no wait for the queue, but for draws that
    // sample the image).
    void FillClearRect(record::Image& image, const Rect& r, const uint8_t* pixel, uint32_t bytes) override;
    // With workers, the presenting thread draws queued tiles until the
    // refresh instead of sleeping (it is one of the workers).
    void WaitForRefresh(int64_t deadlineNs) override;

private:
    // The tile queue and the workers' state, made on first use.
    void MakeQueue();
    void Execute(const record::DrawRecord& draw);
    // A draw of one colour over the whole of its viewport (as a clear to a
    // colour of floats is drawn), its four corners shaded in vertices: filled
    // as a clear is, with the pixel its draw would leave, and true; false
    // for any other draw, which is drawn.
    bool FillsAsClear(const record::DrawRecord& draw, const ShaderProgram& ps, const RasterState& raster,
                      const std::vector<TransformedVertex>& vertices);
    const ShaderProgram* Program(const record::Bytecode& code);
    // The sample counters of the occlusion queries counting now; a draw
    // adds its passing samples to them when its tiles have run.
    std::vector<std::atomic<uint64_t>*> CountingQueries() const;

    std::map<const std::vector<uint32_t>*, std::pair<record::Bytecode, std::unique_ptr<ShaderProgram>>> m_programs;
    std::atomic<uint64_t> m_pixelsWritten{0};
    std::unique_ptr<DrawListPool> m_drawLists;  // before the queue: its draws give their lists back
    std::vector<std::unique_ptr<PixelWorker>> m_pixelWorkers;  // one per worker
    std::unique_ptr<TileQueue> m_queue;  // after the workers: it goes first
    std::vector<std::unique_ptr<ShaderMachine>> m_vertexMachines;  // one per worker, kept between draws
    std::vector<SoftOcclusionQuery*> m_counting;  // occlusion queries begun and not yet ended
    void* m_focusWindow = nullptr;
    // Shows the frame the last Present queued once its copy has run (with
    // wait, waiting for it), or forgets it.
    void ShowQueuedFrame(bool wait);
    void DropQueuedFrame();
    // Hands pixels (none: a format with no colours) to the window service.
    void ShowFrame(void* window, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch = 0);
    // The presented frame as 32-bit pixels, copied by the workers.
    std::vector<uint32_t> m_presentPixels;
    struct QueuedFrame {
        void* window = nullptr;  // none: no frame waits to be shown
        uint32_t width = 0, height = 0;
    };
    QueuedFrame m_queuedFrame;
    std::atomic<bool> m_frameCopied{false};
    bool m_presentReported = false;  // a failed presentation is reported once
    uint64_t m_presentWaitNanoseconds = 0;  // the last Present's wait for the frame it shows
    uint64_t m_drawSerial = 0;
    DrawRepeats m_repeats;
    RepeatKey m_repeatKey;  // kept between draws for its memory
    bool m_repeatsOn = true;
    uint64_t m_drawsRepeated = 0;
    DrawStats m_drawStats;
    bool m_drawTiming = false;
    // Held by the draws that may still be queued, and by each of them (with
    // its submission) in submission order.
    size_t m_queuedBytes = 0;
    std::deque<std::pair<uint64_t, size_t>> m_heldBytes;
    // Submits a job that samples reads and writes writes: held, when it
    // samples memory queued submissions write or writes memory they
    // sample, until those have run.
    // Returns the submission's number (TileQueue::Submit).
    uint64_t SubmitOrdered(const std::shared_ptr<TileQueue::Job>& job, const std::vector<uint32_t>& tiles,
                       TileQueue::Extent extent, const std::vector<const uint8_t*>& reads,
                       const std::vector<const uint8_t*>& writes);
    // Memory the queued draws write (read on the CPU before a vertex stage
    // samples it), and the submissions that sampled and that wrote each
    // image since the queue was last finished (those known to have run are
    // dropped now and then).
    std::unordered_set<const uint8_t*> m_queuedWrites;
    std::unordered_map<const uint8_t*, std::vector<uint64_t>> m_readers, m_writers;
    static constexpr size_t kKeptFollows = 32;
    std::vector<const void*> m_writeKeys;  // SubmitOrdered's, kept for their memory
    std::vector<uint64_t> m_follows;
    // Per image cleared through the queue: the pixel of its last clear and
    // the screen tiles (TileQueue::TileKey) whose pixels in the image all
    // hold it, as the queued work leaves them; since the queue was last
    // finished.
    struct ClearTiles {
        uint8_t pixel[16] = {};
        uint32_t bytes = 0;
        std::unordered_set<uint32_t> tiles;
    };
    std::unordered_map<const uint8_t*, ClearTiles> m_clearTiles;
    // A vertex shader input and the declaration's element that feeds it.
    struct VertexFeed {
        VertexElement element;
        uint32_t slot;
        bool present;
    };
    // A draw's working lists, kept between draws so that a draw allocates
    // only what its queued pixels keep.
    std::vector<uint32_t> m_resolved, m_runLeast, m_runMost, m_tableSlot, m_pending, m_slotOf;
    std::vector<uint8_t> m_vsBound;
    VertexMarks m_vertexMarks;
    std::vector<VertexFeed> m_feeds;
    std::vector<PixelInput> m_pixelInputs;
    std::vector<float> m_pointSizes;
    std::vector<PrimitiveBox> m_boxes;
    std::unordered_map<uint32_t, uint32_t> m_vertexCache;
};

// The driver whose devices are SoftDevices; everything else is the
// recording driver's.
Driver* CreateSoftDriver();

}  // namespace platform::gpu::soft
