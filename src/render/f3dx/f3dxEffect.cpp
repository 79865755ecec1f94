/*
 * Creates, clones and destroys effects and writes object arrays into them. Create allocates an
 * effect and a zeroed data block, copies the block's leading bytes from an initial image and links
 * the effect into its definition's pool. Clone calls Create with the source's block and then takes
 * the extra references that the copied object handles need. Destroy releases object slots, state
 * objects and bindings through the pool's object table while the block still exists. The effect
 * then leaves the pool and drops its definition reference last.
 */
#include "render/f3dx/f3dxEffect.h"

#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/f3dx/f3dxEffectPool.h"

namespace {

void Report(const char* text, const char* function) {
    ReportMessage(kReportError, nullptr, text, "f3dxEffect", 0, __FILE__, __LINE__, function);
}

}  // namespace

f3dxEffectPool* f3dxEffect::GetPool() const { return m_definition->pool; }

f3dxEffect* f3dxEffect::Create(f3dxEffectDefinition* definition, const uint8_t* initial) {
    void* memory = MemAlloc(sizeof(f3dxEffect));
    const uint32_t total = definition->effectTotalBytes;
    // An empty block still gets 4 bytes, so the table-0 pointer never comes from a zero-size
    // request.
    auto* block = static_cast<uint8_t*>(MemAlloc(total ? total : 4));
    if (!memory || !block) {
        MemFree(memory);
        MemFree(block);
        return nullptr;
    }
    std::memset(block, 0, total ? total : 4);
    // Only the first effectInitialBytes are copied; the rest of the block stays zero.
    if (definition->effectInitialBytes) std::memcpy(block, initial, definition->effectInitialBytes);
    auto* effect = new (memory) f3dxEffect;
    f3dxEffectPool* pool = definition->pool;
    effect->m_definition = definition;
    effect->m_tables[kf3dxTableEffect] = block;
    effect->m_tables[kf3dxTableDefinition] = definition->data;
    effect->m_tables[kf3dxTableGlobal] = pool->GetGlobalData();
    // Set one behind the pool's stamps so a new effect differs from the pool at first, and its
    // first Commit rebuilds its state objects and bindings.
    effect->m_stateStamp = pool->GetStateStamp() - 1;
    effect->m_bindingStamp = pool->GetBindingStamp() - 1;
    pool->LinkEffect(effect);
    return effect;
}

template <class F>
void f3dxEffect::ForEachObjectSlot(F f) {
    // Subtrees are contiguous, so every node of a listed parameter is a
    // record of its block; globals come last and are not the effect's.
    for (uint32_t i = 0; i < m_definition->listedCount; ++i) {
        const f3dxParameter* p = m_definition->parameters[i];
        // Globals are listed last, so the first global ends the walk.
        if (p->IsGlobal()) break;
        // The parameter's whole subtree is visited, so object leaves inside structures and arrays
        // are found too.
        const uint32_t nodes = f3dxParameterNodeCount(p);
        for (uint32_t n = 0; n < nodes; ++n)
            if (p[n].IsObjectLeaf() && f3dxLocationTable(p[n].location) == kf3dxTableEffect) f(GetWord(p[n].location));
    }
}

f3dxEffect* f3dxEffect::Clone(const f3dxEffect* source) {
    if (!source) return nullptr;
    f3dxEffectDefinition* definition = source->m_definition;
    // 0xFFFF is treated as the most references the definition's count can hold.
    if (definition->refs == 0xFFFF) {
        Report("The effect definition has too many effects to clone another", "f3dxEffect::Clone");
        return nullptr;
    }
    f3dxEffect* effect = Create(definition, source->m_tables[kf3dxTableEffect]);
    if (!effect) return nullptr;
    // Create takes over one definition reference, so the clone adds one here for itself.
    definition->AddRef();
    f3dObjectTable& table = definition->pool->GetObjectTable();
    // The block was copied byte for byte from the source, so each copied handle needs a reference
    // of its own.
    effect->ForEachObjectSlot([&](uint32_t* slot) { table.AddRef(*slot); });
    return effect;
}

void f3dxEffect::Release() {
    // The low 31 bits hold the count and the top bit the interned flag; a count of 1 or 0 destroys
    // the effect.
    if ((m_refs & 0x7FFFFFFFu) > 1) {
        --m_refs;
        return;
    }
    Destroy();
}

void f3dxEffect::Destroy() {
    f3dxEffectDefinition* definition = m_definition;
    f3dxEffectPool* pool = definition->pool;
    f3dObjectTable& table = pool->GetObjectTable();
    // Slots are released while the block is still allocated, since GetWord reads into it.
    ForEachObjectSlot([&](uint32_t* slot) { table.Clear(slot); });
    definition->ForEachListSlot(kf3dxEffectStateObjects,
                                [&](uint16_t location) { table.ReleaseStateSlot(GetWord(location)); });
    definition->ForEachListSlot(kf3dxEffectBindings, [&](uint16_t location) { table.Clear(GetWord(location)); });
    MemFree(m_tables[kf3dxTableEffect]);
    if (IsInterned()) pool->RemoveInterned(this);
    if (pool->currentEffect == this) pool->currentEffect = nullptr;
    pool->UnlinkEffect(this);
    this->~f3dxEffect();
    MemFree(this);
    // This comes last because every step above uses the definition, and this release may free it.
    definition->Release();
}

const f3dxParameter* f3dxEffect::FindParameter(const f3dxParameter* parent, const char* name, bool allowGlobal) const {
    if (!name) return nullptr;
    // Names are compared as pool ids, so a name the pool does not know cannot match.
    const int32_t id = m_definition->pool->FindName(name);
    if (id < 0) return nullptr;
    if (parent) {
        if (!parent->IsAggregate()) return nullptr;
        const f3dxParameter* member = parent + 1;
        for (uint32_t i = 0; i < parent->GetMemberCount(); ++i) {
            if (member->IsGlobal() && !allowGlobal) return nullptr;
            if (member->name == id) return member;
            // Skips the member's whole subtree to reach its next sibling.
            member += f3dxParameterNodeCount(member);
        }
        return nullptr;
    }
    for (uint32_t i = 0; i < m_definition->listedCount; ++i) {
        const f3dxParameter* p = m_definition->parameters[i];
        if (p->IsGlobal() && !allowGlobal) return nullptr;
        if (p->name == id) return p;
    }
    return nullptr;
}

void f3dxEffect::TouchPoolState() { m_definition->pool->TouchState(); }
void f3dxEffect::TouchPoolBindings() { m_definition->pool->TouchBindings(); }

void f3dxEffect::SetObjects(const f3dxParameter* arrayHandle, const uint32_t* handles, uint32_t count) {
    const f3dxParameter* element = arrayHandle + 1;
    const uint32_t elements = arrayHandle->GetMemberCount();
    if (!arrayHandle->IsArray() || elements == 0 || !element->IsObjectLeaf()) {
        Report("Not an array of objects", "f3dxEffect::SetObjects");
        return;
    }
    if (count > elements) {
        Report("More objects than the array has elements; the rest are not stored", "f3dxEffect::SetObjects");
        count = elements;
    }
    f3dObjectTable& table = m_definition->pool->GetObjectTable();
    auto* slot = GetWord(element->location);
    // Element slots are consecutive words. A null handles array stores 0 in the first count
    // elements, and a count of 2 in a 4-element array stores two handles and clears the other two.
    for (uint32_t i = 0; i < count; ++i) table.Store(slot + i, handles ? handles[i] : 0);
    for (uint32_t i = count; i < elements; ++i) table.Clear(slot + i);
    // The element's flags decide whether this effect's binding stamp or the pool's moves.
    MoveBindingStamps(element->flags);
}
