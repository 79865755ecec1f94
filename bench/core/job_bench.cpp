// Job throughput on the main thread: submitting a batch of small jobs to a
// job queue and waiting for them, against queueing std::function objects
// in a std::vector and calling them (what a user would otherwise write).
#include "core/job/fJobSystem.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

struct AddJob : fJobDescriptor {
    uint64_t sum = 0;
    void Execute(void* parameters) override {
        uint32_t v;
        std::memcpy(&v, parameters, 4);
        sum += v;
    }
};

void BM_JobQueueBatch(benchmark::State& state) {
    const auto jobs = static_cast<uint32_t>(state.range(0));
    fJobSystem::Initialise();
    fJobQueue* q = fJobSystem::CreateJobQueue(65536, kJobAllThreads, 0);
    AddJob job;
    for (auto _ : state) {
        for (uint32_t i = 0; i < jobs; ++i) {
            void* p = q->AllocJob(&job, 16, 0);
            std::memcpy(p, &i, 4);
            q->CommitJob();
        }
        q->KickAndWait(0);
    }
    benchmark::DoNotOptimize(job.sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * jobs);
    fJobSystem::DestroyJobQueue(q, 0);
    fJobSystem::Shutdown();
}
BENCHMARK(BM_JobQueueBatch)->Arg(64)->Arg(1024);

void BM_StdFunctionBatch(benchmark::State& state) {
    const auto jobs = static_cast<uint32_t>(state.range(0));
    std::vector<std::function<void()>> queue;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < jobs; ++i) queue.emplace_back([&sum, i] { sum += i; });
        for (auto& f : queue) f();
        queue.clear();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * jobs);
}
BENCHMARK(BM_StdFunctionBatch)->Arg(64)->Arg(1024);

}  // namespace
