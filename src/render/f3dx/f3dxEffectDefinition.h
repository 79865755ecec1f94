// f3dxEffectDefinition: what one effect file yields, shared by every effect
// made from it: the techniques, the listed parameters, the program table
// with its object lists, the key values, the shaders and the definition's
// data block (table 1). Reference-counted by its effects.
#pragma once
#include <cstdint>

#include "render/f3dx/f3dxParameter.h"

class f3dShader;
class f3dShaderList;
class f3dxEffectPool;

// The four object lists of the program table.
enum f3dxObjectList : uint32_t {
    kf3dxEffectStateObjects = 0,
    kf3dxDefinitionStateObjects = 1,
    kf3dxEffectBindings = 2,
    kf3dxDefinitionBindings = 3,
};

class f3dxEffectDefinition {
public:
    // The index of the technique with that name, or -1.
    int32_t FindTechnique(const char* name) const;

    void AddRef() { ++refs; }
    // Drops one reference; the last releases the shaders, the definition's
    // state objects and bindings, and frees the definition.
    void Release();

    f3dShader* GetShader(uint32_t i) const { return i < shaderCount + 1u ? shaders[i] : nullptr; }
    uint32_t GetParameterCount() const { return listedCount; }
    const f3dxParameter* GetParameter(uint32_t i) const { return i < listedCount ? parameters[i] : nullptr; }

    // Calls f(slot location word) for every entry of an object list.
    template <class F>
    void ForEachListSlot(f3dxObjectList list, F f) const {
        uint32_t at = listPosition[list];
        for (uint32_t i = 0; i < listCount[list]; ++i) {
            f(program[at]);
            at += list == kf3dxEffectStateObjects || list == kf3dxDefinitionStateObjects ? 3u + 2u * program[at + 2]
                                                                                           : 3u;
        }
    }

    f3dxEffectPool* pool = nullptr;
    uint16_t refs = 1;
    uint16_t techniqueCount = 0;
    uint16_t listedCount = 0;
    uint16_t descriptorCount = 0;  // local descriptors
    uint16_t shaderCount = 0;      // without the empty entry 0
    uint16_t listCount[4] = {};
    uint16_t listPosition[4] = {};
    uint16_t techniquePosition = 0;
    uint16_t effectInitialBytes = 0;
    uint16_t effectTotalBytes = 0;
    uint16_t definitionInitialBytes = 0;
    uint16_t definitionTotalBytes = 0;
    f3dxParameter** parameters = nullptr;  // listed top-level parameters
    f3dxParameter*  descriptors = nullptr; // local descriptor copies
    uint16_t*       program = nullptr;
    uint32_t        programLength = 0;
    int32_t*        keyValues = nullptr;
    uint32_t        keyCount = 0;
    f3dShader**     shaders = nullptr;     // entry 0 empty
    f3dShaderList*  sharedShaders = nullptr;
    uint8_t*        data = nullptr;        // table 1
    uint32_t        stateStamp = 0;
    uint32_t        bindingStamp = 0;

private:
    friend class f3dxEffectFile;
    friend class f3dxEffectLoader;
    f3dxEffectDefinition() = default;
    ~f3dxEffectDefinition();
    // Frees what the loader filled in; shaders and slots released first.
    void Destroy();
};
