/*
 * Lists every accepted instruction once, with its mnemonic, opcode, destination and source counts,
 * stage and minimum major version. The two lookups map an opcode or a mnemonic to its entry by a
 * linear scan in table order. tex and texld share opcode kOpTex, and only the "texld" entry is
 * listed, so a lookup of that opcode returns texld and a lookup of "tex" returns null. The ps_1_x
 * texture opcodes such as texbem have no entry.
 */
#include "platform/gpu/shader/ShaderInstructions.h"

#include <cstring>

#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::shader {

namespace {

// dcl, def, defi, defb and tex (ps_1_1) have operands of their own and are
// handled apart by the assembler and the decoder; they are listed so that
// every accepted opcode has one entry.
constexpr InstructionInfo kInstructions[] = {
    {"nop", kOpNop, 0, 0, kStageBoth, 1},
    {"mov", kOpMov, 1, 1, kStageBoth, 1},
    {"add", kOpAdd, 1, 2, kStageBoth, 1},
    {"sub", kOpSub, 1, 2, kStageBoth, 1},
    {"mad", kOpMad, 1, 3, kStageBoth, 1},
    {"mul", kOpMul, 1, 2, kStageBoth, 1},
    {"rcp", kOpRcp, 1, 1, kStageBoth, 1},
    {"rsq", kOpRsq, 1, 1, kStageBoth, 1},
    {"dp3", kOpDp3, 1, 2, kStageBoth, 1},
    {"dp4", kOpDp4, 1, 2, kStageBoth, 1},
    {"min", kOpMin, 1, 2, kStageBoth, 1},
    {"max", kOpMax, 1, 2, kStageBoth, 1},
    {"slt", kOpSlt, 1, 2, kStageBoth, 1},
    {"sge", kOpSge, 1, 2, kStageBoth, 1},
    {"exp", kOpExp, 1, 1, kStageBoth, 1},
    {"log", kOpLog, 1, 1, kStageBoth, 1},
    {"lrp", kOpLrp, 1, 3, kStageBoth, 1},
    {"frc", kOpFrc, 1, 1, kStageBoth, 1},
    {"m4x4", kOpM4x4, 1, 2, kStageBoth, 1},
    {"m4x3", kOpM4x3, 1, 2, kStageBoth, 1},
    {"m3x3", kOpM3x3, 1, 2, kStageBoth, 1},
    {"loop", kOpLoop, 0, 2, kStageBoth, 2},
    {"endloop", kOpEndLoop, 0, 0, kStageBoth, 2},
    {"dcl", kOpDcl, 0, 0, kStageBoth, 1},
    {"pow", kOpPow, 1, 2, kStageBoth, 2},
    {"crs", kOpCrs, 1, 2, kStageBoth, 2},
    {"abs", kOpAbs, 1, 1, kStageBoth, 2},
    {"nrm", kOpNrm, 1, 1, kStageBoth, 2},
    {"rep", kOpRep, 0, 1, kStageBoth, 2},
    {"endrep", kOpEndRep, 0, 0, kStageBoth, 2},
    {"if", kOpIf, 0, 1, kStageBoth, 2},
    {"ifc", kOpIfC, 0, 2, kStageBoth, 2},
    {"else", kOpElse, 0, 0, kStageBoth, 2},
    {"endif", kOpEndIf, 0, 0, kStageBoth, 2},
    {"mova", kOpMova, 1, 1, kStageVertex, 2},
    {"defb", kOpDefB, 1, 0, kStageBoth, 2},
    {"defi", kOpDefI, 1, 0, kStageBoth, 2},
    {"texkill", kOpTexKill, 1, 0, kStagePixel, 1},
    {"texld", kOpTex, 1, 2, kStagePixel, 1},
    {"def", kOpDef, 1, 0, kStageBoth, 1},
    {"cmp", kOpCmp, 1, 3, kStageBoth, 2},
    {"dp2add", kOpDp2Add, 1, 3, kStagePixel, 2},
    {"texldl", kOpTexLdl, 1, 2, kStageBoth, 3},
};

}  // namespace

const InstructionInfo* FindInstruction(uint32_t opcode) {
    // The first match in table order wins; each opcode appears once, so the result is unique.
    for (const InstructionInfo& i : kInstructions)
        if (i.opcode == opcode) return &i;
    return nullptr;
}

// The name must be non-null and null-terminated. The match is exact and case-sensitive, so "MOV"
// or "mov_sat" returns null.
const InstructionInfo* FindInstruction(const char* name) {
    for (const InstructionInfo& i : kInstructions)
        if (std::strcmp(i.name, name) == 0) return &i;
    // Null is returned for any name not listed, including the modifier and comparison forms that
    // the assembler splits off before looking up.
    return nullptr;
}

}  // namespace platform::gpu::shader
