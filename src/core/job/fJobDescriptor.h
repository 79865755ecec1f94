// A job descriptor: the code shared by every job of one kind. Submitting
// modules keep their descriptors as static objects and pass them with each
// job; the job's parameter block is the per-job data.
#pragma once
#include <cstdint>

// Descriptor and allocation flags of a job record.
enum : uint32_t {
    kJobFlagStoreFence = 1,  // a store fence runs after the job
};

class fJobDescriptor {
public:
    explicit fJobDescriptor(const char* name = "UNNAMED", uint32_t flags = 0) : name(name), flags(flags) {}
    virtual ~fJobDescriptor() = default;

    // Runs one job on a copy of its parameter block (null for a job of 0
    // parameter bytes).
    virtual void Execute(void* parameters) = 0;
    // Runs one job in place in the ring, for waits of mode 2.
    virtual void ExecuteInPlace(void* parameters) { (void)parameters; }
    virtual int32_t Query() { return -1; }

    const char* name;
    uint32_t    flags;
};
