// The instructions of the shader bytecode this project assembles and
// executes, one table: the assembler writes from it, the software backend's
// decoder accepts exactly what it lists and refuses anything else.
#pragma once
#include <cstdint>

namespace platform::gpu::shader {

enum InstructionStage : uint8_t { kStageBoth = 0, kStageVertex = 1, kStagePixel = 2 };

struct InstructionInfo {
    const char* name;      // assembler mnemonic
    uint32_t    opcode;
    uint8_t     dst;       // 0 or 1 destination parameters
    uint8_t     src;       // source parameters
    uint8_t     stage;     // InstructionStage
    uint8_t     minMajor;  // first shader model that has it
};

// The entry for an opcode, or null when the opcode is outside the table.
const InstructionInfo* FindInstruction(uint32_t opcode);
// The entry for a mnemonic (lower case, without "_" modifiers), or null.
const InstructionInfo* FindInstruction(const char* name);

}  // namespace platform::gpu::shader
