// The software graphics backend: the recording device (its call log,
// host-memory resources and per-draw snapshots) that also executes every
// draw into the bound surfaces. Clears, copies and surface loads are the
// recording device's. Shaders are decoded once per bytecode; a draw whose
// shaders cannot run is reported and leaves the targets as they were.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/WorkerPool.h"

namespace platform::gpu::soft {

class SoftOcclusionQuery;

class SoftDevice : public record::RecordDevice {
public:
    // focusWindow is presented into when the parameters name no window.
    explicit SoftDevice(const PresentParameters& parameters, void* focusWindow = nullptr)
        : RecordDevice(parameters), m_focusWindow(focusWindow) {}

    // Records the call as the recording device does and hands the back
    // buffer, once its draws are done, to the window service; without a
    // window it only records.
    Result Present() override;

    Result CreateVertexShader(const void* code, size_t bytes, VertexShader** out) override;
    Result CreatePixelShader(const void* code, size_t bytes, PixelShader** out) override;
    Result DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) override;
    Result DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minVertex, uint32_t vertexCount,
                                uint32_t startIndex, uint32_t primitiveCount) override;
    Result CreateQuery(uint32_t type, Query** out) override;

    // Occlusion queries between their begin and end issue: each draw's
    // samples that pass depth and stencil are added to every one of them.
    void StartCounting(SoftOcclusionQuery* query);
    void StopCounting(SoftOcclusionQuery* query);

    // Workers of devices made from now on: 0 (the default) for the
    // machine's hardware thread count.
    static void SetWorkerCount(uint32_t workers);
    uint32_t GetWorkerCount() const { return m_pool ? m_pool->GetWorkerCount() : 0; }

    // Pixels the draws since the last call wrote (after every test).
    uint64_t TakePixelsWritten() {
        const uint64_t n = m_pixelsWritten;
        m_pixelsWritten = 0;
        return n;
    }

private:
    // Returns when every draw into the image has reached its tiles. Draws
    // are done inside their calls, so nothing is pending here yet.
    void WaitForTiles(const record::Image& image);
    void Execute(const record::DrawRecord& draw);
    const ShaderProgram* Program(const record::Bytecode& code);
    void CountSamples(uint64_t samples);

    std::map<const std::vector<uint32_t>*, std::pair<record::Bytecode, std::unique_ptr<ShaderProgram>>> m_programs;
    uint64_t m_pixelsWritten = 0;
    std::unique_ptr<WorkerPool> m_pool;
    std::vector<std::unique_ptr<ShaderMachine>> m_pixelMachines;  // one per worker
    std::unique_ptr<ShaderMachine> m_vertexMachine;  // kept between draws, like the pixel machines
    std::vector<SoftOcclusionQuery*> m_counting;      // occlusion queries begun and not yet ended
    void* m_focusWindow = nullptr;
    std::vector<uint32_t> m_presentPixels;  // a back buffer of another format, as 32-bit pixels
    bool m_presentReported = false;         // a failed presentation is reported once
};

// The driver whose devices are SoftDevices; everything else is the
// recording driver's.
Driver* CreateSoftDriver();

}  // namespace platform::gpu::soft
