// fFragmentMaterialMaps: the material and option name maps of the
// application's effect set-up, which the fragment render layer resolves
// material names through. The set-up installs its implementation; until
// then the null one finds nothing.
#pragma once

class fFragmentMaterialParams;
struct FragmentMaterial;

class fFragmentMaterialMaps {
public:
    virtual ~fFragmentMaterialMaps() = default;
    // The material of that name, or null (no reference is added).
    virtual FragmentMaterial* FindMaterial(const char* /*name*/) { return nullptr; }
    // The option block of that name, or null (no reference is added).
    virtual fFragmentMaterialParams* FindOptions(const char* /*name*/) { return nullptr; }

    static fFragmentMaterialMaps& Get();
    // Not owned; null puts the null maps back.
    static void Install(fFragmentMaterialMaps* maps);
};
