/*
 * Implements the software device's occlusion and event queries on top of the recording query base,
 * and keeps the device's list of occlusion queries that are counting. An occlusion query adds
 * itself to that list on begin and takes itself off on end or destruction. CountingQueries hands
 * out pointers to the counters of the queries listed at that moment. Before a count is reset or
 * read, the queries call FinishDraws or FinishDrawsBefore on the device, and an event query
 * records the device's SubmissionMark at each issue.
 */
#include "platform/gpu/soft/SoftQuery.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gpu/soft/SoftDevice.h"

namespace platform::gpu::soft {

SoftOcclusionQuery::SoftOcclusionQuery(SoftDevice* device) : RecordQuery(device, kQueryOcclusion), m_soft(device) {}

SoftOcclusionQuery::~SoftOcclusionQuery() {
    // Queued draws may still add to the counter.
    m_soft->FinishDraws();
    if (m_active) m_soft->StopCounting(this);
}

Result SoftOcclusionQuery::Issue(uint32_t flags) {
    const Result r = RecordQuery::Issue(flags);
    if (r != kOk) return r;
    if (flags & kIssueBegin) {
        // A second begin restarts the count; draws still queued from the
        // previous pair finish into the old count first.
        m_soft->FinishDraws();
        m_counting.store(0, std::memory_order_relaxed);
        // StartCounting appends without checking for duplicates, so m_active keeps a query from
        // being listed twice when begin is issued repeatedly.
        if (!m_active) m_soft->StartCounting(this);
        m_active = true;
    } else {
        // Any issue without the begin flag ends counting; removing a query that is not listed
        // leaves the list unchanged.
        m_soft->StopCounting(this);
        m_active = false;
    }
    return kOk;
}

Result SoftOcclusionQuery::GetData(void* data, uint32_t size, uint32_t flags) {
    // A buffer too small for a 32-bit count is refused before the base is asked; a null buffer
    // only asks for status.
    if (data && size < sizeof(uint32_t)) return record::LogCall("Query::GetData", kErrInvalidCall);
    // The base gets no buffer: its result only decides whether the count is written here.
    const Result r = RecordQuery::GetData(nullptr, size, flags);
    if (r == kOk && data) {
        // Every draw the count covers was queued before the end issue.
        m_soft->FinishDraws();
        const uint32_t result =
            static_cast<uint32_t>(std::min<uint64_t>(m_counting.load(std::memory_order_relaxed), UINT32_MAX));
        std::memcpy(data, &result, sizeof(result));
    }
    return r;
}

SoftEventQuery::SoftEventQuery(SoftDevice* device) : RecordQuery(device, kQueryEvent), m_soft(device) {}

Result SoftEventQuery::Issue(uint32_t flags) {
    const Result r = RecordQuery::Issue(flags);
    if (r == kOk) m_mark = m_soft->SubmissionMark();
    return r;
}

void SoftEventQuery::FinishIssuedDraws() { m_soft->FinishDrawsBefore(m_mark); }

Result SoftDevice::CreateQuery(uint32_t type, Query** out) {
    // Other query types, and a null out for any type, are handled entirely by the base.
    if ((type != kQueryOcclusion && type != kQueryEvent) || !out) return RecordDevice::CreateQuery(type, out);
    const Result r = RecordDevice::CreateQuery(type, nullptr);  // whether the kind is supported
    if (r != kOk) return r;
    record::RecordQuery* q = type == kQueryEvent ? static_cast<record::RecordQuery*>(new (std::nothrow) SoftEventQuery(this))
                                                 : new (std::nothrow) SoftOcclusionQuery(this);
    if (!q) return record::LogCall("CreateQuery", kErrOutOfMemory);
    *out = q;
    return kOk;
}

void SoftDevice::StartCounting(SoftOcclusionQuery* query) { m_counting.push_back(query); }

void SoftDevice::StopCounting(SoftOcclusionQuery* query) {
    // Erase-remove drops every entry equal to query.
    m_counting.erase(std::remove(m_counting.begin(), m_counting.end(), query), m_counting.end());
}

std::vector<std::atomic<uint64_t>*> SoftDevice::CountingQueries() const {
    std::vector<std::atomic<uint64_t>*> counters;
    for (SoftOcclusionQuery* q : m_counting) counters.push_back(q->GetCounter());
    return counters;
}

}  // namespace platform::gpu::soft
