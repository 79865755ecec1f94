// Shader bytecode decoded for the software backend: the token stream is
// checked once, at creation (instructions inside the table of
// ShaderInstructions.h, register indices inside their files, inputs,
// outputs and samplers declared, flow control balanced), and turned into a
// flat list of instructions with their jump targets, which ShaderMachine
// runs over batches of lanes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::gpu::soft {

// Register files of a decoded program; vertex and pixel registers of the
// same kind share one file.
enum ShaderFile : uint8_t {
    kFileTemp,
    kFileInput,      // v#, a pixel shader's t#, vPos and vFace
    kFileConst,
    kFileAddress,    // a0
    kFileConstInt,
    kFileConstBool,
    kFileLoop,       // aL
    kFileOutput,
    kFileSampler,
};

// Slots of the input file.
constexpr uint32_t kInputTexture0 = 16;  // t0-t7 of a pixel shader
constexpr uint32_t kInputPosition = 24;  // vPos
constexpr uint32_t kInputFace = 25;      // vFace
constexpr uint32_t kInputSlots = 26;

// Slots of the output file.
constexpr uint32_t kOutPosition = 0;     // oPos
constexpr uint32_t kOutFog = 1;
constexpr uint32_t kOutPointSize = 2;
constexpr uint32_t kOutColor0 = 3;       // oD0, oD1
constexpr uint32_t kOutTexCoord0 = 5;    // oT0-oT7, or o0-o11 of vs_3_0
constexpr uint32_t kOutTarget0 = 17;     // oC0-oC3
constexpr uint32_t kOutDepth = 21;       // oDepth
constexpr uint32_t kOutputSlots = 22;

constexpr uint32_t kMaxFloatConstants = 256;
constexpr uint32_t kMaxIntConstants = 16;
constexpr uint32_t kMaxBoolConstants = 16;
constexpr uint32_t kMaxSamplers = 16;

enum SourceModifier : uint8_t { kModNone, kModNegate, kModAbs, kModAbsNegate };

struct SourceOperand {
    uint8_t  file = kFileTemp;
    uint8_t  modifier = kModNone;
    uint8_t  swizzle[4] = {0, 1, 2, 3};
    bool     relative = false;
    uint8_t  relFile = kFileAddress;  // kFileAddress or kFileLoop
    uint8_t  relComponent = 0;
    uint16_t index = 0;
};

struct DestOperand {
    uint8_t  file = kFileTemp;
    uint8_t  mask = 0xF;
    bool     saturate = false;
    uint16_t index = 0;
};

struct ShaderInstruction {
    uint16_t      opcode = 0;
    uint8_t       control = 0;     // ifc comparison, texld variant
    uint8_t       srcCount = 0;
    bool          perLane = false; // if/else/endif of a comparison (ifc)
    uint32_t      jump = 0;        // if: its else or endif; else: its endif; loop ends: their start; starts: their end
    DestOperand   dst;
    SourceOperand src[3];
};

// A declared input or output: its semantic and slot in its file.
struct ShaderDeclaration {
    uint8_t  usage = 0;
    uint8_t  usageIndex = 0;
    uint8_t  mask = 0xF;
    uint16_t slot = 0;
};

struct ShaderProgram {
    uint32_t version = 0;
    bool     pixel = false;
    uint32_t major = 0;
    std::vector<ShaderInstruction> code;
    std::vector<ShaderDeclaration> inputs;
    std::vector<ShaderDeclaration> outputs;   // vs_3_0 only; older shaders' outputs are fixed
    uint8_t  samplerTypes[kMaxSamplers] = {};  // SamplerType, 0 when not declared
    uint32_t samplerMask = 0;
    uint32_t outputsWritten = 0;               // bit per output slot
    uint32_t tempCount = 0;                    // temporaries r0 up to the highest written
    uint32_t inputsRead = 0;                   // bit per input slot the code may read
    std::vector<std::pair<uint16_t, std::array<float, 4>>> floatDefs;
    std::vector<std::pair<uint16_t, std::array<int32_t, 4>>> intDefs;
    std::vector<std::pair<uint16_t, bool>> boolDefs;
};

// Decodes code (bytes long); on failure returns false with a message in
// *error and leaves *out unspecified.
bool DecodeShader(const void* code, size_t bytes, ShaderProgram* out, std::string* error);

}  // namespace platform::gpu::soft
