/*
 * Wraps a platform GPU query for an event or an occlusion count. CreateNative makes the native
 * query only when the device reports support for the kind. End marks the query issued once the end
 * issue succeeds, and GetResult answers only after that. ReleaseNative and CreateNative both clear
 * the issued flag, so a remade query needs a new Begin and End before it yields a result.
 */
#include "render/f3d/f3dQuery.h"

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"

namespace gpu = platform::gpu;

void f3dQuery::CreateNative() {
    f3dDevice* device = GetDevice();
    if (m_native || !device) return;
    const uint32_t bit = m_kind == kf3dQueryEvent ? kf3dQueryKindEvent : kf3dQueryKindOcclusion;
    if (!(device->GetQueryKinds() & bit)) return;
    const uint32_t type = m_kind == kf3dQueryEvent ? gpu::kQueryEvent : gpu::kQueryOcclusion;
    // On failure m_native stays null, so Begin and End do nothing and GetResult reports failed.
    if (device->GetNative()->CreateQuery(type, &m_native) != gpu::kOk) m_native = nullptr;
    m_issued = false;
}

void f3dQuery::ReleaseNative() {
    if (m_native) m_native->Release();
    m_native = nullptr;
    m_issued = false;
}

void f3dQuery::Begin() {
    if (m_native) m_native->Issue(gpu::kIssueBegin);
}

void f3dQuery::End() {
    if (!m_native) return;
    if (m_native->Issue(gpu::kIssueEnd) == gpu::kOk) m_issued = true;
}

f3dQueryResult f3dQuery::GetResult(uint64_t* out, bool flush) {
    if (!m_native || !m_issued) return kf3dQueryFailed;
    uint32_t samples = 0;
    uint8_t done = 0;
    const bool occlusion = m_kind == kf3dQueryOcclusion;
    // An event query reads one byte that is never written out; only the occlusion count is passed
    // back, widened to 64 bits.
    const gpu::Result r = occlusion ? m_native->GetData(&samples, sizeof(samples), flush ? gpu::kGetDataFlush : 0)
                                    : m_native->GetData(&done, sizeof(done), flush ? gpu::kGetDataFlush : 0);
    if (r == gpu::kNotReady) return kf3dQueryPending;
    if (r != gpu::kOk) return kf3dQueryFailed;
    if (out && occlusion) *out = samples;
    return kf3dQueryDone;
}

f3dQuery::~f3dQuery() = default;

void f3dQuery::Destroy() {
    ReleaseNative();
    if (f3dDevice* device = GetDevice()) device->OnObjectDestroyed(this);
    f3dObjectPool<f3dQuery>::Delete(this);
}
