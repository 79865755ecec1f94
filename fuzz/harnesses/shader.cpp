// Shader bytecode: the readers (version, size, samplers, vertex inputs),
// then shader creation on the software device, which takes the stream with
// its length and refuses a bad one.
#include <cstring>
#include <vector>

#include "FuzzHarness.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/shader/ShaderBytecode.h"
#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/SoftDevice.h"

namespace gpu = platform::gpu;

namespace {

// Builds the 16 by 16 windowed software device on the first call and keeps it in a static, so
// later runs reuse it; a driver or device that cannot be made ends the run with a report.
gpu::Device* SoftDevice() {
    static gpu::Device* device = nullptr;
    if (device) return device;
    gpu::record::ResetForTest();
    gpu::soft::SoftDevice::SetWorkerCount(0);
    static gpu::Driver* driver = gpu::CreateDriver("soft");
    if (!driver) fuzz::Fail("no software driver");
    gpu::PresentParameters p;
    p.backBufferWidth = 16;
    p.backBufferHeight = 16;
    p.backBufferFormat = gpu::kFmtA8R8G8B8;
    p.windowed = true;
    if (driver->CreateDevice(0, nullptr, gpu::kCreateHardwareVertexProcessing, &p, &device) != gpu::kOk)
        fuzz::Fail("no software device");
    return device;
}

}  // namespace

FE_FUZZ_HARNESS(shader) {
    fuzz::QuietReports();
    gpu::Device* device = SoftDevice();
    // Token streams are read as 32-bit words: an aligned copy.
    std::vector<uint32_t> words((size + 3) / 4);
    // An empty vector may have no storage, and memcpy needs a valid pointer even for zero bytes.
    if (size) std::memcpy(words.data(), data, size);
    const void* code = words.data();
    const uint32_t version = gpu::shader::GetShaderVersion(code, size);
    const uint32_t bytes = gpu::shader::GetShaderSize(code, size);
    // A stream is either recognised by both readers or refused by both, and its reported size
    // never exceeds the input.
    if ((version == 0) != (bytes == 0) || bytes > size) fuzz::Fail("the readers disagree on the stream");
    gpu::shader::GetSamplerMask(code, size);
    gpu::shader::ShaderInput inputs[16];
    if (gpu::shader::GetVertexInputs(code, size, inputs, 16) && !gpu::shader::IsVertexVersion(version))
        fuzz::Fail("inputs read from a stream that is no vertex shader");
    // A version-0 stream goes to both creators so that each one's refusal is exercised too.
    if (gpu::shader::IsPixelVersion(version) || version == 0) {
        gpu::PixelShader* ps = nullptr;
        if (device->CreatePixelShader(code, size, &ps) == gpu::kOk && ps) ps->Release();
    }
    if (gpu::shader::IsVertexVersion(version) || version == 0) {
        gpu::VertexShader* vs = nullptr;
        if (device->CreateVertexShader(code, size, &vs) == gpu::kOk && vs) vs->Release();
    }
    return 0;
}
