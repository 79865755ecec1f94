#include "platform/gpu/soft/SoftQuery.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gpu/soft/SoftDevice.h"

namespace platform::gpu::soft {

SoftOcclusionQuery::SoftOcclusionQuery(SoftDevice* device) : RecordQuery(device, kQueryOcclusion), m_soft(device) {}

SoftOcclusionQuery::~SoftOcclusionQuery() {
    if (m_active) m_soft->StopCounting(this);
}

Result SoftOcclusionQuery::Issue(uint32_t flags) {
    const Result r = RecordQuery::Issue(flags);
    if (r != kOk) return r;
    if (flags & kIssueBegin) {
        // A second begin restarts the count.
        m_counting = 0;
        if (!m_active) m_soft->StartCounting(this);
        m_active = true;
    } else {
        m_soft->StopCounting(this);
        m_active = false;
        m_result = static_cast<uint32_t>(std::min<uint64_t>(m_counting, UINT32_MAX));
    }
    return kOk;
}

Result SoftOcclusionQuery::GetData(void* data, uint32_t size, uint32_t flags) {
    if (data && size < sizeof(m_result)) return record::LogCall("Query::GetData", kErrInvalidCall);
    // Draws run to completion before they return, so every draw the count
    // covers has finished its tiles by now.
    const Result r = RecordQuery::GetData(nullptr, size, flags);
    if (r == kOk && data) std::memcpy(data, &m_result, sizeof(m_result));
    return r;
}

Result SoftDevice::CreateQuery(uint32_t type, Query** out) {
    if (type != kQueryOcclusion || !out) return RecordDevice::CreateQuery(type, out);
    const Result r = RecordDevice::CreateQuery(type, nullptr);  // whether the kind is supported
    if (r != kOk) return r;
    auto* q = new (std::nothrow) SoftOcclusionQuery(this);
    if (!q) return record::LogCall("CreateQuery", kErrOutOfMemory);
    *out = q;
    return kOk;
}

void SoftDevice::StartCounting(SoftOcclusionQuery* query) { m_counting.push_back(query); }

void SoftDevice::StopCounting(SoftOcclusionQuery* query) {
    m_counting.erase(std::remove(m_counting.begin(), m_counting.end(), query), m_counting.end());
}

void SoftDevice::CountSamples(uint64_t samples) {
    for (SoftOcclusionQuery* q : m_counting) q->AddSamples(samples);
}

}  // namespace platform::gpu::soft
