// Movie files: the input is the file, opened by a movie player over the
// FFmpeg media backend with the recording device (as the engine plays a
// movie into a texture), played unpaced until it leaves the playing state
// (at most two seconds), then closed. Every device object the player made
// must be given back.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "FuzzEffects.h"
#include "FuzzHarness.h"
#include "FuzzRenderDevice.h"
#include "core/str/fString.h"
#include "platform/media/ffmpeg/FfmpegMedia.h"
#include "render/f3d/f3dDevice.h"
#include "render/movie/fMovie2.h"
#include "render/movie/fMovie2PlayerBase.h"

FE_FUZZ_HARNESS(movie) {
    fuzz::QuietReports();
    static const bool started = [] {
        setenv("FE_MEDIA_BACKEND", "ffmpeg", 1);
        platform::media::ffmpeg::GetTestSwitches().clockScale = 0.0;  // unpaced
        return true;
    }();
    (void)started;
    const std::string path = fuzz::ScratchDir() + "/movie.wmv";
    if (!fuzz::WriteFile(path, data, size)) fuzz::Fail("cannot write the movie file");
    f3dDevice* device = fuzz::RenderDevice();
    f3dxEffectPool* pool = fuzz::EffectPool();
    const uint32_t live = device->GetObjectTable().GetLiveCount();
    if (fMovie2PlayerBase* player = fMovie2::CreatePlayer(fString(path.c_str()), device, nullptr, pool)) {
        if (player->Open() && player->CreateResources() && player->Play()) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (player->GetState() == kfMovie2Playing && std::chrono::steady_clock::now() < end) {
                player->Update();
                std::this_thread::yield();
            }
        }
        player->Close();
        delete player;
    }
    if (device->GetObjectTable().GetLiveCount() != live) fuzz::Fail("device objects left after the movie closed");
    return 0;
}
