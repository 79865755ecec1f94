// A software device of a given size and worker count for draw tests:
// shaders from assembly, vertices of float4 position and float2 texture
// coordinate, window-space rectangles, and read-back of the back buffer
// and of a D24S8 depth surface.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/soft/SoftDevice.h"

namespace soft_test {

using namespace platform::gpu;

// Tests call MakeDevice, then set shaders, vertices and state before drawing, and may call
// MakeDevice again for another size or worker count. Each object passed through Keep holds one
// reference, which Release gives back before the device goes.
class SoftFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Recorded state is cleared before the driver is made and again after teardown, so no test
        // sees calls left by another.
        record::ResetForTest();
        m_driver = CreateDriver("soft");
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override {
        Release();
        delete m_driver;
        // The worker count is set through a static call on the device class, not on one device, so
        // it is put back to 0 here; otherwise the next test's device would start with this test's
        // workers.
        soft::SoftDevice::SetWorkerCount(0);
        record::ResetForTest();
    }
    void Release() {
        // Kept objects are released before the device. m_depth is only cleared, not released,
        // because DepthSurface passed it through Keep and its reference is given back in this
        // loop.
        for (Object* o : m_objects) o->Release();
        m_objects.clear();
        if (m_device) m_device->Release();
        m_device = nullptr;
        m_depth = nullptr;
    }

    void MakeDevice(uint32_t w, uint32_t h, uint32_t workers = 0) {
        // Releasing first lets a test make a second device in the same test; the worker count is
        // set before CreateDevice is called.
        Release();
        soft::SoftDevice::SetWorkerCount(workers);
        PresentParameters p;
        p.backBufferWidth = w;
        p.backBufferHeight = h;
        p.backBufferFormat = kFmtA8R8G8B8;
        p.windowed = true;
        // m_width and m_height are set only once the device exists; a failed assert returns from
        // this method early and leaves them as before.
        ASSERT_EQ(m_driver->CreateDevice(0, nullptr, kCreateHardwareVertexProcessing, &p, &m_device), kOk);
        m_width = w;
        m_height = h;
        // The back buffer starts opaque black (alpha 0xFF, colour 0), a scene is open and culling
        // is off, so a triangle draws whichever way it winds.
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF000000u, 1.0f, 0), kOk);
        ASSERT_EQ(m_device->BeginScene(), kOk);
        m_device->SetRenderState(kRsCullMode, kCullNone);
    }
    void DepthSurface() {
        // Needs MakeDevice first: the surface takes the back buffer's size, and ReadDepth later
        // reads it through m_depth.
        ASSERT_EQ(m_device->CreateDepthStencilSurface(m_width, m_height, kFmtD24S8, kMultisampleNone, 0, false, &m_depth),
                  kOk);
        m_device->SetDepthStencilSurface(Keep(m_depth));
    }
    // Returns its argument, so a new object can be kept and bound in one call, as in
    // SetVertexShader(Keep(v)).
    template <class T>
    T* Keep(T* object) {
        m_objects.push_back(object);
        return object;
    }
    void Shaders(const char* vsText, const char* psText) {
        std::vector<uint32_t> vs, ps;
        // The assembler yields 32-bit words, hence the byte sizes of size() * 4 below; a failure
        // prints the shader text.
        ASSERT_TRUE(shader::AssembleShader(vsText, std::strlen(vsText), &vs).ok) << vsText;
        ASSERT_TRUE(shader::AssembleShader(psText, std::strlen(psText), &ps).ok) << psText;
        VertexShader* v = nullptr;
        PixelShader* p = nullptr;
        ASSERT_EQ(m_device->CreateVertexShader(vs.data(), vs.size() * 4, &v), kOk);
        ASSERT_EQ(m_device->CreatePixelShader(ps.data(), ps.size() * 4, &p), kOk);
        m_device->SetVertexShader(Keep(v));
        m_device->SetPixelShader(Keep(p));
    }
    // A constant colour through c0, position and texture coordinate passed on.
    void ColourShaders() {
        Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1", "ps_2_0\nmov oC0, c0");
    }
    void Colour(float r, float g, float b, float a = 1.0f) {
        const float c[4] = {r, g, b, a};
        // Only register c0 is written, the one ColourShaders' pixel shader copies to the output
        // colour.
        m_device->SetPixelShaderConstantF(0, c, 1);
    }
    void Additive() {
        // With both factors ONE the result is source plus destination: two draws of 0.25 red over
        // black give 0.5.
        m_device->SetRenderState(kRsAlphaBlendEnable, 1);
        m_device->SetRenderState(kRsSrcBlend, kBlendOne);
        m_device->SetRenderState(kRsDestBlend, kBlendOne);
    }
    // Vertices of float4 position and float2 texture coordinate.
    void Vertices(const std::vector<float>& data) {
        // Each vertex is 24 bytes, six floats: position at offset 0, texture coordinate at 16. The
        // same 24 is the stride given to SetStreamSource, so data must hold a multiple of six
        // floats.
        const VertexElement elements[] = {{0, 0, kDeclFloat4, 0, shader::kUsagePosition, 0},
                                          {0, 16, kDeclFloat2, 0, shader::kUsageTexCoord, 0},
                                          kVertexElementEnd};
        VertexDeclaration* decl = nullptr;
        ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), kOk);
        m_device->SetVertexDeclaration(Keep(decl));
        VertexBuffer* vb = nullptr;
        ASSERT_EQ(m_device->CreateVertexBuffer(static_cast<uint32_t>(data.size() * 4), 0, kPoolManaged, &vb), kOk);
        void* bits = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &bits, 0), kOk);
        std::memcpy(bits, data.data(), data.size() * 4);
        vb->Unlock();
        m_device->SetStreamSource(0, Keep(vb), 0, 24);
    }
    // 16-bit indices, set as the device's index buffer.
    void Indices(const std::vector<uint16_t>& indices) {
        IndexBuffer* ib = nullptr;
        // Two bytes an index.
        const uint32_t bytes = static_cast<uint32_t>(indices.size() * 2);
        ASSERT_EQ(m_device->CreateIndexBuffer(bytes, 0, kFmtIndex16, kPoolManaged, &ib), kOk);
        void* bits = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &bits, 0), kOk);
        std::memcpy(bits, indices.data(), bytes);
        ib->Unlock();
        m_device->SetIndices(Keep(ib));
    }
    // A vertex at window position (x, y) (pixel centres at integers), depth z.
    void Vertex(std::vector<float>& out, double x, double y, float z = 0.5f, float u = 0, float v = 0) const {
        // Window x maps to clip x by x / (width / 2) - 1 and y is flipped. On a 64 by 32 device
        // (32, 16) goes to (0, 0) and (0, 0) to (-1, 1); w is 1, so clip and device coordinates
        // agree.
        out.insert(out.end(), {static_cast<float>(x / (m_width / 2.0) - 1.0), static_cast<float>(1.0 - y / (m_height / 2.0)),
                               z, 1.0f, u, v});
    }
    // The window-space rectangle [x0, x1] x [y0, y1] as a two-triangle
    // strip at depth z (clockwise: front-facing).
    std::vector<float> Rectangle(double x0, double y0, double x1, double y1, float z = 0.5f) const {
        std::vector<float> v;
        // The comma operators append the four corners in strip order: top left, top right, bottom
        // left, bottom right.
        Vertex(v, x0, y0, z), Vertex(v, x1, y0, z), Vertex(v, x0, y1, z), Vertex(v, x1, y1, z);
        return v;
    }
    // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a value.
    // Rows are copied one at a time because the locked pitch may be wider than width * 4; the
    // pixels stay as the device's 32-bit words, the form ImagesMatch takes.
    std::vector<uint32_t> ReadBack() {
        Surface* bb = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(&bb), kOk);
        LockedRect r;
        EXPECT_EQ(bb->LockRect(&r, nullptr, kLockReadOnly), kOk);
        std::vector<uint32_t> pixels(m_width * m_height);
        for (uint32_t y = 0; y < m_height; ++y)
            std::memcpy(&pixels[y * m_width], static_cast<uint8_t*>(r.bits) + y * r.pitch, m_width * 4);
        bb->UnlockRect();
        bb->Release();
        return pixels;
    }
    // The depth surface's depth and stencil values.
    void ReadDepth(std::vector<float>* depth, std::vector<uint32_t>* stencil) {
        LockedRect r;
        // Needs DepthSurface first; each D24S8 texel is four bytes, decoded into a depth and a
        // stencil value at the same index y * width + x.
        ASSERT_EQ(m_depth->LockRect(&r, nullptr, kLockReadOnly), kOk);
        depth->resize(m_width * m_height);
        stencil->resize(m_width * m_height);
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x)
                DecodeDepthStencil(kFmtD24S8, static_cast<uint8_t*>(r.bits) + y * r.pitch + x * 4, &(*depth)[y * m_width + x],
                                   &(*stencil)[y * m_width + x]);
        m_depth->UnlockRect();
    }

    Driver* m_driver = nullptr;
    Device* m_device = nullptr;
    // Not released on its own: its reference is one of m_objects.
    Surface* m_depth = nullptr;
    std::vector<Object*> m_objects;
    uint32_t m_width = 0, m_height = 0;
};

}  // namespace soft_test
