// The fragment render layer's cache of pass states and pass-state sets:
// each distinct (group, material, technique names, options, effect) has one
// pass state, each distinct (material, options, name and flag, effect) one
// set, all reference-counted and shared.
#include <functional>

#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectDefinition.h"
#include "render/fragment/fFragmentMaterialMaps.h"
#include "render/fragment/fFragmentMaterialParams.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderPass.h"
#include "render/res/FragmentMaterial.h"

namespace {

// Three-way comparison built from std::less, which also gives pointers a total order; it returns
// -1, 1 or 0.
template <class T>
int Compare(const T& a, const T& b) {
    return std::less<T>()(a, b) ? -1 : (std::less<T>()(b, a) ? 1 : 0);
}

// The first technique of the effect named in the list; the empty name
// stands for the effect's first technique. -1 when none matches.
int32_t ChooseTechnique(const f3dxEffect* effect, const fString* names, uint32_t count) {
    // Each name is looked up in turn. An empty or null name that matches nothing still yields
    // technique 0 when the effect has any. Example: names {"A", ""} on an effect without "A"
    // returns 0. A null list or a count of zero returns -1.
    const f3dxEffectDefinition* definition = effect->GetDefinition();
    if (!definition || !names) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        const char* text = names[i].CStr();
        const int32_t found = definition->FindTechnique(text ? text : "");
        if (found >= 0) return found;
        if ((!text || !*text) && definition->techniqueCount > 0) return 0;
    }
    return -1;
}

// Blended states draw in the group's depth-sorted alpha pass where the
// group sorts one (the main groups), so that they go far to near; in the
// other groups, which sort nothing, in the plain alpha pass.
int32_t BlendedPassIndex(const fFragmentPassGroup* group) {
    // The sorted index is used only if it is in range, has a pass and that pass sorts by depth;
    // otherwise the group's alpha pass index is returned unchecked.
    const int32_t sorted = group->sortedAlphaPass;
    if (sorted >= 0 && uint32_t(sorted) < group->passCapacity && group->passes[sorted] &&
        group->passes[sorted]->depthSorted)
        return sorted;
    return group->alphaPass;
}

}  // namespace

// Keys order by their fields in declaration order. pass is part of the key, so one material gets
// separate states for the opaque and blended passes.
bool fFragmentPassStateKey::operator<(const fFragmentPassStateKey& o) const {
    if (int c = Compare(group, o.group)) return c < 0;
    if (int c = Compare(material, o.material)) return c < 0;
    if (int c = Compare(techniques, o.techniques)) return c < 0;
    if (int c = Compare(options, o.options)) return c < 0;
    if (int c = Compare(effect, o.effect)) return c < 0;
    return Compare(pass, o.pass) < 0;
}

bool fFragmentPassStateSetKey::operator<(const fFragmentPassStateSetKey& o) const {
    if (int c = Compare(material, o.material)) return c < 0;
    if (int c = Compare(options, o.options)) return c < 0;
    // nameAndFlag carries both the name id and the flag, so either one tells sets apart.
    if (int c = Compare(nameAndFlag, o.nameAndFlag)) return c < 0;
    return Compare(effect, o.effect) < 0;
}

f3dxEffect* fFragmentRenderLayer::MaterialEffect(FragmentMaterial* material, uint32_t groupIndex,
                                                 uint32_t flag) const {
    f3dxEffect* effect = material ? material->GetEffect(groupIndex) : nullptr;
    // Without the material's own effect for this group, the first default material's effect is
    // used unless the flag forbids it.
    if (!effect && !(flag & kFragmentNoDefaultMaterial)) effect = defaultMaterials[0].effect;
    return effect;
}

fFragmentPassState* fFragmentRenderLayer::GetPassState(uint32_t groupIndex, FragmentMaterial* material,
                                                       const fFragmentTechniqueNames* techniques,
                                                       fFragmentMaterialParams* options, uint32_t flag) {
    if (groupIndex >= groupCapacity || !groups[groupIndex]) return nullptr;
    auto* group = static_cast<fFragmentPassGroup*>(groups[groupIndex]);
    f3dxEffect* effect = MaterialEffect(material, groupIndex, flag);
    if (!effect) return nullptr;
    // The caller's technique list takes precedence over the group's default names.
    const int32_t technique = techniques ? ChooseTechnique(effect, techniques->names, techniques->count)
                                         : ChooseTechnique(effect, group->techniqueNames, group->techniqueNameCount);
    if (technique < 0) return nullptr;

    const int32_t passIndex = (flag & kFragmentBlendedPass) ? BlendedPassIndex(group) : group->opaquePass;
    const fFragmentPassStateKey key{groupIndex, material, techniques, options, effect, passIndex};
    // A cached state was inserted only after the pass checks below, so a hit needs no range check.
    auto it = passStates.Find(key);
    if (it != passStates.End()) {
        it->value->AddRef();
        return it->value;
    }
    // An unset or out-of-range pass index, or an empty pass slot, yields no state.
    if (passIndex < 0 || uint32_t(passIndex) >= group->passCapacity) return nullptr;
    fRenderPass* pass = group->passes[passIndex];
    if (!pass) return nullptr;
    // The default material's parameters go in only when its effect takes them.
    fFragmentMaterialParams* blockA = nullptr;
    // Example: a material with no effect falls back to the default effect, and gets the default
    // parameters only if they mark a parameter of that effect.
    if (effect == defaultMaterials[0].effect && defaultMaterials[0].params &&
        defaultMaterials[0].params->HasMarkedParameter(effect))
        blockA = defaultMaterials[0].params;
    auto* state = new fFragmentPassState(pass, effect, uint32_t(technique), blockA, options);
    if (!state) return nullptr;
    // If the key cannot be inserted, the new state's only reference is dropped and null returned.
    if (!passStates.Insert(key, state).second) {
        state->Release();
        return nullptr;
    }
    state->AddRef();  // the map keeps the first reference
    return state;
}

fFragmentPassStateSet* fFragmentRenderLayer::GetPassStateSet(FragmentMaterial* material,
                                                             fFragmentMaterialParams* options, uint32_t flag,
                                                             uint16_t nameId) {
    // The set's key and name use the material's group 0 effect, with the same default fallback as
    // MaterialEffect.
    f3dxEffect* own = material ? material->GetEffect(0) : nullptr;
    f3dxEffect* effect = own;
    if (!effect && !(flag & kFragmentNoDefaultMaterial)) effect = defaultMaterials[0].effect;
    const char* text = "";
    // The name comes from nameId if given, else from the material's own effect name, else it is
    // empty; a fallback effect never supplies a name.
    if (nameId) text = fName(nameId).Text();
    else if (own && material->effectName) text = fName(material->effectName).Text();

    // Example: nameId 5 with kFragmentBlendedPass gives 5 | (2 << 16) = 0x20005.
    const fFragmentPassStateSetKey key{material, options, uint32_t(nameId) | (flag << 16), effect};
    auto it = passStateSets.Find(key);
    if (it != passStateSets.End()) {
        it->value->AddRef();
        return it->value;
    }
    auto* set = new fFragmentPassStateSet(this, text ? text : "", nameId, key);
    if (!set) return nullptr;
    // Each present group gets a pass state built with the group's default techniques, holding one
    // reference and possibly null.
    for (uint32_t g = 0; g < groupCapacity && g < kRenderItemGroups; ++g)
        if (groups[g]) set->entries[g] = GetPassState(g, material, nullptr, options, flag);
    // Without room in the map the set still works, unshared.
    if (!passStateSets.Insert(key, set).second) set->layer = nullptr;
    return set;
}

fFragmentPassStateSet* fFragmentRenderLayer::FindMaterialPassStates(const char* materialName,
                                                                    const char* optionsName, uint32_t flag) {
    fFragmentMaterialMaps& maps = fFragmentMaterialMaps::Get();
    // A null name leaves that part null; a null material then resolves to the default material's
    // effect unless the flag forbids it.
    FragmentMaterial* material = materialName ? maps.FindMaterial(materialName) : nullptr;
    fFragmentMaterialParams* options = optionsName ? maps.FindOptions(optionsName) : nullptr;
    return GetPassStateSet(material, options, flag, 0);
}

void fFragmentRenderLayer::ForgetPassStateSet(fFragmentPassStateSet* set) {
    auto it = passStateSets.Find(set->key);
    // The entry is erased only if it is this set, so an unshared set with the same key as a mapped
    // one cannot remove the mapped one.
    if (it != passStateSets.End() && it->value == set) passStateSets.Erase(it);
    set->layer = nullptr;
}
