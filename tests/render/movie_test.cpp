// The movie player over the null media backend and the recording device:
// its states, the renderer filter, the plane copies and the conversion draw.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/FilterGraph.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/movie/fMovie2FrameTextures.h"
#include "render/movie/fMovie2TextureRenderer.h"
#include "support/MovieFixture.h"

namespace media = platform::media;
namespace nullm = platform::media::null;

namespace {

// Uses MovieFixture as it stands; MakePlayer, StartPlaying, UpdateUntil, m_player, m_device and
// m_pool all come from it.
class Movie : public MovieFixture {};

// A media sample over a byte vector it owns. GetPointer returns the vector's storage, so the
// vector must not change while a renderer reads it. Both of its times are 0.
class FakeSample final : public media::MediaSample {
public:
    explicit FakeSample(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    media::Result GetPointer(uint8_t** out) override {
        *out = data.data();
        return platform::kOk;
    }
    int32_t GetActualDataLength() override { return int32_t(data.size()); }
    media::Result GetTime(int64_t* s, int64_t* e) override {
        *s = *e = 0;
        return platform::kOk;
    }
    std::vector<uint8_t> data;
};

// Sets only the bitmap's width and height; a negative height is passed through unchanged for the
// bottom-up case.
media::VideoInfoHeader Info(int32_t w, int32_t h) {
    media::VideoInfoHeader info;
    info.bitmap.width = w;
    info.bitmap.height = h;
    return info;
}

// The type's format points at the caller's header, so `info` must outlive the returned type. It
// defaults to video, YV12 and the video-info format, sized as a whole header.
media::MediaType TypeOf(const media::VideoInfoHeader& info, uint32_t major = media::kMediaTypeVideo,
                        uint32_t sub = media::kMediaSubtypeYV12) {
    media::MediaType t;
    t.majorType = major;
    t.subtype = sub;
    t.formatType = media::kFormatVideoInfo;
    t.formatSize = sizeof info;
    t.format = &info;
    return t;
}

// A renderer connected at the size, released by the holder.
struct Renderer {
    // `r` starts as a failure, so the check below passes only if the constructor writes kOk.
    // SetMediaType then sizes the filter's frame buffer.
    explicit Renderer(int32_t w, int32_t h) {
        media::Result r = platform::kErrFail;
        filter = new fMovie2TextureRenderer(&r);
        EXPECT_EQ(r, platform::kOk);
        const media::VideoInfoHeader info = Info(w, h);
        const media::MediaType type = TypeOf(info);
        EXPECT_EQ(filter->SetMediaType(&type), platform::kOk);
    }
    // Release must bring the count to 0: the holder is the only owner, and any reference left
    // behind fails the test.
    ~Renderer() { EXPECT_EQ(filter->Release(), 0u); }
    fMovie2TextureRenderer* filter;
};

// The bytes of a surface, row by row without the pitch.
std::vector<uint8_t> ReadSurface(f3dSurface* s) {
    platform::gpu::LockedRect r;
    std::vector<uint8_t> out;
    // A failed lock gives an empty vector, so the comparisons that follow fail rather than read
    // through a bad pointer.
    if (!s->Lock(&r, true)) return out;
    for (uint32_t y = 0; y < s->GetHeight(); ++y) {
        // Rows begin every `pitch` bytes, and the pitch can exceed the width (see imagePitchDelta
        // below), so only the first width bytes of each row are kept.
        const auto* row = static_cast<const uint8_t*>(r.bits) + y * r.pitch;
        out.insert(out.end(), row, row + s->GetWidth());
    }
    s->Unlock();
    return out;
}

}  // namespace

TEST_F(Movie, StatesFromOpenToClose) {
    ASSERT_NE(MakePlayer(), nullptr);
    EXPECT_EQ(m_player->GetState(), kfMovie2Closed);
    EXPECT_FALSE(m_player->Finish());  // Closed
    // Baselines that Close must return to: the device's allocated bytes and the pool's reference
    // count.
    const uint32_t bytesBefore = m_device->GetAllocatedBytes();
    const uint32_t poolRefs = m_pool->GetRefCount();

    ASSERT_TRUE(m_player->Open());
    EXPECT_EQ(m_player->GetState(), kfMovie2Opened);
    // 10 frames at 25 per second is 0.4 s, which is 400 ms.
    EXPECT_EQ(m_player->GetDuration(), 400);  // 10 frames at 25 per second
    EXPECT_EQ(m_player->GetWidth(), 64u);
    EXPECT_EQ(m_player->GetHeight(), 48u);
    EXPECT_FALSE(m_player->Finish());  // Opened
    // A second Open answers false and changes nothing.
    media::BaseVideoRenderer* renderer = m_player->GetRenderer();
    EXPECT_FALSE(m_player->Open());
    EXPECT_EQ(m_player->GetState(), kfMovie2Opened);
    EXPECT_EQ(m_player->GetRenderer(), renderer);
    // Exactly one graph is live, so the refused second Open made no extra graph.
    EXPECT_EQ(nullm::GetLiveGraphCount(), 1u);
    // Player and graph hold the renderer.
    EXPECT_EQ(renderer->GetRefCount(), 2u);

    // CreateResources works only from Opened and moves the player to Ready; a second call answers
    // false.
    ASSERT_TRUE(m_player->CreateResources());
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
    EXPECT_FALSE(m_player->CreateResources());
    ASSERT_NE(m_player->GetOutputTexture(), nullptr);
    EXPECT_EQ(m_player->GetOutputTexture()->GetFormat(), uint32_t(f3dFormat_B8G8R8A8un_In32));
    // The Y plane is one byte per texel; the chroma textures are half size, 64/2 = 32 wide and
    // 48/2 = 24 high.
    EXPECT_EQ(m_player->GetDisplayedSet()->y->GetFormat(), uint32_t(f3dFormat_L8un_In8));
    EXPECT_EQ(m_player->GetDisplayedSet()->u->GetWidth(), 32u);
    EXPECT_EQ(m_player->GetDisplayedSet()->v->GetHeight(), 24u);
    ASSERT_NE(m_player->GetEffect(), nullptr);

    nullm::GetTestSwitches().clockScale = 0.01;  // slow: no end of stream during the test
    EXPECT_TRUE(m_player->Play());
    EXPECT_EQ(m_player->GetState(), kfMovie2Playing);
    EXPECT_TRUE(m_player->Pause());
    EXPECT_EQ(m_player->GetState(), kfMovie2Paused);
    EXPECT_TRUE(m_player->Resume());
    EXPECT_EQ(m_player->GetState(), kfMovie2Playing);
    EXPECT_TRUE(m_player->Stop());
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
    // Stop rewinds the position to 0.
    EXPECT_EQ(m_player->GetPosition(), 0);

    // Finish from Playing stops first.
    EXPECT_TRUE(m_player->Play());
    // Counts stop calls on the null graph, so the check shows Finish from Playing stops the graph
    // exactly once.
    const uint32_t stops = nullm::GetCallCounts().stop;
    EXPECT_TRUE(m_player->Finish());
    EXPECT_EQ(nullm::GetCallCounts().stop, stops + 1);
    EXPECT_EQ(m_player->GetState(), kfMovie2Finished);
    EXPECT_FALSE(m_player->Finish());

    EXPECT_TRUE(m_player->Close());
    EXPECT_EQ(m_player->GetState(), kfMovie2Closed);
    EXPECT_EQ(nullm::GetLiveGraphCount(), 0u);
    EXPECT_EQ(m_player->GetRenderer(), nullptr);
    EXPECT_EQ(m_player->GetOutputTexture(), nullptr);
    EXPECT_EQ(m_player->GetEffect(), nullptr);
    // Close frees every device allocation and pool reference made since Open.
    EXPECT_EQ(m_device->GetAllocatedBytes(), bytesBefore);
    EXPECT_EQ(m_pool->GetRefCount(), poolRefs);
    // The volume interface is held, never called.
    EXPECT_EQ(nullm::GetCallCounts().volume, 0u);
}

TEST_F(Movie, EndOfStreamWithAndWithoutLoop) {
    nullm::GetTestSwitches().clockScale = 0.0;  // frames as fast as they are read
    StartPlaying();
    // UpdateUntil keeps calling Update until the end of stream is handled; without looping the
    // player ends in Ready.
    ASSERT_TRUE(UpdateUntil([&] { return m_player->GetState() != kfMovie2Playing; }));
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
    // Back to the start (the graph keeps running after the seek, as a graph
    // does after the end of its streams, so its clock moves on at once).
    EXPECT_EQ(nullm::GetCallCounts().setPosition, 1u);
    // One seek only, and it went to position 0.
    EXPECT_EQ(nullm::GetCallCounts().lastPosition, 0.0);

    m_player->SetLoop(true);
    ASSERT_TRUE(m_player->Play());
    // In a loop the restart shows up as a further Run on the graph.
    const uint32_t runs = nullm::GetCallCounts().run;
    // Looping: the end sets the position to 0 and plays again.
    ASSERT_TRUE(UpdateUntil([&] { return nullm::GetCallCounts().run > runs; }));
    EXPECT_EQ(m_player->GetState(), kfMovie2Playing);
    // At least two seeks: one from the first pass's end and one from the loop's end.
    EXPECT_GE(nullm::GetCallCounts().setPosition, 2u);
}

// Each case makes one null-backend call fail before a player method. GetState and SetPosition
// failures surface through Stop, which polls the graph's state and rewinds to 0 (see the tests
// above and below).
TEST_F(Movie, FailingCallsGiveFailed) {
    struct Case {
        bool nullm::TestSwitches::*flag;
        bool (fMovie2Player::*call)();
    };
    const Case cases[] = {
        {&nullm::TestSwitches::failRun, &fMovie2Player::Play},
        {&nullm::TestSwitches::failPause, &fMovie2Player::Pause},
        {&nullm::TestSwitches::failStop, &fMovie2Player::Stop},
        {&nullm::TestSwitches::failGetState, &fMovie2Player::Stop},
        {&nullm::TestSwitches::failSetPosition, &fMovie2Player::Stop},
    };
    for (const Case& c : cases) {
        // Clears the flags and counts left by the previous case. The slow clock keeps the clip
        // from ending on its own.
        nullm::ResetForTest();
        nullm::GetTestSwitches().clockScale = 0.01;
        ASSERT_NE(MakePlayer(), nullptr);
        ASSERT_TRUE(m_player->Open());
        ASSERT_TRUE(m_player->CreateResources());
        // The flag is set only after Open and CreateResources, so just the call under test meets
        // the failure.
        nullm::GetTestSwitches().*c.flag = true;
        EXPECT_FALSE((m_player->*c.call)());
        EXPECT_EQ(m_player->GetState(), kfMovie2Failed);
        // Close still succeeds from Failed.
        EXPECT_TRUE(m_player->Close());
        delete m_player;
        m_player = nullptr;
    }
    // An event poll that fails.
    nullm::ResetForTest();
    nullm::GetTestSwitches().clockScale = 0.01;
    StartPlaying();
    // A failing event poll inside Update moves the player to Failed.
    nullm::GetTestSwitches().failGetEvent = true;
    m_player->Update();
    EXPECT_EQ(m_player->GetState(), kfMovie2Failed);
}

TEST_F(Movie, StopWaitsUntilTheGraphReportsStopped) {
    nullm::GetTestSwitches().clockScale = 0.01;
    StartPlaying();
    // The graph reports "not stopped" for three polls, so Stop issues the stop call 3 times and
    // once more when the graph reports stopped: stops + 4.
    nullm::GetTestSwitches().stopPolls = 3;
    const uint32_t stops = nullm::GetCallCounts().stop;
    EXPECT_TRUE(m_player->Stop());
    EXPECT_EQ(nullm::GetCallCounts().stop, stops + 4);
    EXPECT_EQ(m_player->GetState(), kfMovie2Ready);
}

// Each case breaks one step of Open. Afterwards there must be no live graph and no renderer, the
// position must be -1, and CreateResources must refuse.
TEST_F(Movie, OpenFailuresHoldNothing) {
    struct Case {
        const char* what;
        void (*set)(nullm::TestSwitches&, nullm::NullClip&);
    };
    const Case cases[] = {
        {"no graph", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failCreate = true; }},
        {"add filter", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failAddFilter = true; }},
        {"render file", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failRenderFile = true; }},
        {"control", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failQueryInterface[media::kIidMediaControl] = true; }},
        {"event", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failQueryInterface[media::kIidMediaEvent] = true; }},
        {"position", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failQueryInterface[media::kIidMediaPosition] = true; }},
        {"audio", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failQueryInterface[media::kIidBasicAudio] = true; }},
        {"duration", [](nullm::TestSwitches& s, nullm::NullClip&) { s.failGetDuration = true; }},
        {"not YV12", [](nullm::TestSwitches& s, nullm::NullClip&) { s.subtype = media::kMediaSubtypeRGB32; }},
        {"no video", [](nullm::TestSwitches&, nullm::NullClip& c) { c.frameCount = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset makes sure only this case's switch or clip change is in effect.
        nullm::ResetForTest();
        c.set(nullm::GetTestSwitches(), nullm::GetClip());
        ASSERT_NE(MakePlayer(), nullptr);
        EXPECT_FALSE(m_player->Open());
        EXPECT_EQ(m_player->GetState(), kfMovie2Closed);
        EXPECT_EQ(m_player->GetRenderer(), nullptr);
        EXPECT_EQ(nullm::GetLiveGraphCount(), 0u);
        EXPECT_EQ(m_player->GetPosition(), -1);
        EXPECT_FALSE(m_player->CreateResources());
        delete m_player;
        m_player = nullptr;
    }
}

TEST_F(Movie, PositionTruncatesAndAnswersMinusOneOnFailure) {
    // One frame at 1.5 per second: at the end the position is 2/3 s.
    nullm::GetClip().frameCount = 1;
    nullm::GetClip().framesPerSecond = 1.5;
    nullm::GetTestSwitches().clockScale = 0.0;
    StartPlaying();
    EXPECT_EQ(m_player->GetDuration(), 666);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The graph's clock moves on its own, so the test polls until the position reaches the end or
    // two seconds pass.
    while (m_player->GetPosition() != 666 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(m_player->GetPosition(), 666);
    // A failing position query makes GetPosition answer -1.
    nullm::GetTestSwitches().failGetPosition = true;
    EXPECT_EQ(m_player->GetPosition(), -1);
}

// A null type gives kErrPointer, a wrong format type gives kErrInvalidArg, and a wrong subtype or
// major type gives kErrFail. The holder keeps the only reference.
TEST(MovieRenderer, CheckMediaTypeAnswers) {
    Renderer r(4, 4);
    const media::VideoInfoHeader info = Info(4, 4);
    EXPECT_EQ(r.filter->CheckMediaType(nullptr), platform::kErrPointer);
    media::MediaType t = TypeOf(info);
    EXPECT_EQ(r.filter->CheckMediaType(&t), platform::kOk);
    t.formatType = media::kFormatWaveFormat;
    EXPECT_EQ(r.filter->CheckMediaType(&t), platform::kErrInvalidArg);
    t = TypeOf(info, media::kMediaTypeVideo, media::kMediaSubtypeRGB32);
    EXPECT_EQ(r.filter->CheckMediaType(&t), platform::kErrFail);
    t = TypeOf(info, media::kMediaTypeAudio);
    EXPECT_EQ(r.filter->CheckMediaType(&t), platform::kErrFail);
    EXPECT_TRUE(r.filter->GetClassId() == kfMovie2TextureRendererClassId);
    EXPECT_EQ(r.filter->GetRefCount(), 1u);
}

TEST(MovieRenderer, SetMediaTypeSizesAZeroedBuffer) {
    // A negative height marks a bottom-up bitmap, and GetHeight reports its magnitude. The buffer
    // holds luma plus half of it: 5 * 6 = 30, plus 15, is 45 zeroed bytes.
    for (int32_t h : {6, -6}) {  // top-down and bottom-up
        Renderer r(5, h);
        EXPECT_EQ(r.filter->GetWidth(), 5u);
        EXPECT_EQ(r.filter->GetHeight(), 6u);
        ASSERT_EQ(r.filter->GetFrameBytes(), 30u + 15u);
        for (uint32_t i = 0; i < r.filter->GetFrameBytes(); ++i) EXPECT_EQ(r.filter->GetFrameBuffer()[i], 0);
    }
    Renderer r(2, 2);
    EXPECT_EQ(r.filter->SetMediaType(nullptr), platform::kErrPointer);
    const media::VideoInfoHeader bad = Info(0, 4);
    media::MediaType t = TypeOf(bad);
    EXPECT_EQ(r.filter->SetMediaType(&t), platform::kErrInvalidArg);
    // A format size of 4 is smaller than the header, so it is rejected like the zero width; a
    // rejected type leaves the size as it was.
    t.formatSize = 4;
    EXPECT_EQ(r.filter->SetMediaType(&t), platform::kErrInvalidArg);
    EXPECT_EQ(r.filter->GetWidth(), 2u);  // unchanged
}

TEST(MovieRenderer, SamplesAreCopiedOnlyWhenWholeAndNotWaiting) {
    // A 4 x 2 frame is 8 luma bytes plus 8/2 = 4 chroma bytes, 12 in all.
    Renderer r(4, 2);  // 8 + 4 bytes
    EXPECT_EQ(r.filter->DoRenderSample(nullptr), platform::kErrPointer);
    // An 11-byte sample is shorter than a frame, so it is ignored: the buffer stays zero and no
    // frame is ready.
    FakeSample short_(std::vector<uint8_t>(11, 7));
    EXPECT_EQ(r.filter->DoRenderSample(&short_), platform::kOk);
    EXPECT_FALSE(r.filter->IsFrameReady());
    EXPECT_EQ(r.filter->GetFrameBuffer()[0], 0);
    FakeSample first(std::vector<uint8_t>(12, 1));
    EXPECT_EQ(r.filter->DoRenderSample(&first), platform::kOk);
    EXPECT_TRUE(r.filter->IsFrameReady());
    // While the flag is set a sample is dropped.
    FakeSample second(std::vector<uint8_t>(16, 2));
    // The buffer still holds the first frame's 1s, so this 16-byte sample was dropped while the
    // flag was set.
    EXPECT_EQ(r.filter->DoRenderSample(&second), platform::kOk);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(r.filter->GetFrameBuffer()[i], 1);
}

TEST_F(Movie, CopyFrameUsesIntegerHalvesAndPitches) {
    struct Case {
        uint32_t w, h;
        int32_t pitchDelta;
    };
    // Chroma sizes use integer halves. For 5 x 3: luma 15, cw = 2, ch = 1, so V is bytes 15-16 and
    // U is 17-18. For 4 x 1 and 1 x 2 one half is 0. pitchDelta pads each locked row.
    for (const Case& c : {Case{5, 3, 0}, Case{6, 4, 3}, Case{4, 1, 0}, Case{1, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        platform::gpu::record::GetConfig().imagePitchDelta = c.pitchDelta;
        Renderer r(int32_t(c.w), int32_t(c.h));
        fMovie2FrameTextures* set = fMovie2FrameTextures::Create(m_device, c.w, c.h);
        ASSERT_NE(set, nullptr);
        // No waiting frame: false, and no texture is made.
        EXPECT_FALSE(r.filter->CopyFrame(set));
        EXPECT_FALSE(set->HoldsFrame());
        EXPECT_FALSE(set->uSurface->HasNative());

        const uint32_t luma = c.w * c.h, cw = c.w / 2, ch = c.h / 2;
        std::vector<uint8_t> frame(luma + luma / 2);
        // Bytes count up from 1, so a plane taken from the wrong offset differs from the expected
        // slice.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i + 1);
        FakeSample sample(frame);
        ASSERT_EQ(r.filter->DoRenderSample(&sample), platform::kOk);
        // Chroma textures of a one-wide or one-high video are 1 x 1 and get no rows.
        const bool chroma = cw > 0 && ch > 0;
        std::vector<uint8_t> uBefore;
        if (!chroma) {
            // Forces the texture to exist, so its contents before the copy can be read and
            // compared afterwards.
            set->uSurface->EnsureCreated();
            uBefore = ReadSurface(set->uSurface);
        }
        EXPECT_TRUE(r.filter->CopyFrame(set));
        // A copy clears the ready flag, so the next sample can be taken.
        EXPECT_FALSE(r.filter->IsFrameReady());
        EXPECT_EQ(ReadSurface(set->ySurface), std::vector<uint8_t>(frame.begin(), frame.begin() + luma));
        if (chroma) {
            // V comes before U in the buffer, as in YV12.
            EXPECT_EQ(ReadSurface(set->vSurface),
                      std::vector<uint8_t>(frame.begin() + luma, frame.begin() + luma + cw * ch));
            EXPECT_EQ(ReadSurface(set->uSurface),
                      std::vector<uint8_t>(frame.begin() + luma + cw * ch, frame.begin() + luma + 2 * cw * ch));
        } else {
            EXPECT_EQ(ReadSurface(set->uSurface), uBefore);
        }
        // Every lock taken by the copy was released.
        EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
        set->Destroy();
    }
    // The recording device's config persists between tests, so the padding is reset here.
    platform::gpu::record::GetConfig().imagePitchDelta = 0;
}

TEST_F(Movie, UpdateSwapsSetsAndDropsTheOneLeavingTheScreen) {
    nullm::GetTestSwitches().clockScale = 0.0;
    StartPlaying();
    // First wait for a frame to be displayed. The set being filled is empty then.
    ASSERT_TRUE(UpdateUntil([&] { return m_player->GetDisplayedSet()->HoldsFrame(); }));
    EXPECT_FALSE(m_player->GetFillingSet()->HoldsFrame());
    fMovie2FrameTextures* shown = m_player->GetDisplayedSet();
    // After a swap, the set that left the screen is emptied and its textures released, as the
    // checks on the filling set show.
    ASSERT_TRUE(UpdateUntil([&] { return m_player->GetDisplayedSet() != shown; }));
    EXPECT_TRUE(m_player->GetDisplayedSet()->HoldsFrame());
    EXPECT_FALSE(m_player->GetFillingSet()->HoldsFrame());
    EXPECT_FALSE(m_player->GetFillingSet()->u->HasNative());
}

TEST_F(Movie, RenderFrameBeforeTheFirstFrameIsNull) {
    ASSERT_NE(MakePlayer(), nullptr);
    EXPECT_EQ(m_player->RenderFrame(), nullptr);  // Closed
    ASSERT_TRUE(m_player->Open());
    ASSERT_TRUE(m_player->CreateResources());
    platform::gpu::record::ClearDrawLog();
    platform::gpu::record::ClearCallLog();
    // With no frame yet, nothing is drawn or cleared.
    EXPECT_EQ(m_player->RenderFrame(), nullptr);  // not running: no frame has arrived
    EXPECT_EQ(platform::gpu::record::GetDrawLog().size(), 0u);
    EXPECT_EQ(platform::gpu::record::CountCalls("Clear"), 0u);
    EXPECT_FALSE(m_player->GetDisplayedSet()->HoldsFrame());
}

TEST_F(Movie, RenderFrameDrawsTheShiftedQuadAndCopiesIt) {
    float q[16];
    // Vertices are x, y, u, v. Positions shift left by 1/64 and up by 1/48: half a pixel, since a
    // pixel spans 2/64 by 2/48 in clip space.
    fMovie2Player::MakeQuad(q, 64, 48);
    const float dw = 1.0f / 64, dh = 1.0f / 48;
    const float expected[16] = {-1 - dw, 1 + dh, 0, 0, 1 - dw, 1 + dh, 1, 0, 1 - dw, dh - 1, 1, 1, -1 - dw, dh - 1, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], expected[i]) << i;

    nullm::GetTestSwitches().clockScale = 0.0;
    StartPlaying();
    // The draw happens inside a device frame.
    ASSERT_TRUE(m_device->BeginFrame());
    f3dTexture* out = nullptr;
    platform::gpu::record::ClearCallLog();
    platform::gpu::record::ClearDrawLog();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!out && std::chrono::steady_clock::now() < end) out = m_player->RenderFrame();
    ASSERT_EQ(out, m_player->GetOutputTexture());
    const auto& draws = platform::gpu::record::GetDrawLog();
    // One technique pass over one quad, made of two triangles.
    ASSERT_EQ(draws.size(), 1u);  // one technique, one quad
    EXPECT_EQ(draws[0].primitiveCount, 2u);
    EXPECT_EQ(platform::gpu::record::CountCalls("Clear"), 1u);
    EXPECT_EQ(platform::gpu::record::CountFailedCalls("Clear"), 0u);
    // The drawn image reaches the output texture through a single StretchRect from the render
    // target.
    EXPECT_EQ(platform::gpu::record::CountCalls("StretchRect"), 1u);
    EXPECT_EQ(platform::gpu::record::CountFailedCalls(), 0u);
    // The planes are the displayed set's, on samplers 0-2.
    const auto& samplers = *draws[0].state.samplers;
    // Samplers 0, 1 and 2 hold the displayed set's Y, U and V textures.
    EXPECT_EQ(samplers.textures[0], m_player->GetDisplayedSet()->y->GetNative());
    EXPECT_EQ(samplers.textures[1], m_player->GetDisplayedSet()->u->GetNative());
    EXPECT_EQ(samplers.textures[2], m_player->GetDisplayedSet()->v->GetNative());
    // The target stays bound, without its device object; no depth surface.
    EXPECT_EQ(m_device->GetRenderTarget(0), m_player->GetRenderTarget());
    EXPECT_FALSE(m_player->GetRenderTarget()->HasNative());
    EXPECT_EQ(m_device->GetDepthStencil(), nullptr);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    // Rebinds the back buffer, so the player's target is no longer bound on the device when the
    // test ends.
    m_device->SetRenderTarget(0, m_device->GetBackBufferSurface());
}
