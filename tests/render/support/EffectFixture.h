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
#include "render/support/RecordDirect3DFixture.h"

namespace ew = effectwriter;

// Each report is counted, its text kept in last (a null text is stored as an empty string), and
// answered with kReportResultContinue.
struct EffectReportCounter : fReportListener {
    int count = 0;
    std::string last;
    void OnReport(fReportRecord& r) override {
        ++count;
        last = r.text ? r.text : "";
        r.result = kReportResultContinue;
    }
};

class EffectFixture : public RecordDirect3DFixture {
protected:
    void SetUp() override {
        RecordDirect3DFixture::SetUp();
        // If the base SetUp hit a fatal assertion, m_direct3D may be null, so nothing below may
        // run.
        if (HasFatalFailure()) return;
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = 64;
        p.height = 64;
        p.windowed = 1;
        // The device goes into the base's m_device, so the base TearDown releases it after the
        // pool is gone.
        m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        ASSERT_NE(m_device, nullptr);
        // The pool size comes from m_globalBytes (65536 unless a derived fixture changes it before
        // SetUp).
        m_pool = f3dxEffectPool::Create(m_device, m_globalBytes);
        ASSERT_NE(m_pool, nullptr);
        // When no default channel exists yet, a trace report is sent first; the counter then
        // attaches to whatever channel GetDefaultReportChannel returns.
        if (!GetDefaultReportChannel())
            ReportMessage(kReportTrace, nullptr, "effect tests", "test", 0, __FILE__, __LINE__, "SetUp");
        m_reports.Attach(GetDefaultReportChannel());
    }
    // The counter is detached and the pool released before the base TearDown releases the device
    // the pool was made from.
    void TearDown() override {
        m_reports.Detach(GetDefaultReportChannel());
        if (m_pool) m_pool->Release();
        RecordDirect3DFixture::TearDown();
    }

    static std::vector<uint8_t> Build(const ew::Description& d) {
        ew::Result r = ew::BuildEffect(d);
        // A failed build is only a non-fatal failure: the test goes on with whatever bytes the
        // result holds.
        EXPECT_TRUE(r.ok) << r.error;
        return r.bytes;
    }
    f3dxEffect* Load(const std::vector<uint8_t>& bytes, bool listGlobals = false, f3dShaderList* shared = nullptr) {
        return f3dxEffectFile::Load(m_pool, bytes.data(), static_cast<uint32_t>(bytes.size()), listGlobals, shared);
    }
    // This overload builds and then loads, with no shared shader list.
    f3dxEffect* Load(const ew::Description& d, bool listGlobals = false) { return Load(Build(d), listGlobals); }

    uint32_t m_globalBytes = 65536;
    f3dxEffectPool* m_pool = nullptr;
    EffectReportCounter m_reports;
};
