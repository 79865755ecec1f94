// f3dxEffect: a parameter set of one definition, what callers hold. It has
// its own data block (table 0) and reaches the definition's block (table 1)
// and the pool's global block (table 2). Parameter handles are the
// descriptors FindParameter returns; writes through them are plain stores
// plus the stamp moves their flags ask for.
#pragma once
#include <cstdint>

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
