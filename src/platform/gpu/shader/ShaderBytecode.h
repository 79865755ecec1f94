// Readers of shader bytecode (ShaderTokens.h). Every reader takes the
// length of the memory it may read: bytecode reaches the device from effect
// files, which may be damaged, so a stream is read only as far as its
// length and one whose end token is not found within it is a bad shader.
// A stream is good when it starts with a vertex or pixel version token of
// major version 1 to 3 and every comment and instruction up to the end
// token lies inside the length.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::gpu::shader {

// The version token of a good stream; 0 for a bad one.
uint32_t GetShaderVersion(const void* code, size_t bytes);

// Bytes from the version token up to and including the end token of a good
// stream; 0 for a bad one.
uint32_t GetShaderSize(const void* code, size_t bytes);

// The samplers a shader reads, bit n for sampler n: from its sampler
// declarations (vs_3_0, ps_2_0 and later), or for ps_1_x, which declares
// none, the texture stages its texture-sampling instructions address.
// 0 for a bad stream.
uint32_t GetSamplerMask(const void* code, size_t bytes);

// One input register a vertex shader declares.
struct ShaderInput {
    uint8_t  usage = 0;       // DeclUsage
    uint8_t  usageIndex = 0;
    uint16_t reg = 0;         // input register number
};

// Writes up to maxInputs of a vertex shader's input declarations in the
// order they appear and returns how many it declares (which may be more
// than maxInputs); 0 for a pixel shader or a bad stream.
uint32_t GetVertexInputs(const void* code, size_t bytes, ShaderInput* out, uint32_t maxInputs);

}  // namespace platform::gpu::shader
