// The "FragmentMaterial" resource kind: materials written by the overlay
// writer load through the real overlay passes and build their effects from
// an effect archive over the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fFragmentPassState.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/res/FragmentMaterial.h"
#include "render/res/Texture.h"
#include "render/support/SceneConstantsFixture.h"

namespace {

// Parameters of the effect "Stone" that materials write; those with 0x8000
// are material-settable.
ew::Description StoneEffect() {
    ew::Description d;
    d.params = {
        ew::WithInit(ew::Leaf("c_tint", 3, 1, 4, 0x8000), std::vector<uint32_t>(4, ew::FloatWord(1.0f))),
        ew::Leaf("c_scale", 3, 1, 1, 0x8000),
        ew::Leaf("c_plain", 3, 1, 4),
        ew::Leaf("c_matrix", 3, 4, 4, 0x8000),
        ew::Leaf("c_count", 2, 1, 1, 0x8000),
        ew::Texture("t_diffuse", 0x8000 | 0x2000),
        ew::Texture("t_detail", 0x8000),
    };
    d.techniques = {{"main", {ew::W(18)}}};
    return d;
}

ew::Description PlainEffect(float v) {
    ew::Description d;
    d.params = {ew::WithInit(ew::Leaf("c_value", 3, 1, 1), {ew::FloatWord(v)})};
    return d;
}

struct Entry {
    std::string name;
    uint32_t type;
    uint32_t value;                // texture entries
    std::vector<uint32_t> words;   // value entries: the data
};

struct MatDesc {
    std::string effect = "Stone", second = "";
    std::vector<Entry> textures, values;
    std::vector<int> refs;  // texture reference slots: a texture index, or -1 for empty
    std::vector<uint8_t> rawData;  // when set, the data block as it stands
    bool noData = false;           // no data chunk: the object's slots hold what the file wrote
};

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t w) { std::memcpy(v.data() + at, &w, 4); }
void Append32(std::vector<uint8_t>& v, uint32_t w) {
    v.resize(v.size() + 4);
    Put32(v, v.size() - 4, w);
}

// The data block: section starts, values, texture entries, value entries,
// strings (effect name, second name, then the entry names).
std::vector<uint8_t> DataBlock(const MatDesc& m) {
    // A non-empty rawData is returned exactly as given, so the refusal tests can hand the loader
    // blocks this builder would never produce.
    if (!m.rawData.empty()) return m.rawData;
    std::vector<uint8_t> values, strings;
    // Returns the string's byte offset from the start of the strings section, not from the block
    // start, and appends it with a NUL terminator; with effect "Stone" the second name lands at 6
    // and the first entry name at 7.
    auto addString = [&](const std::string& s) {
        const uint32_t at = uint32_t(strings.size());
        strings.insert(strings.end(), s.begin(), s.end());
        strings.push_back(0);
        return at;
    };
    // The effect and second names are added first, so they always sit at the front of the strings
    // section, ahead of every entry name.
    addString(m.effect);
    addString(m.second);
    std::vector<uint8_t> texEntries, valueEntries;
    // Each texture entry is three words (12 bytes): the name offset, the type, and the value,
    // which is a reference slot index or a colour.
    for (const Entry& e : m.textures) {
        Append32(texEntries, addString(e.name));
        Append32(texEntries, e.type);
        Append32(texEntries, e.value);
    }
    // Each value entry is also 12 bytes, but its third word is the byte offset of its data inside
    // the values section; a Float4 entry adds 16 bytes, so the next entry's data starts 16 further
    // on.
    for (const Entry& e : m.values) {
        Append32(valueEntries, addString(e.name));
        Append32(valueEntries, e.type);
        Append32(valueEntries, uint32_t(values.size()));
        for (uint32_t w : e.words) Append32(values, w);
    }
    // The 16-byte header holds four section starts, each measured from the block start; the header
    // records no end, so the strings section runs to the end of the block.
    std::vector<uint8_t> d(16);
    // For a material with one Float4 value, one texture entry and one value entry this gives s0 =
    // 16, s1 = 32, s2 = 44 and s3 = 56.
    const uint32_t s0 = 16, s1 = s0 + uint32_t(values.size()), s2 = s1 + uint32_t(texEntries.size()),
                   s3 = s2 + uint32_t(valueEntries.size());
    Put32(d, 0, s0), Put32(d, 4, s1), Put32(d, 8, s2), Put32(d, 12, s3);
    // The sections are appended in header order, so each start written above matches where its
    // bytes actually land.
    for (const auto* part : {&values, &texEntries, &valueEntries, &strings}) d.insert(d.end(), part->begin(), part->end());
    return d;
}

// Converts floats into the word bit patterns that value entries carry.
std::vector<uint32_t> Words(std::initializer_list<float> f) {
    std::vector<uint32_t> w;
    for (float x : f) w.push_back(ew::FloatWord(x));
    return w;
}

// Each test gets a fresh archive, two pass groups and registered Texture and FragmentMaterial
// kinds; the device, pool, home directory and archive writer are inherited.
class MaterialTest : public SceneConstantsFixture {
protected:
    void SetUp() override {
        SceneConstantsFixture::SetUp();
        // "Hollow" is built from no bytes and "BadFx" from an effect with no settable parameters;
        // the path is kept so the last test can open the same archive through another layer.
        const std::string path = m_archive = WriteArchive({{"GlobalInclude", Build(GlobalIncludeDescription())},
                                               {"Stone", Build(StoneEffect())},
                                               {"BadFx", Build(PlainEffect(9))},
                                               {"Hollow", {}}});
        m_layer = std::make_unique<fRenderLayerBase>(4, 5, 0);
        const fString first[1] = {fString("")};
        // Group "b" has two suffix names and group "a" one; materials are looked up per group.
        const fString second[2] = {fString("HPT"), fString("")};
        m_groups[0] = std::make_unique<fFragmentPassGroup>(m_layer.get(), "a", 0, 1, kFragmentGroupMainColour, first, 1);
        m_groups[1] = std::make_unique<fFragmentPassGroup>(m_layer.get(), "b", 1, 1, kFragmentGroupMainColour, second, 2);
        m_constants = std::make_unique<fFragmentGlobalConstants>(m_layer.get(), m_device, m_pool, "effects", path.c_str());
        m_stone = m_constants->GetEffect("Stone");
        ASSERT_NE(m_stone, nullptr);
        // Texture is registered before FragmentMaterial and unregistered after it, because
        // materials import texture resources.
        Texture::RegisterType(m_device);
        FragmentMaterial::RegisterType(m_constants.get());
        // Only the two groups built above exist, so the registered kind must report exactly two.
        ASSERT_EQ(FragmentMaterial::GetPassGroupCount(), 2);
    }
    void TearDown() override {
        // Any overlay still loaded is released first, while both kinds and the constants its
        // materials point into still exist.
        if (m_scope) Unload();
        FragmentMaterial::UnregisterType();
        Texture::UnregisterType();
        // The constants go before the groups and the layer they were built on.
        m_constants.reset();
        for (auto& g : m_groups) g.reset();
        m_layer.reset();
        SceneConstantsFixture::TearDown();
    }

    // One 2 x 2 texture t0 and the materials m0, m1 ... of one overlay.
    void Load(const std::vector<MatDesc>& materials) {
        ovw::OverlayDesc d;
        // The overlay declares one Texture type and one FragmentMaterial type.
        d.types = {{"OMBR", "Texture", "tex", 2}, {"OMBR", "FragmentMaterial", "fgm", 2}};
        ovw::PartDesc p;
        p.name = "main";
        ovw::GroupDesc g{false, 16, {}};
        d.symbols.push_back({"t0", "tex"});
        std::vector<uint8_t> header(16, 0);
        // Bytes 4 and 6 carry the 2 x 2 size.
        header[0] = f3dFormat_B8G8R8A8un_In32, header[1] = 1 | (kTextureKind2D << 4), header[4] = 2, header[6] = 2;
        g.blocks.push_back({"tb", header, "", 0});
        p.links.push_back({"t0:tex", "tb", 0});
        // There are 16 bytes of pixel data: 2 x 2 pixels at 4 bytes each.
        p.streams.push_back({"t0:tex", 0, {{0, std::vector<uint8_t>(16, 0x40)}}});
        for (size_t i = 0; i < materials.size(); ++i) {
            const MatDesc& m = materials[i];
            const std::string n = "m" + std::to_string(i), refs = "r" + std::to_string(i);
            // A material object is 40 bytes; its first two words are the texture and value entry
            // counts, and offset 16 receives the reference block pointer through a local fixup.
            std::vector<uint8_t> object(40, 0);
            Put32(object, 0, uint32_t(m.textures.size()));
            Put32(object, 4, uint32_t(m.values.size()));
            if (m.noData)  // every pointer slot, names and size: stray words
                for (uint32_t at : {8u, 12u, 20u, 24u, 28u, 32u, 36u}) Put32(object, at, 0x00100010u + at);
            d.symbols.push_back({n, "fgm"});
            g.blocks.push_back({n, object, "", 0});
            p.links.push_back({n + ":fgm", n, 0});
            // The reference block has one 4-byte slot per entry in refs; any non-negative slot
            // imports t0, whatever its number, and a -1 slot stays zero.
            if (!m.refs.empty()) {
                g.blocks.push_back({refs, std::vector<uint8_t>(4 * m.refs.size(), 0), "", 0});
                p.locals.push_back({n, 16, refs, 0});
                for (size_t k = 0; k < m.refs.size(); ++k)
                    if (m.refs[k] >= 0) p.imports.push_back({refs, uint32_t(4 * k), "t0:tex"});
            }
            // Each material's data block goes on its own stream, tagged i + 1; noData materials
            // get no stream at all.
            if (!m.noData) p.streams.push_back({n + ":fgm", 0, {{uint32_t(i + 1), DataBlock(m)}}});
        }
        p.groups = {g};
        d.parts = {p};
        // Each Load writes a new file (o0, o1 ...) so that loads within one test never overwrite
        // each other.
        const std::string file = "o" + std::to_string(m_count++);
        ovw::Built built;
        m_scope = testsupport::WriteAndWant(d, m_home + "/" + file, &built);
        ASSERT_NE(m_scope, nullptr);
        fResOverlayData* o = m_scope->GetOverlay();
        // The texture block was pushed first, so it is the part's first block.
        m_texture = reinterpret_cast<TextureHeader*>(o->GetBlockMemory(built.parts[0].firstBlock));
        m_materials.clear();
        // Blocks follow in push order, an object and then its reference block if it has one; for
        // materials {with refs, without} the objects are at first + 1 and first + 3.
        uint32_t block = built.parts[0].firstBlock + 1;
        for (const MatDesc& m : materials) {
            m_materials.push_back(reinterpret_cast<FragmentMaterial*>(o->GetBlockMemory(block)));
            block += m.refs.empty() ? 1 : 2;
        }
    }
    void Unload() {
        // Nulling the scope tells TearDown there is nothing left to unload.
        m_scope->ReleaseWant();
        m_scope->Release();
        m_scope = nullptr;
    }
    FragmentMaterial* M(size_t i) { return m_materials[i]; }
    // GetEffect is called first so the effects slots get filled; the slots hold two entries per
    // group, and the even one holds the effect the material's own effect is based on.
    f3dxEffect* Base(size_t i, uint32_t group) {
        M(i)->GetEffect(group);
        f3dxEffect** slots = M(i)->effects.Get();
        return slots ? slots[2 * group] : nullptr;
    }
    // Parameters are found on the table's effect, and their locations are then used on the
    // material effects, which share its layout.
    const f3dxParameter* Param(const char* name) { return m_stone->FindParameter(nullptr, name, false); }
    const float* FloatsOf(f3dxEffect* e, const char* name) {
        return reinterpret_cast<const float*>(e->GetWord(Param(name)->location));
    }
    // A texture parameter's word is an object-table handle, resolved here as a texture object.
    f3dTexture* TextureOf(f3dxEffect* e, const char* name) {
        return static_cast<f3dTexture*>(m_device->GetObjectTable().GetOfKind(*e->GetWord(Param(name)->location),
                                                                             kf3dObjectTexture));
    }

    std::unique_ptr<fRenderLayerBase> m_layer;
    std::unique_ptr<fFragmentPassGroup> m_groups[2];
    std::unique_ptr<fFragmentGlobalConstants> m_constants;
    f3dxEffect* m_stone = nullptr;
    fResOverlayScope* m_scope = nullptr;
    TextureHeader* m_texture = nullptr;
    std::vector<FragmentMaterial*> m_materials;
    int m_count = 0;
    std::string m_archive;
};

// The materials are none, a, a2, b and ignored, at indices 0 to 4.
TEST_F(MaterialTest, EqualMaterialsShareOneInternedEffectAndEntriesOfTheWrongKindAreIgnored) {
    const Entry tintA{"c_tint", kMaterialValueFloat4, 0, Words({0.5f, 0.25f, 0.0f, 1.0f})};
    const Entry tintB{"c_tint", kMaterialValueFloat4, 0, Words({0.5f, 0.25f, 0.0f, 0.5f})};
    MatDesc none;  // no entries at all
    MatDesc a, a2, b, ignored;
    a.values = a2.values = {tintA};
    b.values = {tintB};
    ignored.values = {
        {"c_plain", kMaterialValueFloat4, 0, Words({3, 3, 3, 3})},     // not material-settable
        {"t_diffuse", kMaterialValueWord, 0, {7}},                       // a value into a texture slot
        {"c_scale", kMaterialValueFloat4, 0, Words({3, 3, 3, 3})},     // larger than the parameter
        {"c_missing", kMaterialValueFloat, 0, Words({3})},
    };
    // A texture entry aimed at a float parameter, which must be ignored.
    ignored.textures = {{"c_scale", 0, 0xFF00FF00u, {}}};  // a texture into a float
    Load({none, a, a2, b, ignored});
    for (uint32_t g = 0; g < 2; ++g) {
        // A material with no usable entries draws with the table's effect itself rather than a
        // copy.
        EXPECT_EQ(M(0)->GetEffect(g), m_stone) << g;
        EXPECT_EQ(Base(0, g), m_stone) << g;
        EXPECT_EQ(M(4)->GetEffect(g), m_stone) << g;
        f3dxEffect* own = M(1)->GetEffect(g);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, m_stone);
        EXPECT_EQ(Base(1, g), m_stone);
        // a and a2 carry identical values, so interning hands both the same effect; b differs in
        // one word and gets another.
        EXPECT_EQ(M(2)->GetEffect(g), own) << "equal values share one effect";
        EXPECT_NE(M(3)->GetEffect(g), own);
        EXPECT_TRUE(own->IsInterned());
        const float* tint = FloatsOf(own, "c_tint");
        EXPECT_FLOAT_EQ(tint[0], 0.5f);
        EXPECT_FLOAT_EQ(tint[3], 1.0f);
        EXPECT_FLOAT_EQ(FloatsOf(M(3)->GetEffect(g), "c_tint")[3], 0.5f);
    }
    // Material values are written only into copies.
    EXPECT_FLOAT_EQ(FloatsOf(m_stone, "c_tint")[0], 1.0f) << "the table's effect is never written";
}

TEST_F(MaterialTest, TexturesComeFromReferencesOrOnePixelColourTextures) {
    MatDesc m;
    // Slot 0 imports t0 and slot 1 stays empty, so t_detail's reference to slot 1 finds nothing
    // and falls back to the missing-texture colour.
    m.refs = {0, -1};
    m.textures = {{"t_diffuse", kMaterialTextureReference, 0, {}}, {"t_detail", kMaterialTextureReference, 1, {}}};
    MatDesc c;
    c.textures = {{"t_detail", 0, 0x80FF0010u, {}}};
    Load({m, c});
    f3dxEffect* own = M(0)->GetEffect(0);
    ASSERT_NE(own, nullptr);
    // The loaded texture header carries the device handle of the texture it created.
    f3dTexture* loaded = static_cast<f3dTexture*>(m_device->GetObjectTable().Get(m_texture->texture));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(TextureOf(own, "t_diffuse"), loaded);
    EXPECT_NE(own->GetBindingStamp(), m_stone->GetBindingStamp()) << "the 0x2000 slot moves its stamp";
    f3dTexture* grey = TextureOf(own, "t_detail");
    EXPECT_EQ(grey, FragmentMaterial::GetColourTexture(FragmentMaterial::kMissingTextureColour));
    // Colour textures are cached per colour value, so asking twice yields one object.
    EXPECT_EQ(FragmentMaterial::GetColourTexture(0x80FF0010u), FragmentMaterial::GetColourTexture(0x80FF0010u));
    EXPECT_EQ(TextureOf(M(1)->GetEffect(1), "t_detail"), FragmentMaterial::GetColourTexture(0x80FF0010u));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->GetWidth(), 1u);
    int32_t pitch = 0;
    // The missing-colour texture is one pixel wide, and its single pixel is read back through a
    // lock.
    const void* bits = grey->Lock(0, 0, &pitch, true);
    ASSERT_NE(bits, nullptr);
    uint32_t pixel;
    std::memcpy(&pixel, bits, 4);
    grey->Unlock(0, 0);
    EXPECT_EQ(pixel, 0xFF141414u);
}

TEST_F(MaterialTest, EmptyEntriesTakeTheBadEffectMaterialAndAbsentNamesGiveNothing) {
    MatDesc bad, hollow, absent;
    bad.effect = "BadFx";
    hollow.effect = "Hollow";
    absent.effect = "Nowhere";
    Load({bad, hollow, absent});
    FragmentMaterial::SetSpecialMaterial(FragmentMaterial::kSpecialBadEffect, M(0));
    f3dxEffect* badFx = m_constants->GetEffect("BadFx");
    // The count is taken before any GetEffect call, so the check below counts only the slots those
    // calls fill.
    const uint32_t before = badFx->GetRefCount();
    for (uint32_t g = 0; g < 2; ++g) {
        EXPECT_EQ(M(1)->GetEffect(g), badFx);
        EXPECT_EQ(Base(1, g), badFx);
        // A name absent from the archive gets no effect at all, and no fallback either.
        EXPECT_EQ(M(2)->GetEffect(g), nullptr);
        EXPECT_EQ(Base(2, g), nullptr);
    }
    // The bad material's own two slots per group, then two for each group of the hollow one.
    EXPECT_EQ(badFx->GetRefCount(), before + 4 + 4);
    EXPECT_EQ(M(1)->GetEffect(2), nullptr) << "a group out of range";
}

// GetInt matches only entries of the integer type, and an empty name never matches.
TEST_F(MaterialTest, GetIntFindsIntegerEntriesByName) {
    MatDesc m;
    m.values = {{"c_scale", kMaterialValueFloat, 0, Words({2})}, {"c_count", kMaterialValueInt, 0, {42}}};
    Load({m});
    int32_t v = 0;
    EXPECT_TRUE(M(0)->GetInt(fName::Find("c_count"), &v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(M(0)->GetInt(fName::Find("c_scale"), &v)) << "not an integer entry";
    EXPECT_FALSE(M(0)->GetInt(fName(), &v));
    // The integer entry is also written into the material's effect word, as a raw int.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(M(0)->GetEffect(0)->GetWord(Param("c_count")->location)), 42);
}

TEST_F(MaterialTest, UnloadingReturnsEveryNameEffectAndTexture) {
    fNameTable* names = fName::GetTable();
    const uint16_t stoneName = fName::Find("Stone").Handle();
    // Name, effect, interned and live-object counts are taken before loading, so the test can show
    // that unloading returns each of them exactly.
    const uint32_t stoneRefs = names->GetRefCount(stoneName), effectRefs = m_stone->GetRefCount();
    const uint32_t interned = m_pool->GetInternedCount(), objects = m_device->GetObjectTable().GetLiveCount();
    {
        MatDesc m;
        m.refs = {0, -1};
        m.textures = {{"t_diffuse", kMaterialTextureReference, 0, {}}, {"t_detail", kMaterialTextureReference, 1, {}}};
        m.values = {{"c_tint", kMaterialValueFloat4, 0, Words({2, 2, 2, 2})},
                    {"c_matrix", kMaterialValueMatrix, 0, std::vector<uint32_t>(16, ew::FloatWord(4))},
                    {"c_brandnew", kMaterialValueInt, 0, {1}}};
        // The two identical materials share interned effects, as the group 1 check shows.
        Load({m, m});
        ASSERT_NE(M(0)->GetEffect(0), nullptr);
        EXPECT_EQ(M(0)->GetEffect(1), M(1)->GetEffect(1));
        EXPECT_FLOAT_EQ(FloatsOf(M(0)->GetEffect(0), "c_matrix")[15], 4.0f);
        EXPECT_GT(names->GetRefCount(stoneName), stoneRefs);
        // "c_brandnew" is no parameter of Stone; its name exists only because the material's entry
        // interned it, and unloading must drop it again.
        EXPECT_FALSE(fName::Find("c_brandnew").IsEmpty());
        Unload();
    }
    EXPECT_EQ(names->GetRefCount(stoneName), stoneRefs);
    EXPECT_TRUE(fName::Find("c_brandnew").IsEmpty());
    EXPECT_EQ(m_stone->GetRefCount(), effectRefs);
    EXPECT_EQ(m_pool->GetInternedCount(), interned);
    // The colour textures live until the kind is unregistered; registering again leaves TearDown
    // an unregister to balance.
    FragmentMaterial::UnregisterType();  // the colour textures go with the cache
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), objects);
    FragmentMaterial::RegisterType(m_constants.get());
}

TEST_F(MaterialTest, AMaterialWithoutADataChunkFollowsNoneOfItsFilesWords) {
    MatDesc bad, stray;
    bad.effect = "BadFx";
    // With no data chunk, the object's pointer slots keep the stray words Load wrote, and the
    // checks below show the loader clears every one.
    stray.noData = true;
    stray.textures = {{"t_diffuse", kMaterialTextureReference, 0, {}}};
    stray.values = {{"c_count", kMaterialValueInt, 0, {7}}};
    f3dxEffect* badFx = m_constants->GetEffect("BadFx");
    const uint32_t refs = badFx->GetRefCount();
    Load({bad, stray});
    FragmentMaterial::SetSpecialMaterial(FragmentMaterial::kSpecialBadEffect, M(0));
    EXPECT_EQ(M(1)->data.Get(), nullptr);
    EXPECT_EQ(M(1)->values.Get(), nullptr);
    EXPECT_EQ(M(1)->textureEntries.Get(), nullptr);
    EXPECT_EQ(M(1)->valueEntries.Get(), nullptr);
    EXPECT_EQ(M(1)->effects.Get(), nullptr);
    EXPECT_EQ(M(1)->dataSize, 0u);
    int32_t v = 0;
    // Intern is used so that the name surely exists; the false result then comes from the material
    // having no entries.
    EXPECT_FALSE(M(1)->GetInt(fName::Intern("c_count"), &v));
    // It names no effect, so it has none to draw with.
    EXPECT_EQ(M(1)->GetEffect(0), nullptr);
    // The special material is cleared before the overlay that holds M(0) is unloaded, and the
    // check after it shows BadFx's references all come back.
    FragmentMaterial::SetSpecialMaterial(FragmentMaterial::kSpecialBadEffect, nullptr);
    Unload();
    EXPECT_EQ(badFx->GetRefCount(), refs);
}

TEST_F(MaterialTest, MalformedDataBlocksAreRefused) {
    MatDesc good;
    good.refs = {0};
    good.textures = {{"t_diffuse", kMaterialTextureReference, 0, {}}};
    good.values = {{"c_tint", kMaterialValueFloat4, 0, Words({2, 2, 2, 2})}};
    const std::vector<uint8_t> base = DataBlock(good);
    uint32_t s[4];
    std::memcpy(s, base.data(), 16);
    // Each row overwrites one word of the good block, whose starts are 16, 32, 44 and 56: the
    // first row sets s1 to 56, past s2; the row at s2 + 8 points the value data at 4, so 16 bytes
    // overrun the 16-byte values section; the last row sets s2 to 40, leaving an 8-byte texture
    // section.
    struct Row {
        const char* what;
        uint32_t at, word;  // the word written into the block
        bool truncate;      // cut the block's last byte (the last name's terminator)
    } rows[] = {
        {"sections out of order", 4, s[2] + 12, false},
        {"string block past the end", 12, uint32_t(base.size()), false},
        {"values before the header ends", 0, 8, false},
        {"texture entry name outside the strings", s[1], 5000, false},
        {"value entry name outside the strings", s[2], 0xFFFFFFF0u, false},
        {"value data outside the values block", s[2] + 8, 4, false},
        {"texture index beyond the references", s[1] + 8, 1, false},
        {"unterminated name", 0, s[0], true},
        {"entry section not a multiple of 12", 8, s[2] - 4, false},
    };
    std::vector<MatDesc> all;
    for (const Row& r : rows) {
        MatDesc m = good;
        m.rawData = base;
        // The unterminated row rewrites s0 with its own value and changes the block only by
        // cutting its final byte.
        Put32(m.rawData, r.at, r.word);
        if (r.truncate) m.rawData.pop_back();
        all.push_back(m);
    }
    // A good material is loaded after the broken ones, to show that refusal stays with each bad
    // material.
    all.push_back(good);
    Load(all);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(M(i)->data.Get(), nullptr) << rows[i].what;
        EXPECT_EQ(M(i)->GetEffect(0), nullptr) << rows[i].what;
    }
    EXPECT_NE(M(std::size(rows))->GetEffect(0), nullptr);
}

}  // namespace

TEST_F(MaterialTest, TheFragmentRenderLayerDrawsAMaterialWithItsOwnEffectInEachGroup) {
    // The pipeline's layer, on the same archive, is what the kind registers with.
    FragmentMaterial::UnregisterType();
    auto layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, "effects", m_archive.c_str());
    FragmentMaterial::RegisterType(layer.get());
    ASSERT_EQ(FragmentMaterial::GetPassGroupCount(), 5);
    MatDesc tinted;
    tinted.values = {{"c_tint", kMaterialValueFloat4, 0, Words({0.5f, 0.25f, 0.0f, 1.0f})}};
    Load({tinted, tinted});

    fFragmentPassStateSet* set = layer->GetPassStateSet(M(0), nullptr, 0, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->name.CStr(), "Stone");
    auto* main = static_cast<fFragmentPassState*>(set->entries[0]);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->effect, M(0)->GetEffect(0));
    // The pass state draws with the material's interned effect, not the layer's plain "Stone".
    EXPECT_NE(main->effect, layer->GetEffect("Stone"));
    EXPECT_EQ(main->drawEffect, main->effect);
    // Group 1 looks for "StoneHPT" and the like: none, and no default.
    EXPECT_EQ(set->entries[1], nullptr);
    // The second material interned the same effect but is another material.
    fFragmentPassStateSet* other = layer->GetPassStateSet(M(1), nullptr, 0, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, set);
    // Each material gets its own state set, while the pass and the interned effect are shared.
    EXPECT_EQ(other->entries[0]->pass, main->pass);
    EXPECT_EQ(static_cast<fFragmentPassState*>(other->entries[0])->effect, main->effect);
    // Both sets are released before the overlay is unloaded.
    other->Release();
    set->Release();

    Unload();
    // The kind is unregistered before the layer it points to is destroyed, then registered again
    // with the constants so TearDown's unregister still has a registration to undo.
    FragmentMaterial::UnregisterType();
    layer.reset();
    FragmentMaterial::RegisterType(m_constants.get());
}
