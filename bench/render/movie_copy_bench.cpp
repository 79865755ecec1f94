// The movie renderer's plane copy: CopyFrame of a waiting 1280 x 720 YV12
// frame into a set of plane textures (recording backend: the locks reach
// host memory) against memcpy of the same 1.5 bytes a pixel. CopyFrame
// should take at most 1.5 times the memcpy's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gpu/record/RecordDriver.h"
#include "platform/media/Media.h"
#include "render/movie/fMovie2FrameTextures.h"
#include "render/movie/fMovie2TextureRenderer.h"
#include "render/support/BenchDevice.h"

namespace {

namespace media = platform::media;

// YV12 is a full-size luma plane plus two quarter-size chroma planes: 921,600 + 460,800 =
// 1,382,400 bytes.
constexpr uint32_t kW = 1280, kH = 720, kBytes = kW * kH + kW * kH / 2;

// A media sample over a caller's vector. It holds the vector by reference, so the vector must
// outlive it, and it reports zero start and end times.
class Sample final : public media::MediaSample {
public:
    explicit Sample(std::vector<uint8_t>& data) : m_data(data) {}
    media::Result GetPointer(uint8_t** out) override {
        *out = m_data.data();
        return platform::kOk;
    }
    int32_t GetActualDataLength() override { return int32_t(m_data.size()); }
    media::Result GetTime(int64_t* s, int64_t* e) override {
        *s = *e = 0;
        return platform::kOk;
    }

private:
    std::vector<uint8_t>& m_data;
};

void MovieCopyFrame(benchmark::State& state) {
    // The driver is chosen before the device is made. Recording is turned off here and turned back
    // on at the end.
    setenv("FE_GPU_DRIVER", "record", 1);
    platform::gpu::record::SetRecording(false);
    f3dDirect3D* direct3D = nullptr;
    f3dDevice* device = benchsupport::CreateBenchDevice(&direct3D);
    if (!device) {
        state.SkipWithError("no device");
        // Creating the device can fail after direct3D has been made, so direct3D is released on
        // this path too.
        if (direct3D) direct3D->Release();
        return;
    }
    media::Result r;
    auto* renderer = new fMovie2TextureRenderer(&r);
    media::VideoInfoHeader info;
    info.bitmap.width = kW;
    info.bitmap.height = kH;
    media::MediaType type;
    type.majorType = media::kMediaTypeVideo;
    type.subtype = media::kMediaSubtypeYV12;
    type.formatType = media::kFormatVideoInfo;
    type.formatSize = sizeof info;
    type.format = &info;
    renderer->SetMediaType(&type);
    fMovie2FrameTextures* set = fMovie2FrameTextures::Create(device, kW, kH);
    std::vector<uint8_t> frame(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i) frame[i] = uint8_t(i * 7);
    Sample sample(frame);
    for (auto _ : state) {
        // Only CopyFrame is timed. Delivering the sample outside timing gives every iteration a
        // waiting frame to copy.
        state.PauseTiming();
        renderer->DoRenderSample(&sample);
        state.ResumeTiming();
        benchmark::DoNotOptimize(renderer->CopyFrame(set));
    }
    // Counting kBytes per iteration makes this throughput directly comparable with
    // MovieCopyMemcpy.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
    set->Destroy();
    renderer->Release();
    device->Release();
    direct3D->Release();
    platform::gpu::record::SetRecording(true);
}
BENCHMARK(MovieCopyFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void MovieCopyMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source(kBytes), target(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i) source[i] = uint8_t(i * 7);
    for (auto _ : state) {
        // The empty pause gives the memcpy loop the same timer-toggling cost that the CopyFrame
        // loop pays.
        state.PauseTiming();
        state.ResumeTiming();
        std::memcpy(target.data(), source.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(MovieCopyMemcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
