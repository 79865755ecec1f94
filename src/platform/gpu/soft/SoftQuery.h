// The software device's occlusion query: between Issue(begin) and
// Issue(end) it adds up the samples of every draw that pass the depth and
// stencil tests (and alpha test and texkill before them). Event queries
// stay the recording device's.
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

}  // namespace platform::gpu::soft
