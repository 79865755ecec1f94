// f3dxEffect: a parameter set of one definition, what callers hold. It has
// its own data block (table 0) and reaches the definition's block (table 1)
// and the pool's global block (table 2). Parameter handles are the
// descriptors FindParameter returns; writes through them are plain stores
// plus the stamp moves their flags ask for.
#pragma once
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

#include "render/f3dx/f3dxParameter.h"

class f3dxEffectDefinition;
class f3dxEffectPool;

class f3dxEffect {
public:
    // A second effect of the source's definition with a copy of its initial
    // data and one more reference on every object of its table-0 object
    // parameters. Null when memory runs out or the definition cannot take
    // another reference.
    static f3dxEffect* Clone(const f3dxEffect* source);

    void AddRef() { ++m_refs; }
    // Drops one reference; the last destroys the effect.
    void Release();
    uint32_t GetRefCount() const { return m_refs & 0x7FFFFFFFu; }
    bool IsInterned() const { return m_refs & 0x80000000u; }

    // A member of parent (a structure or array) or, without a parent, a
    // listed top-level parameter, by name; null for an unknown name and
    // when a global is met while globals are not allowed.
    const f3dxParameter* FindParameter(const f3dxParameter* parent, const char* name, bool allowGlobal) const;
    // Writes rows x columns words from 16-byte source rows.
    void SetValue(const f3dxParameter* handle, const void* source);
    // Writes a 4x4 row-major source matrix transposed.
    void SetMatrix(const f3dxParameter* handle, const float* source);
    // Stores count object handles in the elements of an object array and
    // clears the rest; a count above the element count is clamped.
    void SetObjects(const f3dxParameter* arrayHandle, const uint32_t* handles, uint32_t count);

    // Brings the device's binding slots into this effect's state for the
    // pool's current technique: rebuilds the state objects and texture
    // bindings whose stamps moved, then runs the technique's state
    // program. False (draw nothing) for a technique index out of range, a
    // required table that is absent or a branch key that matches no entry;
    // what the program set before the failure stays set. The argument is
    // not read.
    bool Commit(uint32_t unused = 0);
    // Rebuild the count entries of the state-object list (or texture-binding
    // list) at position of the program table.
    void UpdateStateObjects(uint32_t count, uint32_t position);
    void UpdateBindings(uint32_t count, uint32_t position);
    // Runs the constant program at position, writing from *destination on
    // (which it advances); returns the position after its end code.
    uint32_t RunConstantProgram(uint8_t** destination, uint32_t position) const;

    f3dxEffectDefinition* GetDefinition() const { return m_definition; }
    f3dxEffectPool* GetPool() const;
    uint8_t* GetTable(uint32_t table) const { return table < 3 ? m_tables[table] : nullptr; }
    // The 32-bit word at a location word.
    uint32_t* GetWord(uint16_t location) const {
        return reinterpret_cast<uint32_t*>(m_tables[f3dxLocationTable(location)] + f3dxLocationOffset(location));
    }
    uint32_t GetStateStamp() const { return m_stateStamp; }
    uint32_t GetBindingStamp() const { return m_bindingStamp; }
    void SetStateStamp(uint32_t stamp) { m_stateStamp = stamp; }
    void SetBindingStamp(uint32_t stamp) { m_bindingStamp = stamp; }
    // The stamp moves of a write to a parameter with these flags: 0x800 and
    // 0x1000 for values, 0x2000 and 0x4000 for object slots.
    void MoveStateStamps(uint16_t flags) {
        if (flags & kf3dxParamOwnState) --m_stateStamp;
        if (flags & kf3dxParamAllState) TouchPoolState();
    }
    void MoveBindingStamps(uint16_t flags) {
        if (flags & kf3dxParamAllBindings) TouchPoolBindings();
        if (flags & kf3dxParamOwnBindings) --m_bindingStamp;
    }

private:
    friend class f3dxEffectPool;
    friend class f3dxEffectFile;
    friend class f3dxEffectLoader;
    f3dxEffect() = default;
    ~f3dxEffect() = default;
    // Made on the definition (taking over one reference on it), linked into
    // the pool, its block filled from initial; null when memory runs out.
    static f3dxEffect* Create(f3dxEffectDefinition* definition, const uint8_t* initial);
    void Destroy();
    void TouchPoolState();
    void TouchPoolBindings();
    // The object of the slot at a location word when it is of the kind.
    void* SlotObject(uint16_t location, uint8_t kind) const;
    bool RunStateProgram(uint32_t position);
    // Rows and columns bits of a 4x4 value.
    static constexpr uint16_t kShape4x4 = 0x01E0;
    // Calls f(slot) for the object slots of the table-0 object parameters.
    template <class F>
    void ForEachObjectSlot(F f);

    f3dxEffect* m_prev = nullptr;
    f3dxEffect* m_next = nullptr;
    f3dxEffect* m_hashNext = nullptr;
    uint32_t    m_hash = 0;
    uint32_t    m_refs = 1;  // top bit: interned
    f3dxEffectDefinition* m_definition = nullptr;
    uint8_t*    m_tables[3] = {};
    uint32_t    m_stateStamp = 0;
    uint32_t    m_bindingStamp = 0;
};

// Writes are the hot path of every draw: inline, with fixed-size copies.
inline void f3dxEffect::SetValue(const f3dxParameter* handle, const void* source) {
    const uint16_t flags = handle->flags;
    if (__builtin_expect(flags & (kf3dxParamOwnState | kf3dxParamAllState), 0)) MoveStateStamps(flags);
    uint8_t* dst = m_tables[f3dxLocationTable(handle->location)] + f3dxLocationOffset(handle->location);
    const auto* src = static_cast<const uint8_t*>(source);
    if ((flags & kShape4x4) == kShape4x4) {
        std::memcpy(dst, src, 64);
        return;
    }
    const uint32_t rows = handle->GetRows();
    switch (handle->GetColumns()) {
    case 4:
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + 16 * r, src + 16 * r, 16);
        break;
    case 3:  // rows stay 16 bytes apart; the fourth word is not written
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + 16 * r, src + 16 * r, 12);
        break;
    case 2:
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + 8 * r, src + 16 * r, 8);
        break;
    default:
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + 4 * r, src + 16 * r, 4);
        break;
    }
}

inline void f3dxEffect::SetMatrix(const f3dxParameter* handle, const float* source) {
    const uint16_t flags = handle->flags;
    if (__builtin_expect(flags & (kf3dxParamOwnState | kf3dxParamAllState), 0)) MoveStateStamps(flags);
    auto* dst = reinterpret_cast<float*>(m_tables[f3dxLocationTable(handle->location)] +
                                         f3dxLocationOffset(handle->location));
    if ((flags & kShape4x4) == kShape4x4) {
        // The whole transpose in registers, then four full-row stores.
        __m128 r0 = _mm_loadu_ps(source), r1 = _mm_loadu_ps(source + 4);
        __m128 r2 = _mm_loadu_ps(source + 8), r3 = _mm_loadu_ps(source + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(dst, r0);
        _mm_storeu_ps(dst + 4, r1);
        _mm_storeu_ps(dst + 8, r2);
        _mm_storeu_ps(dst + 12, r3);
        return;
    }
    const uint32_t rows = handle->GetRows();
    const uint32_t columns = handle->GetColumns();
    const uint32_t stride = columns == 3 ? 4 : columns;
    for (uint32_t r = 0; r < rows; ++r, dst += stride)
        for (uint32_t c = 0; c < columns; ++c) dst[c] = source[c * 4 + r];
}
