/*
 * Validates an effect definition's program table so the commit can later run it without bounds
 * checks. A Checker first re-checks the object lists on their final words. It then follows each
 * technique's state program depth-first, descending into branch targets and into the constant
 * programs that state opcodes name. It records per table position whether a program start is
 * unchecked, in progress or done, so shared programs are checked once and cycles are caught. The
 * first failure stores a fixed reason string and unwinds. f3dxSameShape separately compares two
 * descriptor subtrees node by node.
 */
#include "render/f3dx/f3dxProgram.h"

#include <algorithm>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxParameter.h"

// f3dxConstantFileOf hands these values straight to the f3d constant-register queries, so they
// must be the device's own file numbers in opcode order.
static_assert(kf3dxConstantFiles[0] == kf3dVertexConstantsB && kf3dxConstantFiles[1] == kf3dVertexConstantsI &&
                  kf3dxConstantFiles[2] == kf3dVertexConstantsF && kf3dxConstantFiles[3] == kf3dPixelConstantsB &&
                  kf3dxConstantFiles[4] == kf3dPixelConstantsI && kf3dxConstantFiles[5] == kf3dPixelConstantsF,
              "the register files of state opcodes 10-15");

namespace {

// Branch targets nest at most this deep (each branch a state program of its own).
constexpr uint32_t kMaxBranchDepth = 256;

class Checker {
public:
    // One state byte per program word, all 0 (unchecked) at first.
    explicit Checker(const f3dxProgramInfo& info) : m(info), m_state(info.programLength, 0) {}

    bool Techniques() {
        for (uint32_t t = 0; t < m.techniqueCount; ++t) {
            // Each technique takes two words, of which the first is the start of its state
            // program. Requiring at + 1 inside the table keeps both words in range.
            const uint32_t at = m.techniquePosition + 2 * t;
            if (at + 1 >= m.programLength) return Fail("technique table outside the program");
            if (!State(m.program[at], 0)) return false;
        }
        return true;
    }

    bool Bindings(const uint16_t* listCount, const uint16_t* listPosition) {
        // The state-object lists were checked before the globals were
        // placed; a relocation may since have rewritten one of their words
        // (a field count among them), so their extent and sources are
        // checked again on the final words.
        for (uint32_t list = 0; list < 2; ++list) {
            // A 64-bit position, so adding 3 + 2 * fields for many entries cannot wrap.
            uint64_t at = listPosition[list];
            for (uint32_t i = 0; i < listCount[list]; ++i) {
                if (at + 3 > m.programLength) return Fail("object list outside the program");
                // An entry of lists 0 and 1 has three header words, the third being its field
                // count, followed by one word pair per field. The second word of each pair is a
                // location of a 4-byte value. The bound on at + 3 + 2 * fields covers the last
                // pair's second word.
                const uint32_t fields = m.program[at + 2];
                if (at + 3 + 2ull * fields > m.programLength) return Fail("object list outside the program");
                for (uint32_t f = 0; f < fields; ++f)
                    if (!Location(m.program[at + 4 + 2 * f], 4)) return Fail("state field outside its table");
                at += 3 + 2ull * fields;
            }
        }
        // Lists 2 and 3 have fixed three-word entries. Words 1 and 2 of each must both be
        // registered object slots.
        for (uint32_t list = 2; list < 4; ++list) {
            uint32_t at = listPosition[list];
            for (uint32_t i = 0; i < listCount[list]; ++i, at += 3) {
                if (at + 3 > m.programLength) return Fail("object list outside the program");
                if (!IsObjectSlot(m.program[at + 1]) || !IsObjectSlot(m.program[at + 2]))
                    return Fail("a texture binding reads a value that is no object slot");
            }
        }
        return true;
    }

    // Set by the first Fail and left null when every check passes; later checks do not run after a
    // failure, so it is never overwritten.
    const char* why = nullptr;

private:
    bool Fail(const char* text) {
        why = text;
        return false;
    }
    bool Word(uint32_t at, uint16_t* out, const char* text) {
        // Every operand read goes through here, so a program that runs off the end fails with its
        // caller's text.
        if (at >= m.programLength) return Fail(text);
        *out = m.program[at];
        return true;
    }
    bool Location(uint16_t h, uint32_t bytes) const {
        const uint32_t table = f3dxLocationTable(h);
        // A location is valid when its table number is 0-2 and offset + bytes fits in that table's
        // size. Example: in a 16-byte table, offset 12 with 4 bytes passes and offset 16 with 4
        // fails. With 0 bytes, only the offset itself is checked against the size.
        return table < 3 && static_cast<uint64_t>(f3dxLocationOffset(h)) + bytes <= m.tableSizes[table];
    }
    bool IsObjectSlot(uint16_t h) const {
        // Relies on objectSlots being sorted, as f3dxProgramInfo requires.
        return std::binary_search(m.objectSlots.begin(), m.objectSlots.end(), h);
    }
    bool ShaderOfKind(uint16_t index, uint16_t kind) const {
        // Index 0 means no shader and always passes. Because shaderCount excludes entry 0, index
        // shaderCount is the last valid entry, hence > rather than >=.
        if (index > m.shaderCount) return false;
        return index == 0 || m.shaderKinds[index] == kf3dShaderNone || m.shaderKinds[index] == kind;
    }

    // The state program at position at; each start is checked once, and a
    // branch back into a program still being checked is a loop.
    bool State(uint32_t at, uint32_t depth) {
        static constexpr const char* kPast = "a state program continues past the program table";
        if (at >= m.programLength) return Fail("a state program starts outside the program table");
        // 2 means this start was already proven. 1 means it is on the current recursion path, so
        // reaching it again would loop. Depth limits recursion along long chains that do not loop.
        if (m_state[at] == 2) return true;
        if (m_state[at] == 1) return Fail("state programs branch in a loop");
        if (depth > kMaxBranchDepth) return Fail("state program branches nest too deep");
        m_state[at] = 1;
        const uint32_t start = at;
        for (;;) {
            uint16_t op, a = 0, b = 0, c = 0;
            if (!Word(at++, &op, kPast)) return false;
            switch (op) {
            case kf3dxOpBlend:
            case kf3dxOpDepthStencil:
            case kf3dxOpRaster:
                if (!Word(at++, &a, kPast)) return false;
                // A state object must be both in its table and a registered object slot, since the
                // commit treats the word there as an object handle.
                if (!Location(a, 4) || !IsObjectSlot(a)) return Fail("a state object is read from no object slot");
                break;
            case kf3dxOpAlphaRef:
            case kf3dxOpStencilRef:
            case kf3dxOpBlendFactor:
            case kf3dxOpRequireTable:
                if (!Word(at++, &a, kPast)) return false;
                // The reference values are read as bytes and the factor as a 4-byte word.
                // RequireTable reads nothing, so 0 bytes checks only the table number and offset.
                if (!Location(a, op == kf3dxOpBlendFactor ? 4 : op == kf3dxOpRequireTable ? 0 : 1))
                    return Fail("a state program operand outside its table");
                break;
            case kf3dxOpShaders:
                if (!Word(at++, &a, kPast) || !Word(at++, &b, kPast)) return false;
                if (!ShaderOfKind(a, kf3dShaderVertex) || !ShaderOfKind(b, kf3dShaderPixel))
                    return Fail("a state program names a shader outside the shader table or of the wrong kind");
                break;
            case kf3dxOpVertexTextures:
            case kf3dxOpPixelTextures: {
                const uint32_t stages = op == kf3dxOpVertexTextures ? kf3dVertexSamplerSlots : kf3dPixelSamplerSlots;
                if (!Word(at++, &a, kPast)) return false;
                // a is the pair count taken from the program. Each pair's stage is bounded by the
                // sampler slot count of its shader kind.
                for (uint32_t i = 0; i < a; ++i) {
                    if (!Word(at++, &b, kPast) || !Word(at++, &c, kPast)) return false;
                    if (b >= stages) return Fail("a texture stage out of range");
                    if (!Location(c, 4) || !IsObjectSlot(c)) return Fail("a texture binding is read from no object slot");
                }
                break;
            }
            case kf3dxOpVertexBools:
            case kf3dxOpVertexInts:
            case kf3dxOpVertexFloats:
            case kf3dxOpPixelBools:
            case kf3dxOpPixelInts:
            case kf3dxOpPixelFloats:
                if (!Word(at++, &a, kPast) || !Word(at++, &b, kPast) || !Word(at++, &c, kPast)) return false;
                // a is the first register and c the constant program's position; the count in b is
                // not checked.
                if (!Constants(c, f3dxConstantFileOf(op), a)) return false;
                break;
            case kf3dxOpBranch: {
                uint16_t n, count;
                if (!Word(at++, &n, kPast) || !Word(at++, &count, kPast)) return false;
                // A branch is followed by n key locations, count key positions and count program
                // positions. This one bound covers all three groups.
                if (static_cast<uint64_t>(at) + n + 2ull * count > m.programLength) return Fail(kPast);
                for (uint32_t i = 0; i < n; ++i)
                    if (!Location(m.program[at + i], 4)) return Fail("a branch key outside its table");
                for (uint32_t i = 0; i < count; ++i)
                    if (static_cast<uint64_t>(m.program[at + n + i]) + n > m.keyCount)
                        return Fail("a branch key position outside the key values");
                // A branch ends its program: nothing after it is read, and each target is checked
                // as a program of its own one level deeper.
                for (uint32_t i = 0; i < count; ++i)
                    if (!State(m.program[at + n + count + i], depth + 1)) return false;
                m_state[start] = 2;
                return true;
            }
            case kf3dxOpEnd:
                // Only the start position is marked done, so a branch into the middle of an
                // already checked program checks it again from there.
                m_state[start] = 2;
                return true;
            default:
                return Fail("an unknown state program opcode");
            }
        }
    }

    // The constant program at position at, writing from register first of
    // the file: every write stays inside the file, every read inside its table.
    bool Constants(uint32_t at, uint32_t file, uint32_t first) {
        static constexpr const char* kPast = "a constant program continues past the program table";
        // limit and written both count bytes of the register file (registers × words per register
        // × 4). Example: 256 four-word registers give a limit of 4096, and a start at register 10
        // makes written 160.
        const uint64_t limit = uint64_t(f3dConstantRegisterCount(file)) * f3dConstantRegisterWords(file) * 4;
        uint64_t written = uint64_t(first) * f3dConstantRegisterWords(file) * 4;
        for (;;) {
            uint16_t op, a = 0, b = 0, c = 0;
            if (!Word(at++, &op, kPast)) return false;
            // Any opcode above 14 ends the program successfully without reading further.
            if (op > kf3dxConstLast) return true;
            uint64_t words = 0;
            uint16_t source = 0;
            uint32_t reads = 4;
            switch (op) {
            case kf3dxConstSkip:
                if (!Word(at++, &a, kPast)) return false;
                // Skip advances by bytes rather than words and reads no source, so it bypasses the
                // location check below.
                written += a;
                if (written > limit) return Fail("a constant program writes past its register file");
                continue;
            case kf3dxConstGreater:
            case kf3dxConstGreaterFloat:
                if (!Word(at++, &source, kPast) || !Word(at++, &a, kPast)) return false;
                words = 1;
                break;
            case kf3dxConstGreaterRange:
                if (!Word(at++, &source, kPast) || !Word(at++, &a, kPast) || !Word(at++, &b, kPast)) return false;
                // a and b are signed 16-bit values, giving one word per k in a..b and none when b
                // < a. Example: a = -1 and b = 2 give 4 words.
                words = static_cast<int16_t>(b) >= static_cast<int16_t>(a)
                            ? static_cast<int64_t>(static_cast<int16_t>(b)) - static_cast<int16_t>(a) + 1
                            : 0;
                break;
            case kf3dxConstCopyN:
            case kf3dxConstFloatsToInts:
            case kf3dxConstIntsToFloats:
                if (!Word(at++, &c, kPast) || !Word(at++, &source, kPast)) return false;
                // c words are written, each read from 4 source bytes. With c = 0, nothing is
                // written and the source is checked with 0 bytes.
                words = c;
                reads = 4u * c;
                break;
            default:  // 4-9, 11, 13
                if (!Word(at++, &source, kPast)) return false;
                // Ops 4-9 copy the table's word count, while 11 and 13 convert a single word.
                // Example: op 7 copies kf3dxConstCopyWords[3] = 8 words and reads 32 bytes.
                words = op <= kf3dxConstCopy16 ? kf3dxConstCopyWords[op - kf3dxConstCopy1] : 1;
                reads = static_cast<uint32_t>(4 * words);
                break;
            }
            if (!Location(source, reads)) return Fail("a constant program reads outside its table");
            written += 4 * words;
            // Checked after every op, so a program cannot pass by overrunning and then ending.
            if (written > limit) return Fail("a constant program writes past its register file");
        }
    }

    const f3dxProgramInfo& m;
    std::vector<uint8_t>   m_state;  // per position: 0 unchecked, 1 being checked, 2 checked
};

}  // namespace

bool f3dxCheckPrograms(const f3dxProgramInfo& info, const uint16_t* listCount, const uint16_t* listPosition,
                       const char** why) {
    Checker checker(info);
    // Bindings are checked first, on the final words, and techniques are followed only if they
    // pass. why may be null.
    const bool ok = checker.Bindings(listCount, listPosition) && checker.Techniques();
    if (why) *why = checker.why;
    return ok;
}

// Node counts must match first. After that, each node pair must agree in size, in the low ten flag
// bits (so merged and state flags may differ) and in offset from its own first node. This lets the
// two globals sit at different base offsets and in different tables.
bool f3dxSameShape(const f3dxParameter* shared, uint32_t sharedNodes, const f3dxParameter* local, uint32_t nodes) {
    if (sharedNodes != nodes) return false;
    const uint32_t sharedBase = f3dxLocationOffset(shared->location);
    const uint32_t localBase = f3dxLocationOffset(local->location);
    for (uint32_t i = 0; i < nodes; ++i) {
        if (shared[i].size != local[i].size) return false;
        if ((shared[i].flags & kf3dxParamShapeBits) != (local[i].flags & kf3dxParamShapeBits)) return false;
        if (f3dxLocationOffset(shared[i].location) - sharedBase != f3dxLocationOffset(local[i].location) - localBase)
            return false;
    }
    return true;
}
