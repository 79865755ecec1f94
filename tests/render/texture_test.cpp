// The "Texture" resource kind: textures built by the overlay writer load
// through the real overlay passes into the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/res/fResLoader.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "core/res/fResFieldList.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "render/res/Texture.h"
#include "support/RenderDeviceFixture.h"

using namespace render_test;

namespace {

// One texture of an overlay: its header and what its pixel data holds.
struct TexDesc {
    // The format goes in the header's first byte and width and height in 16-bit fields. Levels
    // take 4 bits, and 0 is written as 0 but still gives one level of pixel data. Kind takes the
    // other 4 bits.
    uint8_t format;
    uint32_t width, height, levels, kind;
    int32_t chunkDelta = 0;  // bytes added to (or cut from) the pixel data
    // Varies the pixel pattern so that textures of the same shape hold different bytes.
    uint32_t seed = 1;
};

struct Level {
    uint32_t rowBytes, rows;
};

// Row bytes and row count of one level, counted in format blocks. The edge is halved per level,
// divided by the block size and clamped to 1, and a row is at least 4 bytes. A 2x2 L8 level 0
// therefore gives two 2-byte rows stored as 4 bytes each.
Level Geometry(const TexDesc& t, uint32_t level) {
    const f3dFormatInfo& info = f3dGetFormatInfo(t.format);
    uint32_t across = (t.width >> level) >> info.blockShiftX, down = (t.height >> level) >> info.blockShiftY;
    if (across < 1) across = 1;
    if (down < 1) down = 1;
    uint32_t row = across * info.bytesPerBlock;
    return {row < 4 ? 4 : row, down};
}

uint32_t Faces(const TexDesc& t) { return t.kind == kTextureKindCube ? 6 : 1; }

// The bytes of one face of one level: a pattern that differs per level,
// face and texture.
std::vector<uint8_t> LevelBytes(const TexDesc& t, uint32_t level, uint32_t face) {
    const Level g = Geometry(t, level);
    std::vector<uint8_t> v(size_t(g.rowBytes) * g.rows);
    // Each byte mixes seed, level, face and index, and i >> 8 shifts the pattern every 256 bytes.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(t.seed * 61 + level * 37 + face * 11 + i * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> Pixels(const TexDesc& t) {
    std::vector<uint8_t> all;
    // Data is laid out level by level, with every face of a level together; at most 16 levels are
    // written.
    const uint32_t levels = t.levels ? t.levels : 1;
    for (uint32_t l = 0; l < levels && l < 16; ++l)
        for (uint32_t f = 0; f < Faces(t); ++f) {
            const std::vector<uint8_t> b = LevelBytes(t, l, f);
            all.insert(all.end(), b.begin(), b.end());
        }
    // A negative delta cuts that many bytes off the end; a positive one appends bytes of 0xEE.
    if (t.chunkDelta < 0) all.erase(all.end() + t.chunkDelta, all.end());
    else all.insert(all.end(), size_t(t.chunkDelta), uint8_t(0xEE));
    return all;
}

std::vector<uint8_t> Header(const TexDesc& t) {
    std::vector<uint8_t> h(16, 0);
    h[0] = t.format;
    // Levels are masked to the low nibble and kind is shifted into the high one; width and height
    // are stored low byte first.
    h[1] = uint8_t((t.levels & 0xF) | (t.kind << 4));
    h[4] = uint8_t(t.width), h[5] = uint8_t(t.width >> 8);
    h[6] = uint8_t(t.height), h[7] = uint8_t(t.height >> 8);
    return h;
}

class TextureLoad : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        ASSERT_FALSE(dir.name.empty());
        CreateDevice();
        // Texture is registered on the device created just before, and the fixture checks that the
        // type exists.
        Texture::RegisterType(m_device);
        ASSERT_NE(Texture::GetResType(), nullptr);
    }
    void TearDown() override {
        // Only a scope that a test left loaded is released here.
        if (m_scope) Unload();
        Texture::UnregisterType();
        // The record config is shared state, so a pitch change made by one test is undone for the
        // next.
        record::GetConfig().imagePitchDelta = 0;
        RenderDeviceFixture::TearDown();
    }

    // Writes the textures as t0, t1 ... of one overlay and loads it.
    void Load(const std::vector<TexDesc>& textures) {
        const ovw::OverlayDesc d = Describe(textures);
        // Each load writes a new file, o0, o1 and so on, so loads within one test never reuse a
        // name.
        const std::string file = "o" + std::to_string(m_count++);
        ovw::Built built;
        m_scope = testsupport::WriteAndWant(d, dir.Abs() + "/" + file, &built);
        ASSERT_NE(m_scope, nullptr);
        // The first blocks of the part are the texture headers, one per texture, in order.
        m_headers = testsupport::FirstBlocks<TextureHeader>(m_scope, built, textures.size());
    }
    // Texture i becomes symbol ti, with header block bi linked to it and stream chunk number i
    // holding its pixels.
    static ovw::OverlayDesc Describe(const std::vector<TexDesc>& textures) {
        ovw::OverlayDesc d;
        d.types = {{"OMBR", "Texture", "tex", 2}};
        ovw::PartDesc p;
        p.name = "main";
        ovw::GroupDesc g{false, 16, {}};
        for (size_t i = 0; i < textures.size(); ++i) {
            const std::string name = "t" + std::to_string(i);
            d.symbols.push_back({name, "tex"});
            g.blocks.push_back({"b" + std::to_string(i), Header(textures[i]), "", 0});
            p.links.push_back({name + ":tex", "b" + std::to_string(i), 0});
            p.streams.push_back({name + ":tex", 0, {{uint32_t(i), Pixels(textures[i])}}});
        }
        p.groups = {g};
        d.parts = {p};
        return d;
    }
    void Unload() {
        m_scope->ReleaseWant();
        m_scope->Release();
        m_scope = nullptr;
    }
    f3dTexture* Tex(size_t i) {
        // The header's texture field is a handle into the device's object table.
        return static_cast<f3dTexture*>(m_device->GetObjectTable().Get(m_headers[i]->texture));
    }

    // Every face and device level holds data level (level + skip), the
    // first min(pitch, row bytes) bytes of each row.
    void ExpectPixels(size_t i, const TexDesc& t, uint32_t skip, const std::vector<uint32_t>& emptyLevels = {}) {
        f3dTexture* tex = Tex(i);
        ASSERT_NE(tex, nullptr);
        // Skipped levels are taken from the top, so the device holds levels minus skip.
        ASSERT_EQ(tex->GetLevelCount(), t.levels - skip);
        for (uint32_t level = 0; level < tex->GetLevelCount(); ++level)
            for (uint32_t face = 0; face < Faces(t); ++face) {
                SCOPED_TRACE(testing::Message() << "level " << level << " face " << face);
                // Device level L holds data level L + skip.
                const Level g = Geometry(t, level + skip);
                std::vector<uint8_t> want = LevelBytes(t, level + skip, face);
                bool empty = false;
                // emptyLevels are device levels expected to read back as zeros, such as one whose
                // lock failed.
                for (uint32_t e : emptyLevels) empty = empty || e == level;
                if (empty) want.assign(want.size(), 0);
                int32_t pitch = 0;
                const uint8_t* bits = static_cast<const uint8_t*>(tex->Lock(face, level, &pitch, true));
                ASSERT_NE(bits, nullptr);
                // Only min(pitch, row bytes) bytes are compared. A narrower lock pitch holds less
                // of each row, and a wider one has padding past the data.
                const uint32_t n = uint32_t(pitch) < g.rowBytes ? uint32_t(pitch) : g.rowBytes;
                for (uint32_t r = 0; r < g.rows; ++r)
                    ASSERT_EQ(0, std::memcmp(bits + size_t(r) * pitch, &want[size_t(r) * g.rowBytes], n)) << "row " << r;
                tex->Unlock(face, level);
            }
    }

    testsupport::TempDir dir;
    fResOverlayScope* m_scope = nullptr;
    std::vector<TextureHeader*> m_headers;
    uint32_t m_count = 0;
};

const TexDesc kBig{f3dFormat_R8G8B8A8un_In8, 256, 256, 9, kTextureKind2D};
const TexDesc kDxt{f3dFormat_BC_DXT5, 8, 8, 4, kTextureKind2D, 0, 2};
const TexDesc kTiny{f3dFormat_L8un_In8, 2, 2, 1, kTextureKind2D, 0, 3};
const TexDesc kCube{f3dFormat_B8G8R8A8un_In8, 8, 8, 4, kTextureKindCube, 0, 4};

}  // namespace

TEST_F(TextureLoad, LevelsFacesAndSkip) {
    // A skip of 2 turns the 256 edge into 64 and the 9 levels into 7.
    Texture::GetResType()->SetLevelSkip(2);
    Load({kBig});
    EXPECT_EQ(Tex(0)->GetWidth(), 64);
    EXPECT_EQ(Tex(0)->GetHeight(), 64);
    ExpectPixels(0, kBig, 2);
    Unload();

    // Block-compressed data keeps its smallest created edge at 4.
    Texture::GetResType()->SetLevelSkip(3);
    Load({kDxt});
    EXPECT_EQ(Tex(0)->GetWidth(), 4);
    // With a skip of 3 the 8x8 data keeps 3 levels starting from data level 1, so only one level
    // is actually skipped.
    ExpectPixels(0, kDxt, 1);
    Unload();

    // A 2-pixel L8 row takes 4 bytes of the data; a cube six faces a level.
    Texture::GetResType()->SetLevelSkip(0);
    Load({kTiny, kCube, kBig});
    ExpectPixels(0, kTiny, 0);
    EXPECT_EQ(Tex(1)->GetKind(), kf3dTextureCube);
    ExpectPixels(1, kCube, 0);
    ExpectPixels(2, kBig, 0);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    EXPECT_EQ(Tex(2)->GetRefCount(), 1);  // the header's slot holds it
    Unload();
    // Once the overlay is gone, nothing it created is left in the object table.
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
}

TEST_F(TextureLoad, LockedPitchesWiderAndNarrower) {
    const TexDesc t{f3dFormat_R8G8B8A8un_In8, 16, 8, 4, kTextureKind2D, 0, 5};
    // A delta of 12 makes the device's lock pitch wider than a row; -8 makes it narrower.
    for (int32_t delta : {12, -8}) {
        SCOPED_TRACE(delta);
        record::GetConfig().imagePitchDelta = delta;
        Load({t, kCube});
        ExpectPixels(0, t, 0);
        ExpectPixels(1, kCube, 0);
        Unload();
    }
}

TEST_F(TextureLoad, BadHeadersLoadNothingAndKeepLaterTexturesRight) {
    TexDesc kind3 = kCube, format200 = kCube, noLevels = kCube, longer = kCube, shorter = kCube;
    kind3.kind = 3;
    format200.format = 200;
    noLevels.levels = 0;
    longer.chunkDelta = 100;   // data past the levels
    shorter.chunkDelta = -70;  // the last level's faces missing
    TexDesc noTop = kCube;
    // kCube's data is 1536 + 384 + 96 + 24 = 2040 bytes; cutting 2020 leaves 20, short of level
    // 0's 1536.
    noTop.chunkDelta = -int32_t(8 * 8 * 4 * 6 + 4 * 4 * 4 * 6 + 2 * 2 * 4 * 6 + 4);  // less than level 0
    TexDesc good = kCube;
    good.seed = 9;
    record::ClearCallLog();
    Load({kind3, good, format200, good, noLevels, good, longer, good, shorter, good, noTop, good});
    // Kind 3, format 200, zero levels and a missing level 0 make no texture, yet the good textures
    // after each one are still right.
    for (size_t i : {0u, 2u, 4u, 10u}) EXPECT_EQ(m_headers[i]->texture, 0u) << i;
    for (size_t i : {1u, 3u, 5u, 7u, 9u, 11u}) ExpectPixels(i, good, 0);
    ExpectPixels(6, longer, 0);
    // Twelve headers less the four refused leaves eight, so the longer and shorter textures are
    // still created.
    EXPECT_EQ(record::CountCalls("CreateCubeTexture"), 8u);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
}

TEST_F(TextureLoad, FailedLockLosesOneLevel) {
    const TexDesc t{f3dFormat_R8G8B8A8un_In8, 16, 16, 4, kTextureKind2D, 0, 6};
    // Levels are locked in order, so the second lock is level 1, which then reads back as zeros.
    record::GetTestSwitches().failNthLock = 2;  // level 1
    Load({t, kCube});
    ExpectPixels(0, t, 0, {1});
    ExpectPixels(1, kCube, 0);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    // The failed level leaves no extra reference on the texture.
    EXPECT_EQ(Tex(0)->GetRefCount(), 1);
}

TEST_F(TextureLoad, HookSeesEachNewNameAndGroupOnce) {
    struct Seen {
        std::vector<std::string> names;
    } seen;
    // The hook gets the data pointer given with it and sets the skip for each texture; t0 is
    // skipped by 2.
    Texture::GetResType()->SetLoadHook(
        [](void* data, uint32_t* skip, const char* name, const char* group, f3dDevice* device) {
            static_cast<Seen*>(data)->names.push_back(std::string(name) + "/" + group);
            EXPECT_NE(device, nullptr);
            *skip = std::string(name) == "t0" ? 2 : 0;
        },
        &seen);
    Load({kBig, kCube});
    // The hook is called once per texture, with its name and the group name main.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"t0/main", "t1/main"}));
    EXPECT_EQ(Tex(0)->GetWidth(), 64);
    ExpectPixels(0, kBig, 2);
    ExpectPixels(1, kCube, 0);
    Texture::GetResType()->SetLoadHook(nullptr, nullptr);
}

TEST_F(TextureLoad, FieldsAndRequirements) {
    TextureType* type = Texture::GetResType();
    // Four field names and four formatted values are expected, in the same order.
    fResFieldList names(8), values(8);
    type->DescribeFields(&names);
    const std::vector<uint8_t> h = Header(kBig);
    type->FormatFields(&values, h.data());
    const char* wantNames[] = {"Width", "Height", "Format", "Levels"};
    const char* wantValues[] = {"256", "256", "R8G8B8A8un_In8", "9"};
    ASSERT_EQ(names.GetCount(), 4u);
    ASSERT_EQ(values.GetCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(names[i].CStr(), wantNames[i]);
        EXPECT_STREQ(values[i].CStr(), wantValues[i]);
    }
    // 64 bytes of main memory; as other memory the device texture's size,
    // none before it is loaded.
    fResMemoryUsage usage{};
    EXPECT_TRUE(type->GetMemoryUsage(&usage, h.data()));
    EXPECT_EQ(usage.main, 64u);
    EXPECT_EQ(usage.other, 0u);
    Load({kBig, kCube});
    // Other memory is 4 bytes a pixel over all levels. That is 65536 + 16384 + ... + 1 pixels for
    // the big texture, and six faces of 64 + 16 + 4 + 1 pixels for the cube.
    const struct {
        const char* name;
        uint32_t bytes;
    } loaded[] = {{"256 x 256 RGBA, 9 levels", 4 * (65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1)},
                  {"8 x 8 cube BGRA, 4 levels", 6 * 4 * (64 + 16 + 4 + 1)}};
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(loaded[i].name);
        usage = {};
        EXPECT_TRUE(type->GetMemoryUsage(&usage, m_headers[i]));
        EXPECT_EQ(usage.main, 64u);
        EXPECT_EQ(usage.other, loaded[i].bytes);
        // The reported size matches what the device texture says it takes.
        EXPECT_EQ(usage.other, Tex(i)->GetMemorySize());
    }
    Unload();
    EXPECT_STREQ(type->GetName().CStr(), "Texture");
    EXPECT_STREQ(type->GetExtension().CStr(), "tex");
    EXPECT_EQ(type->GetVersion(), 2u);
}

// The loader's answers, driven directly over a file: a header that makes
// no texture steps over the whole chunk and answers false; a failed lock
// answers false; the file position always moves by the chunk's size.
TEST_F(TextureLoad, LoaderAnswersAndFilePosition) {
    const TexDesc t{f3dFormat_R8G8B8A8un_In8, 8, 8, 3, kTextureKind2D, 0, 7};
    const std::vector<uint8_t> pixels = Pixels(t);
    testsupport::WriteFileBytes(dir.Posix("pixels"), pixels.data(), pixels.size());
    TextureType* type = Texture::GetResType();
    const uint32_t size = uint32_t(pixels.size());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::vector<uint8_t> header = Header(t);
        // Run 0 makes a header of kind 3, run 1 fails the second lock, and run 2 loads normally.
        if (run == 0) header[1] = uint8_t(3 | (3 << 4));  // kind 3
        if (run == 1) record::GetTestSwitches().failNthLock = 2;
        fAsyncFile file(fString(dir.Kit("pixels").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
        ASSERT_TRUE(file.IsOk());
        // The loader is given the local header, and the texture handle is read back from that same
        // buffer below.
        fResLoader* loader = type->CreateLoaderFor(nullptr, header.data());
        ASSERT_NE(loader, nullptr);
        // TakeChunk refuses only the kind-3 header.
        EXPECT_EQ(loader->TakeChunk(size, 0), run != 0);
        // ReadChunk answers true only when the texture was made and every lock succeeded.
        EXPECT_EQ(loader->ReadChunk(&file, size, 0), run == 2);
        EXPECT_EQ(file.GetPosition(), size);
        file.Wait();
        loader->FinaliseWithoutEntries(0);
        EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
        auto* h = reinterpret_cast<TextureHeader*>(header.data());
        if (run == 0) {
            EXPECT_EQ(h->texture, 0u);
        } else {
            f3dTexture* tex = static_cast<f3dTexture*>(m_device->GetObjectTable().Get(h->texture));
            ASSERT_NE(tex, nullptr);
            EXPECT_EQ(tex->GetRefCount(), 1);
        }
        loader->ReleaseChunk(0);
        // ReleaseChunk lets the texture go and clears the handle in the header.
        EXPECT_EQ(h->texture, 0u);
        delete loader;
    }
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
}

// A load whose pixel data ends early in the file fails; the textures its
// loaders had already made go with it.
TEST_F(TextureLoad, FailedReadReleasesTheTextures) {
    ovw::Built built;
    std::string error;
    TexDesc padded = kTiny;
    padded.chunkDelta = 8192;  // bytes after the levels, which the loader steps over
    ASSERT_TRUE(ovw::BuildOverlay(Describe({kBig, padded}), built, error)) << error;
    // Cutting 4096 bytes from the end of the main file leaves the padded chunk shorter than its
    // stated size.
    built.main.resize(built.main.size() - 4096);
    ASSERT_TRUE(ovw::WriteOverlay(built, dir.Abs() + "/cut", error)) << error;
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(dir.Kit("cut").c_str(), nullptr);
    ASSERT_NE(scope, nullptr);
    scope->AddWant(-1.0f);
    // The overlay does not reach the linked state.
    EXPECT_NE(scope->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
    EXPECT_GT(record::CountCalls("CreateTexture"), 0u);  // the loaders had started
    // Textures were created, yet none remain once the load has failed.
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    scope->ReleaseWant();
    scope->Release();
}

// A header the file links off its 4-byte alignment is refused with a
// report; the overlay still loads, without the texture.
TEST_F(TextureLoad, MisalignedHeaderIsRefused) {
    ovw::OverlayDesc d = Describe({kTiny});
    // The block grows to 24 bytes so that a header linked at offset 2 still has all 16 of its
    // bytes inside it.
    d.parts[0].groups[0].blocks[0].data.resize(24);
    d.parts[0].links[0].offset = 2;
    ASSERT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/odd"));
    struct Count : fReportListener {
        int n = 0;
        void OnReport(fReportRecord& r) override {
            ++n;
            // Continue lets the load carry on past the report.
            r.result = kReportResultContinue;
        }
    } reports;
    // When there is no default channel yet, a trace report is issued first, before the listener
    // attaches to that channel.
    if (!GetDefaultReportChannel())
        ReportMessage(kReportTrace, nullptr, "texture tests", "test", 0, __FILE__, __LINE__, "MisalignedHeaderIsRefused");
    reports.Attach(GetDefaultReportChannel());
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(dir.Kit("odd").c_str(), nullptr);
    ASSERT_NE(scope, nullptr);
    scope->AddWant(-1.0f);
    // The overlay links even though its only texture was refused, so the object table is empty.
    EXPECT_EQ(scope->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
    EXPECT_EQ(reports.n, 1);
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
    reports.Detach(GetDefaultReportChannel());
    scope->ReleaseWant();
    scope->Release();
}

// A cube's faces are square: a header whose height differs from its width
// loads the faces by the width, as the device makes them.
TEST_F(TextureLoad, CubeFacesFollowTheWidth) {
    ovw::OverlayDesc d = Describe({kCube});
    // Byte 6 is the low byte of the height.
    d.parts[0].groups[0].blocks[0].data[6] = 64;  // height 64, width 8
    ovw::Built built;
    ASSERT_TRUE(testsupport::WriteDesc(d, dir.Abs() + "/tall", &built));
    m_scope = fRes::FindOrCreateOverlay(dir.Kit("tall").c_str(), nullptr);
    ASSERT_NE(m_scope, nullptr);
    m_scope->AddWant(-1.0f);
    ASSERT_EQ(m_scope->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
    // The header is the first block of the part, read from the overlay's block memory.
    m_headers = {reinterpret_cast<TextureHeader*>(m_scope->GetOverlay()->GetBlockMemory(built.parts[0].firstBlock))};
    ExpectPixels(0, kCube, 0);
}
