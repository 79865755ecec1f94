// A render device over the recording backend, with helpers that make
// shaders, stream formats and a drawable state, and read the call log.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dFormat.h"
#include "render/support/RecordDirect3DFixture.h"

namespace render_test {

namespace gpu = platform::gpu;
namespace record = platform::gpu::record;

// A shader chunk around assembled text.
inline std::vector<uint8_t> MakeChunk(const char* text, uint16_t kind, uint32_t hash) {
    std::vector<uint32_t> tokens;
    const gpu::shader::AssembleResult r = gpu::shader::AssembleShader(text, std::strlen(text), &tokens);
    // A failed assembly is a non-fatal failure; the chunk is still built from whatever tokens came
    // back.
    EXPECT_TRUE(r.ok) << r.message;
    const uint32_t code = kf3dShaderChunkHeaderSize;
    // The code starts right after the fixed header. For example, 10 tokens give a size of
    // kf3dShaderChunkHeaderSize + 40.
    const uint32_t size = code + static_cast<uint32_t>(tokens.size() * 4);
    std::vector<uint8_t> chunk(size, 0);
    auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(&chunk[at], &v, 4); };
    auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(&chunk[at], &v, 2); };
    put32(0, 0x68610008u);
    put32(4, 0x66336473u);
    // Offset 8 holds the total size, 12 the hash, 16 the value 1 and 18 the kind (vertex or
    // pixel). Header bytes not written stay zero.
    put32(8, size);
    put32(12, hash);
    put16(16, 1);
    put16(18, kind);
    // A reader adding this field's own offset, 32, to its value (code - 32) arrives at the code.
    put32(32, code - 32);  // self-relative
    std::memcpy(&chunk[code], tokens.data(), tokens.size() * 4);
    return chunk;
}

class RenderDeviceFixture : public RecordDirect3DFixture {
protected:
    void TearDown() override {
        // The buffer, shaders and formats were made by the device, so they are released before the
        // base releases the device.
        if (m_buffer) m_buffer->Release();
        for (f3dShader* shader : m_shaders) shader->Release();
        for (f3dVertexStreamFormat* format : m_formats) format->Release();
        RecordDirect3DFixture::TearDown();
    }

    void CreateDevice() {
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 64;
        p.height = 32;
        p.windowed = 1;
        m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        ASSERT_NE(m_device, nullptr) << m_direct3D->GetErrorText().CStr();
        // A frame is begun here, so callers must check HasFatalFailure after CreateDevice.
        ASSERT_TRUE(m_device->BeginFrame());
    }
    // The cast assumes the device runs on the recording driver, as the base fixture's environment
    // selects.
    record::RecordDevice* Native() const { return static_cast<record::RecordDevice*>(m_device->GetNative()); }

    // The device object behind an object-table handle.
    template <class T>
    T* Object(uint32_t handle) {
        // The cast is unchecked; T must match the object the handle refers to.
        return static_cast<T*>(m_device->GetObjectTable().Get(handle));
    }
    // The buffer behind the handle holds exactly the bytes; no bytes, no
    // buffer (handle 0).
    void ExpectBuffer(uint32_t handle, const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) {
            EXPECT_EQ(handle, 0u);
            return;
        }
        auto* buffer = Object<f3dBuffer>(handle);
        // An ASSERT here ends only this helper, not the calling test.
        ASSERT_NE(buffer, nullptr);
        // The size is computed in 64 bits from element count times element size, so a large buffer
        // cannot overflow the product.
        ASSERT_EQ(uint64_t(buffer->GetElementCount()) * buffer->GetElementSize(), bytes.size());
        const auto* bits = static_cast<const uint8_t*>(buffer->Lock(0, 0, kf3dLockReadOnly));
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(0, std::memcmp(bits, bytes.data(), bytes.size()));
        buffer->Unlock();
    }

    f3dVertexShader* VertexShader(const char* text, uint32_t hash = 1) {
        const std::vector<uint8_t> chunk = MakeChunk(text, kf3dShaderVertex, hash);
        f3dVertexShader* shader = m_device->CreateVertexShader(chunk.data());
        EXPECT_NE(shader, nullptr);
        // Only created shaders are tracked; TearDown releases every tracked one.
        if (shader) m_shaders.push_back(shader);
        return shader;
    }
    f3dPixelShader* PixelShader(const char* text, uint32_t hash = 2) {
        const std::vector<uint8_t> chunk = MakeChunk(text, kf3dShaderPixel, hash);
        f3dPixelShader* shader = m_device->CreatePixelShader(chunk.data());
        EXPECT_NE(shader, nullptr);
        if (shader) m_shaders.push_back(shader);
        return shader;
    }
    f3dVertexStreamFormat* PositionFormat(uint8_t streamClass = 0, const char* semantic = "position") {
        const f3dVertexElementDesc element = {f3dFormat_R32G32B32f_In32, semantic, 0};
        // A one-element format: three 32-bit floats under the given semantic, index 0.
        f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(&element, 1, streamClass, -1);
        EXPECT_NE(format, nullptr);
        if (format) m_formats.push_back(format);
        return format;
    }
    // A vertex shader reading a position, a pixel shader reading sampler 0,
    // and a vertex buffer of 64 positions in stream 0.
    void BindDrawableState() {
        // The vertex shader copies v0 to the position output. The pixel shader samples s0 at t0.
        m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\nmov oPos, v0\n"));
        m_device->SetPixelShader(PixelShader("ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\n"));
        f3dVertexStreamFormat* format = PositionFormat();
        // 64 vertices of the position format, kept in m_buffer for ReleaseBuffer and TearDown.
        m_buffer = m_device->CreateVertexBuffer(format, 64, 0);
        ASSERT_NE(m_buffer, nullptr);
        m_device->SetStreamSource(0, m_buffer, 0);
    }
    void ReleaseBuffer() {
        if (!m_buffer) return;
        // Stream 0 is unbound before the buffer is released. m_buffer is then nulled, so TearDown
        // does not release it twice.
        m_device->SetStreamSource(0, nullptr, 0);
        m_buffer->Release();
        m_buffer = nullptr;
    }

    // The names of the calls logged since the last clear.
    static std::vector<std::string> Calls() {
        std::vector<std::string> names;
        // Only the call names are copied, not the rest of each record.
        for (const record::CallRecord& r : record::GetCallLog()) names.emplace_back(r.call);
        return names;
    }

    f3dVertexBuffer* m_buffer = nullptr;
    std::vector<f3dShader*> m_shaders;
    std::vector<f3dVertexStreamFormat*> m_formats;
};

}  // namespace render_test
