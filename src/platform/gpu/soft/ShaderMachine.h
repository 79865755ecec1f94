// Runs a decoded shader over a batch of lanes at once: each instruction is
// applied to every lane before the next one, the registers held component
// by component across the lanes. A pixel batch is two 2 x 2 quads (lanes
// 0-3 and 4-7, each in the order top-left, top-right, bottom-left,
// bottom-right) so that sampling can take derivatives inside a quad; a
// vertex batch is up to eight vertices. A lane mask says which lanes run;
// comparisons (if_gt ...) narrow it per lane, texkill marks lanes killed.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/gpu/soft/ShaderProgram.h"

namespace platform::gpu::soft {

constexpr uint32_t kLanes = 8;
constexpr uint32_t kAllLanes = (1u << kLanes) - 1;

// Four components, each across the lanes.
struct LaneVec {
    float c[4][kLanes];
};

// The constants a draw binds, with the shader's own definitions laid over
// them by ShaderMachine::Bind.
struct ShaderConstants {
    float   f[kMaxFloatConstants][4] = {};
    int32_t i[kMaxIntConstants][4] = {};
    bool    b[kMaxBoolConstants] = {};
};

// How a texture instruction asks for its level of detail.
enum SampleKind : uint8_t {
    kSampleImplicit,  // from the quad's derivatives (vertex shaders: level 0)
    kSampleBias,      // derivatives plus coord.w
    kSampleLod,       // level coord.w
};

// Texture sampling for texld and friends, done by the backend's sampler.
class ShaderSampler {
public:
    virtual ~ShaderSampler() = default;
    // Fills out for the lanes in active; coord holds every lane (lanes
    // outside active hold whatever the shader computed there).
    virtual void Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) = 0;
};

class CompiledShader;
struct JitTarget;
struct TextureView;
struct RasterBatch;

class ShaderMachine {
public:
    // Takes the program and the draw's constants; both must outlive Run.
    // Runs the program's compiled form (every fetch through the sampler)
    // when the compiler gives one, otherwise interprets it.
    void Bind(const ShaderProgram* program, const ShaderConstants& constants, ShaderSampler* sampler);
    // The same with a compiled form the caller chose (null: interpret),
    // whose inline fetches read views (kMaxSamplers of them).
    void BindCompiled(const ShaderProgram* program, const ShaderConstants& constants, ShaderSampler* sampler,
                      std::shared_ptr<const CompiledShader> compiled, const TextureView* views);
    bool IsCompiled() const { return m_compiled != nullptr; }

    // Inputs are set before Run, outputs read after it.
    LaneVec& Input(uint32_t slot) { return m_input[slot]; }
    const LaneVec& Output(uint32_t slot) const { return m_output[slot]; }

    // Runs the program over the lanes in active; returns the lanes that
    // texkill killed.
    uint32_t Run(uint32_t active);
    // Run for a compiled form with the merge folded in: it also blends the
    // colour into target.
    uint32_t RunMerged(uint32_t active, const JitTarget* target);
    // True when the compiled form runs whole runs of batches (RunBatches).
    bool HasBatchRuns() const;
    // The compiled form's run over count batches of one primitive, the
    // inputs interpolated from vertex (see JitRunFunction); returns the
    // lanes written.
    uint32_t RunBatches(const RasterBatch* batches, uint32_t count, const JitTarget* target, const float* const (&vertex)[3],
                        const uint32_t* inputOffset);

private:
    void Fetch(const SourceOperand& s, uint32_t rowOffset, LaneVec* out) const;
    // The register itself when it is read without swizzle or modifier;
    // otherwise the source fetched into scratch.
    const LaneVec* Source(const SourceOperand& s, LaneVec* scratch);
    void Write(const DestOperand& d, const LaneVec& value, uint32_t active);
    LaneVec* File(uint8_t file, uint16_t index);

    const ShaderProgram* m_program = nullptr;
    ShaderSampler* m_sampler = nullptr;
    std::shared_ptr<const CompiledShader> m_compiled;
    const TextureView* m_views = nullptr;
    ShaderConstants m_const;
    LaneVec m_temp[32];
    LaneVec m_input[kInputSlots];
    LaneVec m_output[kOutputSlots];
    int32_t m_address[4][kLanes] = {};
    int32_t m_loop = 0;
};

}  // namespace platform::gpu::soft
