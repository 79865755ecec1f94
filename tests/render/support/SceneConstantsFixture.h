// Scene-constant tests: a "GlobalInclude" effect built from a table of the
// global parameters (array sizes and omissions chosen per test), archives
// written to temporary files, and readers of the pool's global block.
#pragma once
#include <fstream>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentGlobalConstants.h"
#include "render/support/EffectFixture.h"

// Array lengths for the four arrayed kinds of the table. A row whose count is zero is written as a
// plain parameter under its own name, so directional = 0 turns gDirectionalLightDir into one 1x4
// float instead of an array of four.
struct GlobalLayout {
    uint32_t directional = 4;  // 0: a plain parameter
    uint32_t spot = 8;
    uint32_t directionalShadows = 2;
    uint32_t spotShadows = 4;
    // Row names in this set are left out of the effect altogether.
    std::set<std::string> omit;
};

// Kinds of the table: float rows x columns, integer, texture.
struct GlobalRow {
    const char* name;
    char kind;         // 'f' float, 'i' integer, 't' texture
    // For floats, rows also sets the initial data: rows * 4 words of 7.0, four per row whatever
    // the column count, so a 4x4 matrix gets 16 words and a 1x3 vector gets 4.
    uint32_t rows, columns;
    char array;        // 0 plain; 'd' directional, 's' spot, 'D' directional shadows, 'S' spot shadows
};

// Built once on the first call and shared by reference; its order is the order in which the
// parameters are added to the description.
inline const std::vector<GlobalRow>& GlobalRows() {
    static const std::vector<GlobalRow> rows = {
        {"gEnableHardSkinning", 'i', 1, 1, 0}, {"gInstancingMode", 'i', 1, 1, 0},
        {"gUseHardwareGammaWrites", 'i', 1, 1, 0},
        {"gCameraPos", 'f', 1, 3, 0}, {"gCameraDistance", 'f', 1, 3, 0}, {"gCameraRight", 'f', 1, 3, 0},
        {"gCameraUp", 'f', 1, 3, 0}, {"gCameraForward", 'f', 1, 3, 0}, {"gCameraClipData", 'f', 1, 4, 0},
        {"gWorldToClipMatrix", 'f', 4, 4, 0}, {"gLightingToClipMatrix", 'f', 4, 4, 0},
        {"gViewMotionCorrectionLS", 'f', 4, 4, 0}, {"gScreenSize", 'f', 1, 4, 0}, {"gAmbientColour", 'f', 1, 3, 0},
        {"gHasDirectionalLights", 'i', 1, 1, 0}, {"gNumDirectionalLights", 'i', 1, 1, 0},
        {"gDirectionalLightDir", 'f', 1, 4, 'd'}, {"gDirectionalLightDiffuse", 'f', 1, 4, 'd'},
        {"gDirectionalLightSpecular", 'f', 1, 4, 'd'}, {"gNumDirectionalShadows", 'i', 1, 1, 0},
        {"gDirectionalShadowUs", 'f', 4, 4, 'D'}, {"gDirectionalShadowVs", 'f', 4, 4, 'D'},
        {"gDirectionalShadowDepths", 'f', 4, 4, 'D'}, {"gDirectionalShadowEndDistances", 'f', 1, 4, 'D'},
        {"gDirectionalShadowFadeData", 'f', 1, 4, 'D'}, {"gDirectionalShadowMapSizes", 'f', 1, 4, 'D'},
        {"gDirectionalShadowFrustumSelect", 'f', 1, 4, 'D'}, {"gDirectionalShadowMapTexture", 't', 1, 1, 'D'},
        {"gHasSpotLights", 'i', 1, 1, 0}, {"gNumSpotLights", 'i', 1, 1, 0},
        {"gSpotLightPos", 'f', 1, 4, 's'}, {"gSpotLightDir", 'f', 1, 4, 's'}, {"gSpotLightDiffuse", 'f', 1, 4, 's'},
        {"gSpotLightSpecular", 'f', 1, 4, 's'}, {"gSpotLightData", 'f', 1, 4, 's'},
        {"gNumSpotShadows", 'i', 1, 1, 0}, {"gSpotShadowTransform", 'f', 4, 4, 'S'},
        {"gSpotShadowViewport", 'f', 1, 4, 'S'}, {"gSpotShadowData", 'f', 1, 4, 'S'},
        {"gSpotShadowMapTexture", 't', 1, 1, 0}, {"gGlobalShadowMapTexture", 't', 1, 1, 0},
        {"gGlobalShadowTransform", 'f', 4, 4, 0}, {"gGlobalShadowScaleOffset", 'f', 1, 4, 0},
        {"gGlobalShadowOpacity", 'f', 1, 1, 0}, {"gShadowBoxTransform", 'f', 4, 4, 0},
        {"gShadowBoxData", 'f', 1, 4, 0}, {"gShadowBoxMapSize", 'f', 1, 4, 0}, {"gShadowBoxEnabled", 'i', 1, 1, 0},
        {"gShadowBoxMapTexture", 't', 1, 1, 0}, {"gGroundFogColour", 'f', 1, 3, 0}, {"gGroundFogData0", 'f', 1, 3, 0},
        {"gFogEnabled", 'i', 1, 1, 0}, {"gDistanceFogData0", 'f', 1, 4, 0}, {"gDistanceFogColour", 'f', 1, 4, 0},
        {"gDeferredShadowTexture", 't', 1, 1, 0}, {"gShadowTint", 'f', 1, 4, 0},
        {"gShadowBiasParams", 'f', 1, 2, 0}, {"gEnvmapTexture", 't', 1, 1, 0}, {"gEnvmapParams", 'f', 1, 3, 0},
        {"gPixelScale", 'f', 1, 2, 0},
        {"gLidlLightPosTexture", 't', 1, 1, 0}, {"gLidlLightPosTextureXY", 't', 1, 1, 0},
        {"gLidlLightPosTextureZW", 't', 1, 1, 0}, {"gLidlLightSpotTexture", 't', 1, 1, 0},
        {"gLidlLightColourTexture", 't', 1, 1, 0}, {"gLidlLightIndexTexture", 't', 1, 1, 0},
        {"gLidlTransform", 'f', 4, 4, 0}, {"gLidlSetOffset", 'f', 1, 1, 0}, {"gLidlIntensity", 'f', 1, 1, 0},
        {"gLidlMode", 'i', 1, 1, 0}, {"gAmbientMapTexture", 't', 1, 1, 0},
        {"gAmbientMapInteriorTexture", 't', 1, 1, 0}, {"gLightMappingAutoUVScaleOffset", 'f', 1, 4, 0},
        {"gLightMappingExteriorOcclusionColour", 'f', 1, 3, 0}, {"gLightMappingExteriorAOParams", 'f', 1, 4, 0},
        {"gLightMappingInteriorOcclusionColour", 'f', 1, 3, 0}, {"gLightMappingInteriorAOParams", 'f', 1, 3, 0},
        {"gFurShellData", 'f', 1, 4, 0},
    };
    return rows;
}

// Every parameter of the table in the global table, globals listed; every
// float value starts at 7.0 so that a write shows.
inline ew::Description GlobalIncludeDescription(const GlobalLayout& layout = {}) {
    ew::Description d;
    d.listGlobals = true;
    for (const GlobalRow& r : GlobalRows()) {
        if (layout.omit.count(r.name)) continue;
        // The element count comes from the row's array letter; unarrayed rows get 0.
        const uint32_t count = r.array == 'd' ? layout.directional
                               : r.array == 's' ? layout.spot
                               : r.array == 'D' ? layout.directionalShadows
                               : r.array == 'S' ? layout.spotShadows : 0;
        // An arrayed row builds its element leaf under the name e and gives the row's name to the
        // array; ew::Leaf is passed 3 for floats and 2 for integers.
        ew::Param leaf = r.kind == 't' ? ew::Texture(r.array ? "e" : r.name, 0x4000)
                                       : ew::Leaf(r.array ? "e" : r.name, r.kind == 'f' ? 3 : 2, r.rows, r.columns);
        if (r.kind == 'f') leaf = ew::WithInit(leaf, std::vector<uint32_t>(r.rows * 4, ew::FloatWord(7.0f)));
        // Only an arrayed row with a nonzero count becomes an array. A texture array carries flag
        // 0x400 on the array node, and the next step gives a plain texture the same flag.
        ew::Param p = r.array && count ? ew::Array(r.name, count, leaf, r.kind == 't' ? 0x400 : 0) : leaf;
        if (r.kind == 't' && !r.array) p.flags |= 0x400;
        // With a zero count the leaf was named e, so it takes the row's name here.
        if (r.array && !count) p.name = r.name;
        // Every kept row is placed in the global table.
        d.params.push_back(ew::InTable(p, ew::kGlobal));
    }
    return d;
}

class SceneConstantsFixture : public EffectFixture {
protected:
    // The file system is set up once for the whole suite, before any archive is written, and
    // released after its last test.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }

    // Writes an archive of the entries into the test's folder; its path.
    std::string WriteArchive(const std::vector<ew::ArchiveEntry>& entries) {
        // A failed build is a non-fatal expectation, so the bytes are still written and the path
        // is still returned.
        ew::Result r = ew::BuildArchive({}, entries);
        EXPECT_TRUE(r.ok) << r.error;
        // The per-test counter gives each archive its own name: effects0.arc, then effects1.arc.
        const std::string path = m_home + "/effects" + std::to_string(m_archives++) + ".arc";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
        return path;
    }
    std::string GlobalArchive(const GlobalLayout& layout = {}) {
        return WriteArchive({{"GlobalInclude", Build(GlobalIncludeDescription(layout))}});
    }

    // The global block's words of a parameter (an array's element i).
    const f3dxParameter* Global(const char* name, int element = -1) const {
        // An unknown name gives a negative id, and the result is then null.
        const int32_t id = m_pool->FindName(name);
        const f3dxParameter* p = id >= 0 ? m_pool->FindGlobal(uint16_t(id)) : nullptr;
        if (!p || element < 0) return p;
        // Asking for an element of a plain parameter, or for one past the member count, gives
        // null.
        if (!p->IsArray() || uint32_t(element) >= p->GetMemberCount()) return nullptr;
        // Elements follow the array's node in order, and each one is stepped over by its node
        // count. Element 2, for example, is reached by skipping elements 0 and 1 together with all
        // their sub-nodes.
        p = p + 1;
        for (int k = 0; k < element; ++k) p += f3dxParameterNodeCount(p);
        return p;
    }
    const float* Floats(const char* name, int element = -1) const {
        const f3dxParameter* p = Global(name, element);
        // The location is turned into a byte offset in the pool's global data.
        return p ? reinterpret_cast<const float*>(m_pool->GetGlobalData() + f3dxLocationOffset(p->location)) : nullptr;
    }
    uint32_t Word(const char* name, int element = -1) const {
        const f3dxParameter* p = Global(name, element);
        // This value is returned unchanged when the parameter is not found.
        uint32_t w = 0xDEADBEEF;
        // memcpy reads the word without assuming that the global data is aligned for uint32_t.
        if (p) std::memcpy(&w, m_pool->GetGlobalData() + f3dxLocationOffset(p->location), 4);
        return w;
    }
    // The texture a texture slot holds (null when empty).
    f3dTexture* Slot(const char* name, int element = -1) const {
        // The slot's word is taken as a handle into the device's object table and looked up as a
        // texture-kind object.
        return static_cast<f3dTexture*>(m_device->GetObjectTable().GetOfKind(Word(name, element), kf3dObjectTexture));
    }
    static void ExpectRow(const float* got, std::vector<float> want, const char* what) {
        // ASSERT_NE returns only from this helper, so the calling test carries on after a null
        // row.
        ASSERT_NE(got, nullptr) << what;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << what << " [" << i << "]";
    }

    // Counter of the archives written in this test, used in their file names.
    int m_archives = 0;
};
