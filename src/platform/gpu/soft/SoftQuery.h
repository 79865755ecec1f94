// The software device's occlusion query: between Issue(begin) and
// Issue(end) it adds up the samples of every draw that pass the depth and
// stencil tests (and alpha test and texkill before them). Its event query
// is answered once the draws queued before its end have run, the draws
// queued since may still be running (a frame in flight).
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/gpu/record/RecordResources.h"

namespace platform::gpu::soft {

class SoftDevice;

class SoftOcclusionQuery : public record::RecordQuery {
public:
    explicit SoftOcclusionQuery(SoftDevice* device);
    ~SoftOcclusionQuery() override;
    Result Issue(uint32_t flags) override;
    // The answer is the count of the last begin-end pair, capped at
    // 2^32 - 1; it waits for the draws queued in it.
    Result GetData(void* data, uint32_t size, uint32_t flags) override;

    // The count draws made while the query is counting add to when their
    // tiles have run (on the device's workers).
    std::atomic<uint64_t>* GetCounter() { return &m_counting; }

private:
    SoftDevice* m_soft;
    std::atomic<uint64_t> m_counting{0};
    bool m_active = false;
};

class SoftEventQuery : public record::RecordQuery {
public:
    explicit SoftEventQuery(SoftDevice* device);
    Result Issue(uint32_t flags) override;

protected:
    void FinishIssuedDraws() override;

private:
    SoftDevice* m_soft;
    uint64_t m_mark = 0;  // the queue's next submission when the end was issued
};

}  // namespace platform::gpu::soft
