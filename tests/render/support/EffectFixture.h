// A recording device with an effect pool, a report counter, and helpers to
// load writer-built effect files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/debug/fReport.h"
#include "effect/EffectWriter.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace ew = effectwriter;

struct EffectReportCounter : fReportListener {
    int count = 0;
    std::string last;
    void OnReport(fReportRecord& r) override {
        ++count;
        last = r.text ? r.text : "";
        r.result = kReportResultContinue;
    }
};

class EffectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gpu::record::ResetForTest();
        char dir[] = "/tmp/fe_effect_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_home = dir;
        setenv("XDG_CONFIG_HOME", dir, 1);
        m_direct3D = f3dDirect3D::Create();
        ASSERT_NE(m_direct3D, nullptr);
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 64;
        p.height = 64;
        p.windowed = 1;
        m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        ASSERT_NE(m_device, nullptr);
        m_pool = f3dxEffectPool::Create(m_device, m_globalBytes);
        ASSERT_NE(m_pool, nullptr);
        if (!GetDefaultReportChannel())
            ReportMessage(kReportTrace, nullptr, "effect tests", "test", 0, __FILE__, __LINE__, "SetUp");
        m_reports.Attach(GetDefaultReportChannel());
    }
    void TearDown() override {
        m_reports.Detach(GetDefaultReportChannel());
        if (m_pool) m_pool->Release();
        if (m_device) m_device->Release();
        if (m_direct3D) m_direct3D->Release();
        EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u);
        platform::gpu::record::ResetForTest();
        std::string command = "rm -rf '" + m_home + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    static std::vector<uint8_t> Build(const ew::Description& d) {
        ew::Result r = ew::BuildEffect(d);
        EXPECT_TRUE(r.ok) << r.error;
        return r.bytes;
    }
    f3dxEffect* Load(const std::vector<uint8_t>& bytes, bool listGlobals = false, f3dShaderList* shared = nullptr) {
        return f3dxEffectFile::Load(m_pool, bytes.data(), static_cast<uint32_t>(bytes.size()), listGlobals, shared);
    }
    f3dxEffect* Load(const ew::Description& d, bool listGlobals = false) { return Load(Build(d), listGlobals); }

    uint32_t m_globalBytes = 65536;
    std::string m_home;
    f3dDirect3D* m_direct3D = nullptr;
    f3dDevice* m_device = nullptr;
    f3dxEffectPool* m_pool = nullptr;
    EffectReportCounter m_reports;
};
