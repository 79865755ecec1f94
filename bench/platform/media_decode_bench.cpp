// Movie decoding through the media service's FFmpeg backend (clock
// unpaced, a renderer that takes each sample) against a plain libavcodec
// loop over the same clip: read, decode (one thread), convert to YUV 4:2:0
// with libswscale, both timed by the wall clock. Both decode a 30-frame 1280 x 720 mpeg4 clip made once
// at start, from its first frame each iteration. The service should take
// at most 1.2 times the plain loop's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/media/Media.h"
#include "platform/media/ffmpeg/FfmpegMedia.h"
#include "render/support/ClipEncoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

namespace media = platform::media;

// Clip size and length, shared by the clip maker, the plain loop's destination buffer and its
// scaler target: 1280 x 720 gives 921600 luma bytes and two chroma planes of 230400 bytes each.
constexpr uint32_t kW = 1280, kH = 720, kFrames = 30;

// The clip, made on first use and removed at exit.
const std::string& Clip() {
    // The lambda runs once, on the first call, so both benchmarks share one file; an empty path
    // means the clip could not be made, and each benchmark then skips.
    static std::string path = [] {
        // mkstemp reserves a unique name from the template; the descriptor is closed at once
        // because only the name is wanted, and the file is renamed to add the .avi suffix before
        // the encoder writes to it.
        char name[] = "/tmp/fe_bench_clip_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        std::string p = std::string(name) + ".avi";
        std::rename(name, p.c_str());
        testclip::ClipSpec spec;
        spec.width = kW;
        spec.height = kH;
        spec.frames = kFrames;
        // Fills frame i: luma is (c + 3i) XOR 2r, so the pattern moves three columns a frame
        // (frame 1, row 0, column 0 gives 3); each chroma plane has 640 x 360 = 230400 entries
        // that also change with i.
        spec.fill = [](uint32_t i, uint8_t* y, uint8_t* u, uint8_t* v) {
            for (uint32_t r = 0; r < kH; ++r)
                for (uint32_t c = 0; c < kW; ++c) y[r * kW + c] = uint8_t((c + 3 * i) ^ (r * 2));
            for (uint32_t k = 0; k < (kW / 2) * (kH / 2); ++k) {
                u[k] = uint8_t(k / 7 + i);
                v[k] = uint8_t(k / 13 - i);
            }
        };
        // A non-empty result from EncodeClip empties the path, which both benchmarks treat as no
        // clip.
        if (!testclip::EncodeClip(p, spec).empty()) p.clear();
        // A function-local static whose destructor runs at program exit and deletes the file; with
        // an empty path nothing is removed.
        static struct Remove {
            std::string file;
            ~Remove() {
                if (!file.empty()) std::remove(file.c_str());
            }
        } remove{p};
        return p;
    }();
    return path;
}

// The sink at the end of the graph: it takes every sample it is given, passes the data pointer to
// DoNotOptimize so the read is kept, and counts frames across all iterations.
class CountingRenderer final : public media::BaseVideoRenderer {
public:
    CountingRenderer() : BaseVideoRenderer({}, nullptr, nullptr, nullptr) {}
    // Accepts only YV12 and rejects a null type, so the graph has to deliver YV12 to this
    // renderer, the same plane order the plain loop writes.
    media::Result CheckMediaType(const media::MediaType* type) override {
        return type && type->subtype == media::kMediaSubtypeYV12 ? platform::kOk : platform::kErrFail;
    }
    media::Result SetMediaType(const media::MediaType*) override { return platform::kOk; }
    media::Result DoRenderSample(media::MediaSample* sample) override {
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        benchmark::DoNotOptimize(data);
        ++frames;
        return platform::kOk;
    }
    uint32_t frames = 0;
};

void MediaServiceDecode(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("no clip");
    // A test switch of the FFmpeg backend, put back to its defaults at the end of this function so
    // later code sees the normal settings.
    media::ffmpeg::GetTestSwitches().clockScale = 0.0;
    media::GraphBuilder* graph = nullptr;
    media::CreateFilterGraph(&graph, "ffmpeg");
    auto* renderer = new CountingRenderer();
    // This function's own reference, dropped at the end after the graph's interfaces are released.
    renderer->AddRef();
    // Widens the path byte by byte, which holds for the ASCII name mkstemp makes.
    std::u16string wide(Clip().begin(), Clip().end());
    media::MediaControl* control = nullptr;
    media::MediaEvent* events = nullptr;
    media::MediaPosition* position = nullptr;
    // Any failure in the chain skips the benchmark, and the calls after the failing one are not
    // made.
    if (!graph || graph->AddFilter(renderer, u"counter") != platform::kOk ||
        graph->RenderFile(wide.c_str(), nullptr) != platform::kOk ||
        graph->QueryInterface(media::kIidMediaControl, reinterpret_cast<void**>(&control)) != platform::kOk ||
        graph->QueryInterface(media::kIidMediaEvent, reinterpret_cast<void**>(&events)) != platform::kOk ||
        graph->QueryInterface(media::kIidMediaPosition, reinterpret_cast<void**>(&position)) != platform::kOk) {
        state.SkipWithError("the graph did not build");
    } else {
        for (auto _ : state) {
            control->Run();
            int32_t code = 0;
            intptr_t p1, p2;
            // Blocks (timeout -1) on each event until the completion event arrives, so the timed
            // part covers the whole clip; a failing GetEvent also ends the wait.
            while (events->GetEvent(&code, &p1, &p2, -1) == platform::kOk && code != media::kEventComplete) {}
            // Stopping and rewinding are kept out of the timed span.
            state.PauseTiming();
            control->Stop();
            position->SetCurrentPosition(0.0);  // the next iteration starts over
            state.ResumeTiming();
        }
        // Frames counted over all iterations, divided by the iteration count; it reads 30 when
        // every frame of the clip reaches the renderer.
        state.counters["frames"] = double(renderer->frames) / double(state.iterations());
    }
    // The pointers start null, so interfaces that were never obtained are skipped; the graph goes
    // last, after the interfaces taken from it.
    for (media::Unknown* i : {static_cast<media::Unknown*>(position), static_cast<media::Unknown*>(events),
                              static_cast<media::Unknown*>(control), static_cast<media::Unknown*>(graph)})
        if (i) i->Release();
    renderer->Release();
    media::ffmpeg::GetTestSwitches() = {};
}
// The service decodes on its streaming thread: wall-clock time for both.
BENCHMARK(MediaServiceDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void PlainLibavcodecDecode(benchmark::State& state) {
    if (Clip().empty()) return state.SkipWithError("no clip");
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, Clip().c_str(), nullptr, nullptr) < 0) return state.SkipWithError("open");
    avformat_find_stream_info(in, nullptr);
    const int stream = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[stream]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, in->streams[stream]->codecpar);
    dec->thread_count = 1;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // A destination of kW * kH * 3 / 2 = 1382400 bytes: the luma plane followed by two
    // quarter-size chroma planes.
    std::vector<uint8_t> out(kW * kH * 3 / 2);
    // libswscale writes U through planes[1] and V through planes[2]; putting planes[1] after
    // planes[2] lays the buffer out as Y, V, U (921600, then 230400 and 230400 bytes), the YV12
    // order the service's renderer accepts.
    uint8_t* planes[4] = {out.data(), out.data() + kW * kH + kW * kH / 4, out.data() + kW * kH, nullptr};
    // Row pitches: full width for luma, half width for each chroma plane.
    int pitches[4] = {int(kW), int(kW / 2), int(kW / 2), 0};
    uint32_t frames = 0;
    // Pulls every frame the decoder has ready after each send and converts each one;
    // avcodec_receive_frame stops the loop once it needs more input or has reached the end.
    auto receive = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            // Reuses the scaler while the source size and format stay the same and makes a new one
            // otherwise; the first frame creates it.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kW, kH,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, pitches);
            benchmark::DoNotOptimize(out.data());
            ++frames;
            av_frame_unref(frame);
        }
    };
    for (auto _ : state) {
        // Rewinds to the start; the flush then resets the decoder, which the previous iteration
        // left draining after its null packet and which would not take new packets otherwise.
        av_seek_frame(in, stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        while (av_read_frame(in, packet) >= 0) {
            // Packets of other streams are not sent, but every packet is unreferenced so the next
            // read can reuse it.
            if (packet->stream_index == stream) avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            receive();
        }
        // A null packet starts draining, and the last receive collects the frames the decoder
        // still held.
        avcodec_send_packet(dec, nullptr);
        receive();
    }
    // Frames per iteration, comparable with the service benchmark's counter.
    state.counters["frames"] = double(frames) / double(state.iterations());
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
}
BENCHMARK(PlainLibavcodecDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
