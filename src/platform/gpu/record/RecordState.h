// The pipeline state of the recording device, held in parts that draw
// records share: a setter that changes a part a record still holds copies
// that part first, so a later change never alters an earlier record, and
// draws in one state copy nothing. Object pointers are identities of the
// objects bound at the time (valid while those objects live); shader
// bytecode is held by value.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gpu/Device.h"

namespace platform::gpu::record {

constexpr uint32_t kSamplerSlots = kPixelSamplers + kVertexSamplers;  // vertex samplers after the pixel ones

struct TargetPart {
    Surface* colour[kMaxSimultaneousTargets] = {};
    Surface* depth = nullptr;
    Viewport viewport;
    Rect     scissor;
    float    clipPlanes[kMaxClipPlanes][4] = {};
};

struct RenderStatePart {
    uint32_t values[kRenderStateCount] = {};
};

struct SamplerPart {
    uint32_t     values[kSamplerSlots][kSamplerStateCount] = {};
    BaseTexture* textures[kSamplerSlots] = {};
};

struct StreamBinding {
    VertexBuffer* buffer = nullptr;
    uint32_t      offset = 0;
    uint32_t      stride = 0;
    uint32_t      frequency = 1;
};

struct StreamPart {
    VertexDeclaration* declaration = nullptr;
    StreamBinding      streams[kMaxStreams];
    IndexBuffer*       indices = nullptr;
};

using Bytecode = std::shared_ptr<const std::vector<uint32_t>>;

struct ShaderPart {
    VertexShader* vertexShader = nullptr;
    PixelShader*  pixelShader = nullptr;
    Bytecode      vertexCode;  // null without a shader
    Bytecode      pixelCode;
};

// One register file: four words per register (one for bools).
enum ConstantFile : uint32_t {
    kConstVertexF = 0, kConstVertexI, kConstVertexB, kConstPixelF, kConstPixelI, kConstPixelB, kConstFileCount
};
struct ConstantPart {
    std::vector<uint32_t> words;
};

// Everything a draw reads.
struct StateSnapshot {
    std::shared_ptr<const TargetPart>      targets;
    std::shared_ptr<const RenderStatePart> renderStates;
    std::shared_ptr<const SamplerPart>     samplers;
    std::shared_ptr<const StreamPart>      streams;
    std::shared_ptr<const ShaderPart>      shaders;
    std::shared_ptr<const ConstantPart>    constants[kConstFileCount];

    const float* FloatConstant(uint32_t file, uint32_t reg) const {
        return reinterpret_cast<const float*>(constants[file]->words.data() + reg * 4);
    }
};

struct DrawRecord {
    bool     indexed = false;
    uint32_t primitive = 0;
    uint32_t primitiveCount = 0;
    uint32_t startVertex = 0;  // non-indexed draws
    int32_t  baseVertex = 0;   // indexed draws
    uint32_t minVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t startIndex = 0;
    StateSnapshot state;
};

}  // namespace platform::gpu::record
