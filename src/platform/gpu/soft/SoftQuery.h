// The software device's occlusion query: between Issue(begin) and
// Issue(end) it adds up the samples of every draw that pass the depth and
// stencil tests (and alpha test and texkill before them). Event queries
// stay the recording device's.
#pragma once
#include <cstdint>

#include "platform/gpu/record/RecordResources.h"

namespace platform::gpu::soft {

class SoftDevice;

class SoftOcclusionQuery : public record::RecordQuery {
public:
    explicit SoftOcclusionQuery(SoftDevice* device);
    ~SoftOcclusionQuery() override;
    Result Issue(uint32_t flags) override;
    // The answer is the count at the last end, capped at 2^32 - 1.
    Result GetData(void* data, uint32_t size, uint32_t flags) override;

    // Called by the device after each draw while the query is counting.
    void AddSamples(uint64_t samples) { m_counting += samples; }

private:
    SoftDevice* m_soft;
    uint64_t m_counting = 0;
    uint32_t m_result = 0;
    bool m_active = false;
};

}  // namespace platform::gpu::soft
