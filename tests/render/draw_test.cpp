// Draw submission: the quad path, the immediate rings, instancing, clears
// and copies on host memory, and what a device reset restores.
#include <gtest/gtest.h>

#include <cstring>

#include "render/support/RenderDeviceFixture.h"

using namespace render_test;

namespace {

class DrawTest : public RenderDeviceFixture {
protected:
    // Creates an 8x4 render target, fills every pixel with the given value and records it in
    // m_surfaces so TearDown releases it. Fill writes 4 bytes a pixel, so only 32-bit formats are
    // filled fully.
    f3dSurface* Target(uint32_t fill, uint32_t format = f3dFormat_B8G8R8A8un_In32) {
        f3dSurface* s = m_device->CreateSurface(format, 0, 8, 4, kf3dSurfaceRenderTarget);
        EXPECT_NE(s, nullptr);
        EXPECT_TRUE(s->EnsureCreated());
        Fill(s, fill);
        m_surfaces.push_back(s);
        return s;
    }
    // Creates an 8x4 depth-stencil surface preset to 0x12345678, so a later check can tell which
    // bits a clear changed: the depth clear at 0.0 is expected to leave 0x00000078, with depth
    // zeroed and the stencil byte kept.
    f3dSurface* Depth() {
        f3dSurface* s = m_device->CreateSurface(f3dFormat_D24unS8u_In32, 0, 8, 4, kf3dSurfaceDepthStencil);
        EXPECT_NE(s, nullptr);
        EXPECT_TRUE(s->EnsureCreated());
        Fill(s, 0x12345678u);
        m_surfaces.push_back(s);
        return s;
    }
    // Writes the value into each pixel, stepping rows by the lock's pitch rather than by width
    // times 4. ASSERT_TRUE in a void helper returns early and writes nothing if the lock fails.
    static void Fill(f3dSurface* s, uint32_t value) {
        gpu::LockedRect locked;
        ASSERT_TRUE(s->Lock(&locked, false));
        for (uint32_t y = 0; y < s->GetHeight(); ++y)
            for (uint32_t x = 0; x < s->GetWidth(); ++x)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * 4, &value, 4);
        s->Unlock();
    }
    // The value every pixel holds, or 0xDEADBEEF when they differ.
    static uint32_t Uniform(f3dSurface* s) {
        // Locks with true, where Fill locks with false. The first pixel is the reference that
        // every other pixel is compared against.
        gpu::LockedRect locked;
        EXPECT_TRUE(s->Lock(&locked, true));
        uint32_t first = 0;
        std::memcpy(&first, locked.bits, 4);
        for (uint32_t y = 0; y < s->GetHeight(); ++y)
            for (uint32_t x = 0; x < s->GetWidth(); ++x) {
                uint32_t v;
                std::memcpy(&v, static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * 4, 4);
                // Once a pixel differs, first becomes the sentinel. Later pixels then differ from
                // the sentinel too, so it stays.
                if (v != first) first = 0xDEADBEEFu;
            }
        s->Unlock();
        return first;
    }
    // Unbinds target slots 1 and up and the depth surface before releasing the surfaces, so the
    // device holds none of them when they go. Slot 0 is not unbound here, and the base teardown
    // runs last.
    void TearDown() override {
        if (m_device) {
            for (uint32_t i = 1; i < kf3dRenderTargetSlots; ++i) m_device->SetRenderTarget(i, nullptr);
            m_device->SetDepthStencil(nullptr);
        }
        for (f3dSurface* s : m_surfaces) s->Release();
        RenderDeviceFixture::TearDown();
    }
    // Every surface made by Target or Depth, released once each in TearDown.
    std::vector<f3dSurface*> m_surfaces;
};

// ---- Draws and rings ------------------------------------------------------------

TEST_F(DrawTest, QuadsSplitIntoDrawsOfAtMost10922) {
    CreateDevice();
    BindDrawableState();
    record::ClearDrawLog();
    // 20000 quads at base vertex 100. A draw takes at most 10922 quads, which is 65532 indices
    // (one more quad would be 65538). The first draw covers 43688 vertices, and the second draws
    // the remaining 9078 from vertex 100 + 43688.
    m_device->Draw(kf3dPrimitiveQuadList, 20000, 100);
    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].indexed);
    EXPECT_EQ(log[0].primitive, gpu::kPrimTriangleList);
    EXPECT_EQ(log[0].primitiveCount, 2u * 10922);
    EXPECT_EQ(log[0].baseVertex, 100);
    EXPECT_EQ(log[0].vertexCount, 4u * 10922);
    EXPECT_EQ(log[1].primitiveCount, 2u * 9078);
    EXPECT_EQ(log[1].baseVertex, 100 + 43688);
    // Both split draws share one quad index buffer, so the second draw is offset by base vertex,
    // not by its indices.
    EXPECT_EQ(log[1].state.streams->indices, log[0].state.streams->indices);
    // Capacity 16384 covers the 10922 quads of the largest draw.
    EXPECT_EQ(m_device->GetQuadCapacity(), 16384u);

    // The quad index buffer holds 4q, 4q+1, 4q+2, 4q, 4q+2, 4q+3.
    auto* indices = static_cast<record::RecordIndexBuffer*>(log[0].state.streams->indices);
    // Points at quad 10921, the last quad of the first draw. Its six entries start at 6 * 10921,
    // and its values start at 4 * 10921 = 43684.
    const auto* q = reinterpret_cast<const uint16_t*>(indices->GetBits()) + 6 * 10921;
    const uint16_t expected[6] = {43684, 43685, 43686, 43684, 43686, 43687};
    EXPECT_EQ(std::memcmp(q, expected, sizeof(expected)), 0);

    // A small batch needs no new buffer; the smallest one holds 512 quads.
    m_device->Draw(kf3dPrimitiveQuadList, 3, 0);
    EXPECT_EQ(m_device->GetQuadCapacity(), 16384u);
}

TEST_F(DrawTest, AReleasedVertexShaderLeavesNoDeclarationBehind) {
    CreateDevice();
    BindDrawableState();
    const std::vector<uint8_t> chunk = MakeChunk("vs_2_0\ndcl_position v0\nmov oPos, v0\n", kf3dShaderVertex, 77);
    f3dVertexShader* shader = m_device->CreateVertexShader(chunk.data());
    ASSERT_NE(shader, nullptr);
    m_device->SetVertexShader(shader);
    record::ClearDrawLog();
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    // The declaration comes from the shader's dcl_position input.
    EXPECT_NE(record::GetDrawLog()[0].state.streams->declaration, nullptr);
    // The shader goes with the declaration it made; the next draw finds no
    // shader, keeps no declaration (nor reads the released one) and nothing
    // goes out with the released declaration.
    m_device->SetVertexShader(nullptr);
    shader->Release();
    // With no vertex shader bound, the draw is not submitted, so the log still holds only the
    // first draw.
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    EXPECT_EQ(record::GetDrawLog().size(), 1u);
}

TEST_F(DrawTest, VertexRingGrowsForLargeRequestsAndSwapsWithDiscard) {
    CreateDevice();
    BindDrawableState();
    f3dVertexStreamFormat* format = m_formats[0];  // 12 bytes a vertex
    // Five 12-byte vertices take 60 bytes. The ring position moves to 64, and slot 1 binds at
    // offset 0 because this is the ring's first allocation.
    void* p = m_device->LockStreamVertices(1, format, 5);
    ASSERT_NE(p, nullptr);
    m_device->UnlockStream(1);
    EXPECT_EQ(m_device->GetVertexRingCapacity(), 1u << 20);
    EXPECT_EQ(m_device->GetVertexRingPosition(), 64u);  // 60 bytes rounded up to 16
    EXPECT_EQ(m_device->GetStreamOffset(1), 0u);

    // More than a quarter of the ring: it grows to at least four times the request.
    const uint32_t count = 30000;  // 360000 bytes
    // 30000 * 12 = 360000 bytes, more than a quarter of 1 MiB (262144). The ring grows to 2 MiB,
    // the first reported size of at least 4 * 360000 = 1440000. The data starts at 0 in the new
    // buffer, so the position is 360000, already a multiple of 16.
    ASSERT_NE(m_device->LockStreamVertices(1, format, count), nullptr);
    m_device->UnlockStream(1);
    EXPECT_GE(m_device->GetVertexRingCapacity(), 4u * 360000u);
    EXPECT_EQ(m_device->GetVertexRingCapacity(), 2u << 20);
    EXPECT_EQ(m_device->GetVertexRingPosition(), 360000u);

    // Filling past the end swaps to the other buffer (not held by a slot) from 0.
    const uint32_t capacity = m_device->GetVertexRingCapacity();
    // Positions run 360000 to 720000 here, then to 1080000, 1440000 and 1800000 after the three
    // locks on slot 1.
    ASSERT_NE(m_device->LockStreamVertices(2, format, count), nullptr);  // slot 2 holds the first buffer
    m_device->UnlockStream(2);
    ASSERT_NE(m_device->LockStreamVertices(1, format, count), nullptr);
    m_device->UnlockStream(1);
    ASSERT_NE(m_device->LockStreamVertices(1, format, count), nullptr);
    m_device->UnlockStream(1);
    ASSERT_NE(m_device->LockStreamVertices(1, format, count), nullptr);  // 1800000 > 2 MiB - ...
    m_device->UnlockStream(1);
    EXPECT_EQ(m_device->GetVertexRingCapacity(), capacity);
    // Slot 2 still holds the buffer all these locks were written into.
    const f3dBufferHolder* first = m_device->GetStreamHolder(2);
    // 1800000 + 360000 = 2160000 passes 2097152. The ring switches to its other buffer and
    // restarts at 0, so the position is 360000 again and the capacity is unchanged.
    ASSERT_NE(m_device->LockStreamVertices(1, format, count), nullptr);
    m_device->UnlockStream(1);
    EXPECT_NE(m_device->GetStreamHolder(1), first);
    EXPECT_EQ(m_device->GetVertexRingPosition(), 360000u);
    EXPECT_EQ(m_device->GetVertexRingCapacity(), capacity) << "a swap, not a growth";
    // Each lock was matched by an unlock.
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
}

TEST_F(DrawTest, IndexRingReservesInEights) {
    CreateDevice();
    BindDrawableState();
    // Five 16-bit indices reserve 8 entries of the ring, so the position becomes 8 and the first
    // block's base is 0.
    auto* indices = static_cast<uint16_t*>(m_device->LockImmediateIndices(f3dFormat_R16u_In16, 5));
    ASSERT_NE(indices, nullptr);
    for (uint16_t i = 0; i < 5; ++i) indices[i] = i;
    m_device->UnlockImmediateIndices(5);
    EXPECT_EQ(m_device->GetIndexRingPosition(false), 8u);
    EXPECT_EQ(m_device->GetIndexRingCapacity(false), 1048576u);
    EXPECT_EQ(m_device->GetIndexBase(), 0u);

    // Three indices start at base 8 and reserve another 8, ending at 16.
    ASSERT_NE(m_device->LockImmediateIndices(f3dFormat_R16u_In16, 3), nullptr);
    m_device->UnlockImmediateIndices(3);
    EXPECT_EQ(m_device->GetIndexBase(), 8u);
    EXPECT_EQ(m_device->GetIndexRingPosition(false), 16u);
    record::ClearDrawLog();
    // A start index of 0 is recorded as 8, because the draw adds the index base from the last
    // immediate lock.
    m_device->DrawIndexed(kf3dPrimitiveTriangleList, 1, 0, 3, 0, 0);
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    EXPECT_EQ(record::GetDrawLog()[0].startIndex, 8u) << "relative to the index base";

    // 32-bit indices use their own ring.
    ASSERT_NE(m_device->LockImmediateIndices(f3dFormat_B8G8R8A8un_In32, 1), nullptr);
    m_device->UnlockImmediateIndices(1);
    EXPECT_EQ(m_device->GetIndexRingPosition(true), 8u);
    EXPECT_EQ(m_device->GetIndexRingPosition(false), 16u);
}

TEST_F(DrawTest, EndFrameDropsEveryRingBinding) {
    CreateDevice();
    BindDrawableState();
    ASSERT_NE(m_device->LockStreamVertices(1, m_formats[0], 4), nullptr);
    m_device->UnlockStream(1);
    ASSERT_NE(m_device->LockImmediateIndices(f3dFormat_R16u_In16, 6), nullptr);
    m_device->UnlockImmediateIndices(6);
    ASSERT_NE(m_device->GetStreamHolder(1), nullptr);
    // EndFrame unbinds ring buffers from slots 1 and up and from the index slot, and marks vertex
    // state dirty so the next draw binds again.
    m_device->EndFrame();
    for (uint32_t s = 1; s < kf3dVertexStreamSlots; ++s) EXPECT_EQ(m_device->GetStreamHolder(s), nullptr) << s;
    // Slot 0 keeps the buffer that BindDrawableState bound.
    EXPECT_NE(m_device->GetStreamHolder(0), nullptr) << "a user buffer stays";
    EXPECT_EQ(m_device->GetIndexHolder(), nullptr);
    EXPECT_NE(m_device->GetStateDirty() & kf3dDirtyVertex, 0u);
}

TEST_F(DrawTest, InstancingWithoutHardwareSupportDrawsEachInstance) {
    // The capability is changed before CreateDevice, so the device reads it when it is created.
    record::GetConfig().caps.vertexShaderVersion = 0xFFFE0200u;  // 2.0: no hardware instancing
    CreateDevice();
    ASSERT_EQ(m_device->GetCapabilities().hardwareInstancing, 0u);
    m_device->SetVertexShader(VertexShader("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v1\n"));
    const f3dVertexElementDesc element = {f3dFormat_R32G32B32f_In32, "texcoord", 0};
    f3dVertexStreamFormat* perInstance = m_device->GetStreamFormats().Create(&element, 1, 2, -1);
    m_formats.push_back(perInstance);
    f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(PositionFormat(), 16, 0);
    f3dVertexBuffer* instances = m_device->CreateVertexBuffer(perInstance, 4, 0);
    f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 6, 0);
    m_device->SetStreamSource(0, vertices, 0);
    // Stream 1 starts one 12-byte vertex in, so instance 0 sits at offset 12.
    m_device->SetStreamSource(1, instances, 1);  // instance 0 is the buffer's vertex 1
    m_device->SetIndices(indices);
    record::ClearDrawLog();
    // Three instances become three draws. Each binds stream 1 with stride 0 at instance k's
    // offset, 12 * (1 + k), so every vertex of draw k reads the same instance data. Stream 0 keeps
    // its 12-byte stride.
    m_device->DrawIndexedInstanced(kf3dPrimitiveTriangleList, 2, 3, 0, 4, 0, 0);
    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        const record::StreamBinding& stream = log[k].state.streams->streams[1];
        EXPECT_EQ(stream.stride, 0u) << k;
        EXPECT_EQ(stream.offset, 12u * (1 + k)) << k;
        EXPECT_EQ(log[k].state.streams->streams[0].stride, 12u);
    }
    // A plain draw afterwards reads instance 0 again.
    m_device->DrawIndexed(kf3dPrimitiveTriangleList, 2, 0, 4, 0, 0);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].state.streams->streams[1].offset, 12u);
    // Unbinds before release so no slot still refers to the buffers.
    m_device->SetStreamSource(0, nullptr, 0);
    m_device->SetStreamSource(1, nullptr, 0);
    m_device->SetIndices(nullptr);
    vertices->Release();
    instances->Release();
    indices->Release();
}

TEST_F(DrawTest, StreamsBindAtAVertexOrAByteOffset) {
    CreateDevice();
    BindDrawableState();
    f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(PositionFormat(), 16, 0);
    f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 6, 0);
    m_device->SetIndices(indices);
    record::ClearDrawLog();
    // {vertex form, offset}: vertex 2 is 24 bytes in; 20 bytes is no vertex boundary.
    const struct {
        bool bytes;
        uint32_t value, offset;
    } rows[] = {{false, 2, 24}, {true, 20, 20}, {true, 0, 0}};
    for (const auto& row : rows) {
        if (row.bytes) m_device->SetStreamSourceBytes(0, vertices, row.value);
        else m_device->SetStreamSource(0, vertices, row.value);
        // The offset is already resolved to bytes when it is set, before any draw.
        EXPECT_EQ(m_device->GetStreamOffset(0), row.offset);
        m_device->DrawIndexed(kf3dPrimitiveTriangleList, 1, 0, 3, 0, 0);
        ASSERT_FALSE(record::GetDrawLog().empty());
        EXPECT_EQ(record::GetDrawLog().back().state.streams->streams[0].offset, row.offset);
        EXPECT_EQ(record::GetDrawLog().back().state.streams->streams[0].stride, 12u);
    }
    m_device->SetStreamSource(0, nullptr, 0);
    m_device->SetIndices(nullptr);
    vertices->Release();
    indices->Release();
}

TEST_F(DrawTest, HardwareInstancingSetsStreamFrequencies) {
    CreateDevice();
    ASSERT_EQ(m_device->GetCapabilities().hardwareInstancing, 1u);
    m_device->SetVertexShader(VertexShader("vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\nmov o0, v1\n"));
    const f3dVertexElementDesc element = {f3dFormat_R32G32B32f_In32, "texcoord", 0};
    f3dVertexStreamFormat* perInstance = m_device->GetStreamFormats().Create(&element, 1, 2, -1);
    m_formats.push_back(perInstance);
    f3dVertexBuffer* vertices = m_device->CreateVertexBuffer(PositionFormat(), 16, 0);
    f3dVertexBuffer* instances = m_device->CreateVertexBuffer(perInstance, 4, 0);
    f3dIndexBuffer* indices = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, 6, 0);
    m_device->SetStreamSource(0, vertices, 0);
    m_device->SetStreamSource(1, instances, 0);
    m_device->SetIndices(indices);
    record::ClearDrawLog();
    // The instanced draw sets stream 0's frequency to indexed data with count 5 and stream 1's to
    // instance data per 1. The following plain draw puts stream 0 back to 1.
    m_device->DrawIndexedInstanced(kf3dPrimitiveTriangleList, 2, 5, 0, 4, 0, 0);
    m_device->DrawIndexed(kf3dPrimitiveTriangleList, 2, 0, 4, 0, 0);
    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].state.streams->streams[0].frequency, gpu::kStreamIndexedData | 5u);
    EXPECT_EQ(log[0].state.streams->streams[1].frequency, gpu::kStreamInstanceData | 1u);
    EXPECT_EQ(log[1].state.streams->streams[0].frequency, 1u);
    m_device->SetStreamSource(0, nullptr, 0);
    m_device->SetStreamSource(1, nullptr, 0);
    m_device->SetIndices(nullptr);
    vertices->Release();
    instances->Release();
    indices->Release();
}

// ---- Clears ----------------------------------------------------------------------

TEST_F(DrawTest, ClearingOneOfTwoTargetsLeavesTheOther) {
    CreateDevice();
    f3dSurface* a = Target(0x12345678u);
    f3dSurface* b = Target(0x12345678u);
    m_device->SetRenderTarget(0, a);
    m_device->SetRenderTarget(1, b);
    // Mask bit 0x2 selects target slot 1 only. Slot 0 keeps its fill, and both targets are bound
    // in their slots afterwards.
    m_device->Clear(0x2, f3dColour{0xFF00FF00u}, 1.0f, 0);
    EXPECT_EQ(Uniform(a), 0x12345678u);
    EXPECT_EQ(Uniform(b), 0xFF00FF00u);
    EXPECT_EQ(Native()->GetTargets().colour[0], a->GetNative()) << "targets bound back in place";
    EXPECT_EQ(Native()->GetTargets().colour[1], b->GetNative());

    m_device->Clear(0x3, f3dColour{0xFF0000FFu}, 1.0f, 0);  // both: one clear
    EXPECT_EQ(Uniform(a), 0xFF0000FFu);
    EXPECT_EQ(Uniform(b), 0xFF0000FFu);
}

TEST_F(DrawTest, DepthClearsNeedADepthSurface) {
    CreateDevice();
    f3dSurface* a = Target(0x12345678u);
    f3dSurface* b = Target(0x12345678u);
    m_device->SetRenderTarget(0, a);
    record::ClearCallLog();
    // With no depth surface bound, a depth and stencil clear issues no native Clear and changes no
    // pixel.
    m_device->Clear(kf3dClearDepth | kf3dClearStencil, f3dColour{0}, 0.5f, 3);  // no depth surface
    EXPECT_EQ(record::CountCalls("Clear"), 0u);
    EXPECT_EQ(Uniform(a), 0x12345678u);

    // Depth alone with a colour target bound: depth cleared, colour kept.
    f3dSurface* depth = Depth();
    m_device->SetDepthStencil(depth);
    // Depth 1.0 fills the upper 24 bits and stencil 3 the low byte, giving 0xFFFFFF03. Target a is
    // not in the mask and keeps its fill.
    m_device->Clear(kf3dClearDepth | kf3dClearStencil, f3dColour{0}, 1.0f, 3);
    EXPECT_EQ(Uniform(depth), 0xFFFFFF03u);
    EXPECT_EQ(Uniform(a), 0x12345678u);

    // Depth with slot 1 of two targets: depth first without the target flag, then slot 1 alone.
    Fill(depth, 0x12345678u);
    m_device->SetRenderTarget(1, b);
    record::ClearCallLog();
    // Depth and slot 1 in one call gives two native clears. The 0x12345678 fill becomes
    // 0x00000078: depth 0 clears the upper 24 bits, and the stencil byte is kept because the
    // stencil flag is absent. Slot 0 is not in the mask, so a keeps its fill.
    m_device->Clear(kf3dClearDepth | 0x2, f3dColour{0xFF00FF00u}, 0.0f, 0);
    EXPECT_EQ(record::CountCalls("Clear"), 2u);
    EXPECT_EQ(Uniform(depth), 0x00000078u) << "depth 0, stencil kept";
    EXPECT_EQ(Uniform(a), 0x12345678u);
    EXPECT_EQ(Uniform(b), 0xFF00FF00u);
}

TEST_F(DrawTest, ClearFWithoutClearBlockPacksTheClampedColour) {
    // The switch fails state-block recording only while the device is created, so the device has
    // no clear block. It is turned off again before later calls.
    record::GetTestSwitches().failBeginStateBlock = true;
    CreateDevice();
    EXPECT_FALSE(m_device->HasClearStateBlock());
    record::GetTestSwitches().failBeginStateBlock = false;
    f3dSurface* a = Target(0x12345678u);
    m_device->SetRenderTarget(0, a);
    // Each channel is clamped to 0..1 and scaled to a byte: red 1.5 gives 0xFF, green 0.5 gives
    // 0x7F, blue -1 gives 0 and alpha gives 0xFF. The packed result is 0xFFFF7F00 in slot 0.
    m_device->ClearF(0x1, f3dColourF{1.5f, 0.5f, -1.0f, 1.0f}, 1.0f, 0);
    EXPECT_EQ(Uniform(a), 0xFFFF7F00u);
}

TEST_F(DrawTest, ClearFDrawsThroughTheClearStateBlockAndRestores) {
    CreateDevice();
    ASSERT_TRUE(m_device->HasClearStateBlock());
    BindDrawableState();
    f3dSurface* a = Target(0);
    f3dSurface* b = Target(0);
    m_device->SetRenderTarget(0, a);
    m_device->SetRenderTarget(1, b);
    const float pc0[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    // Pixel constant 0 is set to 9 and sent by the draw, so the check afterwards can show ClearF
    // restored it.
    m_device->SetConstants(kf3dPixelConstantsF, 0, pc0, 1);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);  // everything sent
    record::ClearCallLog();
    record::ClearDrawLog();
    // A clear block exists, so the colour goes through draws: one two-triangle strip per selected
    // target. Each target is bound alone in slot 0 with slot 1 empty, and pixel constant 0 holds
    // the colour (z = 0.75). The clear block is applied once for both draws.
    m_device->ClearF(0x3, f3dColourF{0.25f, 0.5f, 0.75f, 1.0f}, 1.0f, 0);

    const std::vector<record::DrawRecord>& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].primitive, gpu::kPrimTriangleStrip);
        EXPECT_EQ(log[i].primitiveCount, 2u);
        EXPECT_EQ(log[i].state.streams->streams[0].offset, 4u);
        EXPECT_EQ(log[i].state.streams->streams[0].stride, 8u);
        EXPECT_EQ(log[i].state.FloatConstant(record::kConstPixelF, 0)[2], 0.75f);
        EXPECT_EQ(log[i].state.targets->colour[1], nullptr);
    }
    EXPECT_EQ(log[0].state.targets->colour[0], a->GetNative());
    EXPECT_EQ(log[1].state.targets->colour[0], b->GetNative());
    EXPECT_EQ(record::CountCalls("StateBlock::Apply"), 1u);

    // Afterwards: targets and pixel constant 0 are back, and the touched state is dirty.
    EXPECT_EQ(Native()->GetTargets().colour[0], a->GetNative());
    EXPECT_EQ(Native()->GetTargets().colour[1], b->GetNative());
    EXPECT_EQ(Native()->GetSnapshot().FloatConstant(record::kConstPixelF, 0)[0], 9.0f);
    const uint32_t dirty = m_device->GetStateDirty();
    // ClearF marks raster, blend, vertex and pixel state dirty, so the next draw sends them again
    // instead of keeping the clear's state.
    EXPECT_EQ(dirty & (kf3dDirtyRaster | kf3dDirtyBlend | kf3dDirtyVertex | kf3dDirtyPixel),
              kf3dDirtyRaster | kf3dDirtyBlend | kf3dDirtyVertex | kf3dDirtyPixel);
    EXPECT_EQ(dirty & 0x1u, 0x1u) << "the used sampler";
    record::ClearDrawLog();
    // The next draw binds the 12-byte stream, the vertex shader and a viewport 8 wide (the
    // target's width) again.
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].state.streams->streams[0].stride, 12u);
    EXPECT_NE(log[0].state.shaders->vertexShader, nullptr);
    EXPECT_EQ(log[0].state.targets->viewport.width, 8u);
}

// ---- Copies --------------------------------------------------------------------------

TEST_F(DrawTest, ResolveAndCopyMoveTheSurfacesMemory) {
    CreateDevice();
    f3dSurface* a = Target(0xFF112233u);
    m_device->SetRenderTarget(0, a);
    f3dTexture* texture = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 8, 4, 1, kf3dTextureRenderTarget);
    ASSERT_NE(texture, nullptr);
    // Resolves the whole of target slot 0 into level 0 of a texture of the same size and format.
    m_device->ResolveToTexture(0, nullptr, texture, nullptr, 0, 0);
    f3dSurface* level = texture->GetSurface(0, 0);
    EXPECT_EQ(Uniform(level), 0xFF112233u);

    f3dSurface* other = Target(0);
    const f3dRect rect{0, 0, 2, 2};
    const f3dPoint at{6, 2};
    // The 2x2 rect from (0,0) lands at (6,2), covering x 6..7 and y 2..3. Pixel (7,3) gets a's
    // colour, and (0,0) keeps 0.
    m_device->ResolveTarget(0, &rect, other, &at);
    gpu::LockedRect locked;
    ASSERT_TRUE(other->Lock(&locked, true));
    uint32_t corner, origin;
    std::memcpy(&corner, static_cast<uint8_t*>(locked.bits) + 3 * locked.pitch + 7 * 4, 4);
    std::memcpy(&origin, locked.bits, 4);
    other->Unlock();
    EXPECT_EQ(corner, 0xFF112233u);
    EXPECT_EQ(origin, 0u);

    // Into a plain texture the loader converts the format.
    f3dTexture* small = m_device->CreateTexture(f3dFormat_B5G6R5un_In16, 8, 4, 1, 0);
    f3dSurface* smallLevel = small->GetSurface(0, 0);
    m_device->CopySurface(a, nullptr, smallLevel, nullptr);
    gpu::LockedRect pixels;
    ASSERT_TRUE(smallLevel->Lock(&pixels, true));
    uint16_t packed;
    std::memcpy(&packed, pixels.bits, 2);
    smallLevel->Unlock();
    // Each channel is scaled with rounding: red (0x11*31+127)/255 = 2, green (0x22*63+127)/255 =
    // 8, blue (0x33*31+127)/255 = 6. They pack as 2<<11 | 8<<5 | 6 = 4358.
    EXPECT_EQ(packed, (0x11 * 31 + 127) / 255 << 11 | (0x22 * 63 + 127) / 255 << 5 | (0x33 * 31 + 127) / 255);
    // GetSurface results are released like the textures.
    smallLevel->Release();
    small->Release();
    level->Release();
    texture->Release();
}

// ---- Reset ---------------------------------------------------------------------------

TEST_F(DrawTest, ResetRecordsTheBlocksAgainAndRecreatesTheRings) {
    CreateDevice();
    BindDrawableState();
    f3dRasterDesc desc;
    desc.cullMode = kf3dCullClockwise;
    f3dRasterState* raster = m_device->CreateRasterState(desc);
    // 100000 * 12 = 1200000 bytes grows the vertex ring, so the check after the reset shows the
    // grown capacity is kept.
    ASSERT_NE(m_device->LockStreamVertices(1, m_formats[0], 100000), nullptr);
    m_device->UnlockStream(1);
    ASSERT_NE(m_device->LockImmediateIndices(f3dFormat_R16u_In16, 12), nullptr);
    m_device->UnlockImmediateIndices(12);
    m_device->Draw(kf3dPrimitiveQuadList, 1, 0);
    // A dynamic user buffer stays bound across the reset.
    f3dVertexBuffer* dynamic = m_device->CreateVertexBuffer(m_formats[0], 16, kf3dUsageDynamic);
    m_device->SetStreamSource(0, dynamic, 0);
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    const uint32_t vertexCapacity = m_device->GetVertexRingCapacity();
    m_device->EndFrame();
    m_device->Present();

    record::GetTestSwitches().deviceLost = true;
    // With the device reported lost, BeginFrame fails. The next BeginFrame resets the device once,
    // records the state blocks again and recreates the rings at their capacities with positions 0.
    EXPECT_FALSE(m_device->BeginFrame());
    record::GetTestSwitches().deviceLost = false;
    ASSERT_TRUE(m_device->BeginFrame());
    EXPECT_EQ(Native()->GetStats().resets, 1u);
    EXPECT_NE(raster->GetBlock(), nullptr);
    EXPECT_NE(m_device->GetDefaultBlendState()->GetBlock(), nullptr);
    EXPECT_NE(m_device->GetDepthOnlyBlendState()->GetBlock(), nullptr);
    EXPECT_TRUE(m_device->HasClearStateBlock());
    EXPECT_EQ(m_device->GetVertexRingCapacity(), vertexCapacity);
    EXPECT_EQ(m_device->GetVertexRingPosition(), 0u);
    EXPECT_EQ(m_device->GetIndexRingCapacity(false), 1048576u);
    EXPECT_EQ(m_device->GetIndexRingPosition(false), 0u);

    // Everything is sent again at the next draw.
    m_device->SetRasterState(raster);
    record::ClearDrawLog();
    m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    EXPECT_EQ(Native()->GetRenderState(gpu::kRsCullMode), gpu::kCullCw);
    EXPECT_NE(Native()->GetShaders().vertexShader, nullptr);
    ASSERT_NE(dynamic->GetHolder(), nullptr);
    EXPECT_EQ(Native()->GetStream(0).buffer, dynamic->GetHolder()->native);
    m_device->SetStreamSource(0, nullptr, 0);
    dynamic->Release();
    raster->Release();
}

}  // namespace
