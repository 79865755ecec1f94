// f3dxEffect::Commit: rebuilding the effect's state objects and texture
// bindings when the stamps moved, and running the technique's state program
// with the constant programs it names. The programs were checked when the
// definition was loaded, so operands are read without bounds checks here.
#include <cstddef>
#include <cstring>

#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxProgram.h"

namespace {

// Where a field id of a description lands: offset and width (1: the low
// byte of the source word, 4: the whole word).
struct Field {
    uint16_t offset;
    uint8_t  bytes;
};
// Any member wider than one byte is written as a whole 4-byte word; FIELD_AT addresses element i
// of an array member.
#define FIELD(T, m) Field{static_cast<uint16_t>(offsetof(T, m)), static_cast<uint8_t>(sizeof(T::m) == 1 ? 1 : 4)}
#define FIELD_AT(T, m, i) Field{static_cast<uint16_t>(offsetof(T, m) + (i) * sizeof(T::m[0])), static_cast<uint8_t>(sizeof(T::m[0]) == 1 ? 1 : 4)}

// A field id is its index here, e.g. id 3 is blendEnable[0] and id 13 is writeMask[0], so the
// order must match the ids the definition's programs use.
constexpr Field kBlendFields[] = {
    FIELD(f3dBlendDesc, alphaToCoverage), FIELD(f3dBlendDesc, alphaTestEnable), FIELD(f3dBlendDesc, alphaTestFunc),
    FIELD_AT(f3dBlendDesc, blendEnable, 0), FIELD_AT(f3dBlendDesc, blendEnable, 1),
    FIELD_AT(f3dBlendDesc, blendEnable, 2), FIELD_AT(f3dBlendDesc, blendEnable, 3),
    FIELD(f3dBlendDesc, srcColour), FIELD(f3dBlendDesc, destColour), FIELD(f3dBlendDesc, colourOp),
    FIELD(f3dBlendDesc, srcAlpha), FIELD(f3dBlendDesc, destAlpha), FIELD(f3dBlendDesc, alphaOp),
    FIELD_AT(f3dBlendDesc, writeMask, 0), FIELD_AT(f3dBlendDesc, writeMask, 1),
    FIELD_AT(f3dBlendDesc, writeMask, 2), FIELD_AT(f3dBlendDesc, writeMask, 3),
};
constexpr Field kDepthStencilFields[] = {
    FIELD(f3dDepthStencilDesc, depthEnable),     FIELD(f3dDepthStencilDesc, depthWrite),
    FIELD(f3dDepthStencilDesc, depthFunc),       FIELD(f3dDepthStencilDesc, stencilEnable),
    FIELD(f3dDepthStencilDesc, stencilReadMask), FIELD(f3dDepthStencilDesc, stencilWriteMask),
    FIELD(f3dDepthStencilDesc, frontFail),       FIELD(f3dDepthStencilDesc, frontDepthFail),
    FIELD(f3dDepthStencilDesc, frontPass),       FIELD(f3dDepthStencilDesc, frontFunc),
    FIELD(f3dDepthStencilDesc, backFail),        FIELD(f3dDepthStencilDesc, backDepthFail),
    FIELD(f3dDepthStencilDesc, backPass),        FIELD(f3dDepthStencilDesc, backFunc),
    FIELD(f3dDepthStencilDesc, flag0),           FIELD(f3dDepthStencilDesc, flag1),
    FIELD(f3dDepthStencilDesc, flag2),
};
constexpr Field kRasterFields[] = {
    FIELD(f3dRasterDesc, fillMode), FIELD(f3dRasterDesc, cullMode), FIELD(f3dRasterDesc, depthBias),
    FIELD(f3dRasterDesc, slopeScaledDepthBias),
};
constexpr Field kSamplerFields[] = {
    FIELD(f3dSamplerDesc, filter),       FIELD(f3dSamplerDesc, addressU),     FIELD(f3dSamplerDesc, addressV),
    FIELD(f3dSamplerDesc, addressW),     FIELD(f3dSamplerDesc, maxAnisotropy), FIELD(f3dSamplerDesc, maxMipLevel),
    FIELD(f3dSamplerDesc, minMipLevel),  FIELD(f3dSamplerDesc, mipBias),      FIELD(f3dSamplerDesc, borderColour),
    FIELD(f3dSamplerDesc, field0),       FIELD(f3dSamplerDesc, field1),
};
#undef FIELD
#undef FIELD_AT

// Fills a description from its defaults and the entry's (field id, source) pairs.
template <class Desc, size_t N>
Desc ReadDesc(const f3dxEffect& effect, const Field (&fields)[N], const uint16_t* pairs, uint32_t count) {
    // Fields that no pair names keep the values given by Desc's own construction.
    Desc desc;
    auto* bytes = reinterpret_cast<uint8_t*>(&desc);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t id = pairs[2 * i];
        // Ids past the end of the table are ignored rather than written.
        if (id >= N) continue;
        // The second word of a pair is an effect location; its current 32-bit value is what lands
        // in the field.
        const uint32_t value = *effect.GetWord(pairs[2 * i + 1]);
        // A 1-byte field keeps only the low 8 bits: a source value 0x105 stores 5. A later pair
        // with the same id overwrites an earlier one.
        if (fields[id].bytes == 1) bytes[fields[id].offset] = static_cast<uint8_t>(value);
        else std::memcpy(bytes + fields[id].offset, &value, 4);
    }
    return desc;
}

// Indexed by the state-list kind 1 to 4; index 0 is never reached, since other kinds leave the
// loop before the lookup.
constexpr f3dObjectKind kListKinds[5] = {kf3dObjectNone, kf3dObjectBlendState, kf3dObjectDepthStencilState,
                                         kf3dObjectRasterState, kf3dObjectSamplerState};

// Both readers reinterpret a 32-bit effect word without converting it.
int32_t ReadInt(const uint32_t* word) { return static_cast<int32_t>(*word); }
float ReadFloat(const uint32_t* word) {
    float f;
    std::memcpy(&f, word, 4);
    return f;
}

}  // namespace

// Reads the handle stored in the word at location and asks the pool's object table for it as the
// given kind.
void* f3dxEffect::SlotObject(uint16_t location, uint8_t kind) const {
    return m_definition->pool->GetObjectTable().GetOfKind(*GetWord(location), static_cast<f3dObjectKind>(kind));
}

// Walks count entries starting at position in the definition's program. Each entry is a
// destination location, a kind, a field count and that many (field id, source location) pairs.
// Each entry builds a new device state object and stores its table handle in the destination word.
// The handle that word held before is released.
void f3dxEffect::UpdateStateObjects(uint32_t count, uint32_t position) {
    f3dxEffectDefinition* d = m_definition;
    f3dDevice* device = d->pool->GetDevice();
    f3dObjectTable& table = d->pool->GetObjectTable();
    const uint16_t* entry = d->program + position;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t destination = entry[0];
        const uint16_t kind = entry[1];
        const uint32_t fields = entry[2];
        const uint16_t* pairs = entry + 3;
        // Advances before the switch, so the continue taken for unknown kinds still steps past the
        // pairs: an entry with 2 fields is 7 words long.
        entry += 3 + 2 * fields;
        uint32_t* slot = GetWord(destination);
        void* object = nullptr;
        switch (kind) {
        case 1: object = device->CreateBlendState(ReadDesc<f3dBlendDesc>(*this, kBlendFields, pairs, fields)); break;
        case 2:
            object = device->CreateDepthStencilState(
                ReadDesc<f3dDepthStencilDesc>(*this, kDepthStencilFields, pairs, fields));
            break;
        case 3: object = device->CreateRasterState(ReadDesc<f3dRasterDesc>(*this, kRasterFields, pairs, fields)); break;
        case 4:
            object = device->CreateSamplerState(ReadDesc<f3dSamplerDesc>(*this, kSamplerFields, pairs, fields));
            break;
        default:
            // An unknown kind empties the destination slot.
            table.Clear(slot);  // no object of an unknown kind
            continue;
        }
        // The factory's reference becomes the slot's.
        uint32_t handle = table.GetHandle(object, kListKinds[kind]);
        // With no handle the table does not hold the object, so the factory's reference is dropped
        // and the slot will hold 0.
        if (object && !handle) {
            static_cast<f3dStateObject*>(object)->Release();
            object = nullptr;
        }
        const uint32_t old = *slot;
        // A sampler with the same handle as before keeps its slot and bindings; only the extra
        // reference just taken is given back.
        if (kind == 4 && handle == old && handle) {
            table.Release(handle);  // the same sampler: its bindings stay
            continue;
        }
        *slot = handle;
        table.Release(old);
        // Changing a sampler makes the matching binding stamp differ from the pool's, so Commit's
        // later comparison rebuilds the bindings in this same commit.
        if (kind == 4) {
            // The bindings that use this sampler are rebuilt in this commit.
            if (f3dxLocationTable(destination) == kf3dxTableEffect) --m_bindingStamp;
            else if (f3dxLocationTable(destination) == kf3dxTableDefinition) ++d->bindingStamp;
        }
    }
}

// Each 3-word entry names a binding slot, a texture location and a sampler location. A slot whose
// binding already pairs the same texture and sampler is kept. Any other slot is cleared and
// rebuilt from whatever both locations hold now.
void f3dxEffect::UpdateBindings(uint32_t count, uint32_t position) {
    f3dxEffectDefinition* d = m_definition;
    f3dDevice* device = d->pool->GetDevice();
    f3dObjectTable& table = d->pool->GetObjectTable();
    const uint16_t* entry = d->program + position;
    for (uint32_t i = 0; i < count; ++i, entry += 3) {
        uint32_t* slot = GetWord(entry[0]);
        auto* texture = static_cast<f3dTexture*>(SlotObject(entry[1], kf3dObjectTexture));
        auto* sampler = static_cast<f3dSamplerState*>(SlotObject(entry[2], kf3dObjectSamplerState));
        if (*slot) {
            auto* binding = static_cast<f3dTextureBinding*>(SlotObject(entry[0], kf3dObjectTextureBinding));
            if (binding && binding->GetTexture() == texture && binding->GetSamplerState() == sampler) continue;
            table.Clear(slot);  // the last reference leaves every sampler slot first
        }
        // Without both a texture and a sampler the slot stays empty after the clear above.
        if (!texture || !sampler) continue;
        f3dTextureBinding* binding = device->CreateTextureBinding(texture, sampler);
        const uint32_t handle = table.GetHandle(binding, kf3dObjectTextureBinding);
        // When the table gives no handle, the new binding is released and the slot is set to 0.
        if (binding && !handle) device->ReleaseTextureBinding(binding);
        *slot = handle;
    }
}

// Interprets a constant program from position and writes packed 32-bit words at *destination. It
// stops at the first opcode above kf3dxConstLast. It then moves *destination past the bytes
// written and returns the position just after that stopping opcode.
uint32_t f3dxEffect::RunConstantProgram(uint8_t** destination, uint32_t position) const {
    const uint16_t* program = m_definition->program;
    uint8_t* out = *destination;
    auto put = [&out](uint32_t word) {
        std::memcpy(out, &word, 4);
        out += 4;
    };
    for (;;) {
        const uint16_t op = program[position++];
        if (op > kf3dxConstLast) break;
        switch (op) {
        // A skip leaves the operand's count of bytes untouched and only moves the output on.
        case kf3dxConstSkip: out += program[position++]; break;
        case kf3dxConstGreater:
        case kf3dxConstGreaterFloat: {
            // Compares the signed word with a signed 16-bit immediate: an operand of 0xFFFF is -1,
            // so a value 0 gives true.
            const bool greater = ReadInt(GetWord(program[position])) > static_cast<int16_t>(program[position + 1]);
            position += 2;
            // The plain form writes 0 or 1 as an integer; the float form writes a float word for
            // true, or 0.
            put(op == kf3dxConstGreater ? uint32_t(greater) : greater ? 0x3F800000u : 0u);
            break;
        }
        case kf3dxConstGreaterRange: {
            const int32_t value = ReadInt(GetWord(program[position]));
            const int32_t last = static_cast<int16_t>(program[position + 2]);
            // Writes one word per k in the inclusive range: value 3 with range 1 to 4 writes 1, 1,
            // 0, 0.
            for (int32_t k = static_cast<int16_t>(program[position + 1]); k <= last; ++k) put(value > k);
            position += 3;
            break;
        }
        case kf3dxConstCopyN: {
            const uint32_t n = program[position];
            // Copies n consecutive effect words starting at the location operand.
            std::memcpy(out, GetWord(program[position + 1]), 4 * n);
            out += 4 * n;
            position += 2;
            break;
        }
        // The cast truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
        case kf3dxConstFloatToInt: put(static_cast<uint32_t>(static_cast<int32_t>(ReadFloat(GetWord(program[position++]))))); break;
        case kf3dxConstFloatsToInts: {
            const uint32_t n = program[position];
            const uint32_t* source = GetWord(program[position + 1]);
            for (uint32_t k = 0; k < n; ++k) put(static_cast<uint32_t>(static_cast<int32_t>(ReadFloat(source + k))));
            position += 2;
            break;
        }
        case kf3dxConstIntToFloat: {
            const float f = static_cast<float>(ReadInt(GetWord(program[position++])));
            uint32_t word;
            std::memcpy(&word, &f, 4);
            put(word);
            break;
        }
        case kf3dxConstIntsToFloats: {
            const uint32_t n = program[position];
            const uint32_t* source = GetWord(program[position + 1]);
            for (uint32_t k = 0; k < n; ++k) {
                const float f = static_cast<float>(ReadInt(source + k));
                uint32_t word;
                std::memcpy(&word, &f, 4);
                put(word);
            }
            position += 2;
            break;
        }
        // Copies of 1, 2, 4, 8, 12 or 16 words, each of a fixed size.
        case 4: std::memcpy(out, GetWord(program[position++]), 4); out += 4; break;
        case 5: std::memcpy(out, GetWord(program[position++]), 8); out += 8; break;
        case 6: std::memcpy(out, GetWord(program[position++]), 16); out += 16; break;
        case 7: std::memcpy(out, GetWord(program[position++]), 32); out += 32; break;
        case 8: std::memcpy(out, GetWord(program[position++]), 48); out += 48; break;
        // Every remaining opcode up to kf3dxConstLast copies 16 words.
        default: std::memcpy(out, GetWord(program[position++]), 64); out += 64; break;
        }
    }
    *destination = out;
    return position;
}

// Interprets a technique's state program from position. It returns true at kf3dxOpEnd, and false
// on a missing table, a branch without an exact key, or an unknown opcode. States applied before a
// false return stay set on the device. Each device setter is called only when the new value
// differs from the device's current one.
bool f3dxEffect::RunStateProgram(uint32_t position) {
    const f3dxEffectDefinition* d = m_definition;
    const uint16_t* program = d->program;
    f3dDevice* device = d->pool->GetDevice();
    const f3dObjectTable& table = device->GetObjectTable();
    // Turns a location's stored handle into an object of the wanted kind through the device's
    // object table.
    auto resolve = [&](uint16_t location, f3dObjectKind kind) { return table.GetOfKind(*GetWord(location), kind); };
    for (;;) {
        const uint16_t op = program[position++];
        switch (op) {
        case kf3dxOpBlend: {
            // An empty slot (an unknown kind, or no memory) puts the default object in place.
            auto* state = static_cast<f3dBlendState*>(resolve(program[position++], kf3dObjectBlendState));
            if (!state) state = device->GetDefaultBlendState();
            if (device->GetBlendState() != state) device->SetBlendState(state);
            break;
        }
        case kf3dxOpDepthStencil: {
            auto* state =
                static_cast<f3dDepthStencilState*>(resolve(program[position++], kf3dObjectDepthStencilState));
            if (!state) state = device->GetDefaultDepthStencilState();
            if (device->GetDepthStencilState() != state) device->SetDepthStencilState(state);
            break;
        }
        case kf3dxOpRaster: {
            auto* state = static_cast<f3dRasterState*>(resolve(program[position++], kf3dObjectRasterState));
            if (!state) state = device->GetDefaultRasterState();
            if (device->GetRasterState() != state) device->SetRasterState(state);
            break;
        }
        case kf3dxOpAlphaRef:
            // Only the first byte of the word in memory is passed as the reference value.
            device->SetAlphaRef(*reinterpret_cast<const uint8_t*>(GetWord(program[position++])));
            break;
        case kf3dxOpStencilRef:
            device->SetStencilRef(*reinterpret_cast<const uint8_t*>(GetWord(program[position++])));
            break;
        case kf3dxOpBlendFactor: device->SetBlendFactor(f3dColour{*GetWord(program[position++])}); break;
        case kf3dxOpShaders: {
            // The two operands index the definition's shader array for the vertex and pixel
            // shader.
            auto* vertex = static_cast<f3dVertexShader*>(d->shaders[program[position]]);
            auto* pixel = static_cast<f3dPixelShader*>(d->shaders[program[position + 1]]);
            position += 2;
            if (device->GetVertexShader() != vertex) device->SetVertexShader(vertex);
            if (device->GetPixelShader() != pixel) device->SetPixelShader(pixel);
            break;
        }
        case kf3dxOpVertexTextures:
        case kf3dxOpPixelTextures: {
            // Vertex texture slots are numbered after all pixel sampler slots, so the same binding
            // calls serve both stages.
            const uint32_t base = op == kf3dxOpVertexTextures ? kf3dPixelSamplerSlots : 0;
            const uint32_t n = program[position++];
            // Each texture entry is a (slot, binding location) pair; a resolved null is also
            // passed on when it differs from the device's slot.
            for (uint32_t i = 0; i < n; ++i, position += 2) {
                const uint32_t slot = base + program[position];
                auto* binding =
                    static_cast<f3dTextureBinding*>(resolve(program[position + 1], kf3dObjectTextureBinding));
                if (device->GetTextureBinding(slot) != binding) device->SetTextureBinding(slot, binding);
            }
            break;
        }
        case kf3dxOpVertexBools:
        case kf3dxOpVertexInts:
        case kf3dxOpVertexFloats:
        case kf3dxOpPixelBools:
        case kf3dxOpPixelInts:
        case kf3dxOpPixelFloats: {
            const uint32_t file = f3dxConstantFileOf(op);
            const uint32_t first = program[position];
            const uint32_t wordsPerRegister = kf3dxConstantRegisterWords[op - kf3dxOpVertexBools];
            // Writes straight into the device's shadow copy of the register file, starting at the
            // first register's word.
            uint8_t* start = reinterpret_cast<uint8_t*>(device->GetConstantShadow(file) + first * wordsPerRegister);
            uint8_t* end = start;
            const uint16_t* constants = program + program[position + 2];
            // The usual program is one copy of 4 or 16 words: done here.
            if (constants[0] == 6 && constants[2] > kf3dxConstLast) {
                std::memcpy(end, GetWord(constants[1]), 16);
                end += 16;
            } else if (constants[0] == kf3dxConstCopy16 && constants[2] > kf3dxConstLast) {
                std::memcpy(end, GetWord(constants[1]), 64);
                end += 64;
            } else {
                RunConstantProgram(&end, program[position + 2]);
            }
            // Pixel bool uploads count the words actually written; every other file uses the
            // register count from the operand.
            const uint32_t count = op == kf3dxOpPixelBools ? static_cast<uint32_t>(end - start) / 4 : program[position + 1];
            // Uploads count registers starting at first from the shadow just filled.
            device->UploadConstants(file, first, count);
            position += 3;
            break;
        }
        case kf3dxOpRequireTable:
            // A missing table stops the program before any later state is applied.
            if (!m_tables[f3dxLocationTable(program[position++])]) return false;
            break;
        case kf3dxOpBranch: {
            // Layout: n, m, then n value locations, m key offsets into keyValues, and m jump
            // targets.
            const uint32_t n = program[position];
            const uint32_t m = program[position + 1];
            const uint16_t* locations = program + position + 2;
            const uint16_t* keys = locations + n;
            const uint16_t* targets = keys + m;
            // The first entry whose key is not less than the read key.
            auto less = [&](uint32_t entry) {
                const int32_t* key = d->keyValues + keys[entry];
                for (uint32_t k = 0; k < n; ++k) {
                    const int32_t value = ReadInt(GetWord(locations[k]));
                    if (key[k] != value) return key[k] < value;
                }
                return false;
            };
            // Lower-bound search over keys compared word by word, which needs the keys sorted
            // ascending. With keys (0,1), (1,0), (1,2) and values (1,0), it finds entry 1 and
            // jumps. With values (1,1) it lands on (1,2), which does not match, so the program
            // fails.
            uint32_t lo = 0, hi = m;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (less(mid)) lo = mid + 1;
                else hi = mid;
            }
            // Values beyond the last key have no target.
            if (lo == m) return false;
            const int32_t* key = d->keyValues + keys[lo];
            for (uint32_t k = 0; k < n; ++k)
                if (key[k] != ReadInt(GetWord(locations[k]))) return false;
            // Targets are absolute positions in the definition's program.
            position = targets[lo];
            break;
        }
        case kf3dxOpEnd: return true;
        default: return false;  // not met: the loader refuses unknown opcodes
        }
    }
}

// Brings the shared definition's and this effect's cached objects up to the pool's stamps, then
// runs the current technique's state program. State objects are updated before bindings, because a
// changed sampler moves a binding stamp and forces the binding rebuild below.
bool f3dxEffect::Commit(uint32_t) {
    f3dxEffectDefinition* d = m_definition;
    f3dxEffectPool* pool = d->pool;
    const uint32_t state = pool->GetStateStamp();
    // The definition's lists are shared by its effects, so only the first effect to commit after a
    // stamp change rebuilds them.
    if (d->stateStamp != state) {
        UpdateStateObjects(d->listCount[kf3dxDefinitionStateObjects], d->listPosition[kf3dxDefinitionStateObjects]);
        d->stateStamp = state;
    }
    if (m_stateStamp != state) {
        UpdateStateObjects(d->listCount[kf3dxEffectStateObjects], d->listPosition[kf3dxEffectStateObjects]);
        m_stateStamp = state;
    }
    const uint32_t binding = pool->GetBindingStamp();
    if (d->bindingStamp != binding) {
        UpdateBindings(d->listCount[kf3dxDefinitionBindings], d->listPosition[kf3dxDefinitionBindings]);
        d->bindingStamp = binding;
    }
    if (m_bindingStamp != binding) {
        UpdateBindings(d->listCount[kf3dxEffectBindings], d->listPosition[kf3dxEffectBindings]);
        m_bindingStamp = binding;
    }
    const uint32_t technique = pool->currentTechnique;
    // A technique index past the definition's count runs nothing and reports failure.
    if (technique >= d->techniqueCount) return false;
    // Techniques take two program words each; the first is where that technique's state program
    // starts.
    return RunStateProgram(d->program[d->techniquePosition + 2 * technique]);
}
