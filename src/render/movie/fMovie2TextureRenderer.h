// fMovie2TextureRenderer: the movie player's video renderer filter, added to
// the graph as "Corvane Texture Renderer". It accepts planar YV12 frames
// only and keeps the newest one in its frame buffer (the Y plane, then V,
// then U, each tightly packed); the main thread copies it into a set of
// plane textures with CopyFrame.
//
// The buffer changes hands through the frame-ready flag alone: the
// streaming thread writes it only while the flag is clear and sets the
// flag (release) after the copy; the main thread reads it only after
// seeing the flag set (acquire) and clears it (release) after the copy.
// Frames arriving while the flag is set are dropped.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/media/Media.h"

class fMovie2FrameTextures;

// {bff27517-d4d6-4591-a4df-b68ead34b534}
constexpr platform::media::ClassId kfMovie2TextureRendererClassId = {
    0xbff27517, 0xd4d6, 0x4591, {0xa4, 0xdf, 0xb6, 0x8e, 0xad, 0x34, 0xb5, 0x34}};
constexpr char16_t kfMovie2TextureRendererName[] = u"Corvane Texture Renderer";

class fMovie2TextureRenderer final : public platform::media::BaseVideoRenderer {
public:
    using Result = platform::media::Result;

    // Holds one reference for its creator; *result is set to success.
    explicit fMovie2TextureRenderer(Result* result);

    Result CheckMediaType(const platform::media::MediaType* type) override;
    Result SetMediaType(const platform::media::MediaType* type) override;
    Result DoRenderSample(platform::media::MediaSample* sample) override;

    // Copies the waiting frame into the set's three surfaces and clears the
    // flag; false without a waiting frame (nothing touched), else true only
    // when all three surfaces hold device objects afterwards.
    bool CopyFrame(fMovie2FrameTextures* target);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    const uint8_t* GetFrameBuffer() const { return m_frame; }
    uint32_t GetFrameBytes() const { return m_frameBytes; }
    bool IsFrameReady() const { return m_frameReady.load(std::memory_order_acquire); }

private:
    ~fMovie2TextureRenderer() override;

    uint8_t*             m_frame = nullptr;
    uint32_t             m_frameBytes = 0;
    uint32_t             m_width = 0;
    uint32_t             m_height = 0;
    std::atomic<uint8_t> m_frameReady{0};
};
