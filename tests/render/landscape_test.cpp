// The landscape resource: writer landscapes loaded through overlays (and,
// for the streaming rows, through the loader driven directly over a file)
// into the recording device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResLoader.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeDataLoader.h"
#include "support/ArenaHeap.h"
#include "support/LandscapeSamples.h"
#include "support/RenderDeviceFixture.h"
#include "support/WrittenLandscape.h"

using namespace render_test;

namespace {

uint32_t Read32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Every recorded address field of a block points where the writer put it.
void ExpectAddresses(const uint8_t* fields, const uint8_t* block, const std::vector<lsw::Address>& addresses,
                     const char* what) {
    for (const lsw::Address& a : addresses) {
        const uint32_t want = a.target == lsw::kNull ? 0 : Ptr32<const uint8_t>::Make(block + a.target).offset;
        EXPECT_EQ(Read32(fields + a.field), want) << what << " field at " << a.field;
    }
}

class Landscape : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        CreateDevice();
        frLandscape::RegisterType(m_device);
        ASSERT_NE(frLandscape::GetResType(), nullptr);
    }
    void TearDown() override {
        if (m_scope) Unload();
        frLandscape::UnregisterType();
        record::GetTestSwitches().failNthBufferCreation = 0;
        RenderDeviceFixture::TearDown();
    }

    // Loads the landscapes l0, l1 ... of one overlay; `extra` chunks are
    // appended to the first landscape's stream.
    void Load(const std::vector<lsw::LandscapeDesc>& descs, const std::vector<ovw::ChunkDesc>& extra = {}) {
        const std::string file = "o" + std::to_string(m_count++);
        render_test::WrittenLandscapes w = render_test::WriteLandscapes(descs, dir.Abs() + "/" + file, {}, extra);
        m_built = std::move(w.built);
        m_scope = w.scope;
        ASSERT_NE(m_scope, nullptr);
        m_headers = std::move(w.headers);
    }
    void Unload() {
        m_scope->ReleaseWant();
        m_scope->Release();
        m_scope = nullptr;
    }

    // Every run-time pointer of landscape i equals the writer's position.
    void ExpectLoaded(size_t i, const lsw::LandscapeDesc& desc) {
        const frLandscapeHeader& h = *m_headers[i];
        const lsw::BuiltLandscape& b = m_built[i];
        const uint8_t* main = h.mainBlock.Get();
        ASSERT_NE(main, nullptr);
        ExpectAddresses(reinterpret_cast<const uint8_t*>(&h), main, b.headerAddresses, "header");
        ExpectAddresses(main, main, b.mainAddresses, "main block");
        for (uint32_t c = 0; c < h.chunkCount; ++c) {
            const frLandscapeChunk& k = h.chunks.Get()[c];
            SCOPED_TRACE(c);
            ASSERT_NE(k.dataBlock.Get(), nullptr);
            ExpectAddresses(k.dataBlock.Get(), k.dataBlock.Get(), b.chunkAddresses[c], "chunk");
            EXPECT_EQ(k.rawArea, desc.chunks[c].raw.empty() ? Ptr32<uint8_t>::Null() : k.dataBlock);
            ExpectBuffer(k.indexBuffer, desc.chunks[c].indices);
            ExpectBuffer(k.vertexBuffer, desc.chunks[c].vertices);
            for (uint32_t l = 0; l < k.levelCount; ++l) {
                const frLandscapeLevelDescriptor* level = &k.levels.Get()[l];
                EXPECT_EQ(h.levelTable.Get()[level->globalLevel].Get(), level);
            }
        }
        for (uint32_t s = 0; s < h.shapeBlockCount; ++s) {
            const frLandscapeShapeBlock& block = h.shapeBlocks.Get()[s];
            ASSERT_NE(block.dataBlock.Get(), nullptr);
            ExpectAddresses(block.dataBlock.Get(), block.dataBlock.Get(), b.shapeAddresses[s], "shape block");
            for (uint32_t e = 0; e < block.entryCount; ++e)
                EXPECT_EQ(h.shapeTable.Get()[block.entries.Get()[e].globalShape].Get(), &block.entries.Get()[e]);
        }
        ExpectBuffer(h.hullIndexBuffer, desc.hullIndices);
        ExpectBuffer(h.hullVertexBuffer, desc.hullVertices);
        ExpectBuffer(h.secondIndexBuffer, desc.secondIndices);
        ExpectBuffer(h.secondVertexBuffer, desc.secondVertices);
        EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    }

    testsupport::TempDir dir;
    fResOverlayScope* m_scope = nullptr;
    std::vector<frLandscapeHeader*> m_headers;
    std::vector<lsw::BuiltLandscape> m_built;
    uint32_t m_count = 0;
};

}  // namespace

TEST_F(Landscape, TypeAndRegistration) {
    frLandscapeType* type = frLandscape::GetResType();
    frLandscape::RegisterType(nullptr);  // a second call does nothing
    EXPECT_EQ(frLandscape::GetResType(), type);
    EXPECT_EQ(type->GetDevice(), m_device);
    EXPECT_STREQ(type->GetNamespace().CStr(), "OMBR");
    EXPECT_STREQ(type->GetName().CStr(), "landscape");
    EXPECT_STREQ(type->GetExtension().CStr(), "landscape");
    EXPECT_EQ(type->GetVersion(), 9u);
    fResMemoryUsage usage{};
    EXPECT_FALSE(type->GetMemoryUsage(&usage, nullptr));
}

TEST_F(Landscape, FullLandscapeLoadsEveryBlock) {
    const lsw::LandscapeDesc desc = FullLandscape();
    record::ClearCallLog();
    Load({desc, BareLandscape()});
    ExpectLoaded(0, desc);
    ExpectLoaded(1, BareLandscape());
    const frLandscapeHeader& h = *m_headers[0];
    EXPECT_STREQ(h.strings.Get() + h.materials.Get()[1], "grass");

    // One stream format a record, stride summed from its elements.
    const uint16_t strides[] = {20, 24};
    for (uint32_t f = 0; f < 2; ++f) {
        auto* format = Object<f3dVertexStreamFormat>(h.streamFormats.Get()[f]);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->GetStride(), strides[f]);
        EXPECT_EQ(format->GetElementCount(), desc.streamFormats[f].elements.size());
        EXPECT_EQ(format->GetStreamClass(), 1);
        EXPECT_EQ(format->GetRefCount(), 1);
    }
    Unload();
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
    EXPECT_EQ(m_device->GetStreamFormats().GetCount(), 0u);
}

// Without a string table the tiles start after one gap and no name is
// present; without props there is no prop tree and the chunks follow the
// props' gap.
TEST_F(Landscape, BareLayout) {
    const lsw::LandscapeDesc desc = BareLandscape();
    Load({desc});
    ExpectLoaded(0, desc);
    const frLandscapeHeader& h = *m_headers[0];
    const uint8_t* main = h.mainBlock.Get();
    EXPECT_TRUE(h.strings.IsNull());
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h.tiles.Get()), main + 4);
    EXPECT_TRUE(h.propTree.IsNull());
    EXPECT_TRUE(h.props.IsNull());
    // tiles (2 x 68), gap, tile 1's single level item (tile 0 has none but
    // keeps its gap), one more gap, empty prop level tables and props.
    const uint32_t tilesEnd = 4 + 2 * 68 + 4 + 4 + (12 + 4) + 4;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h.chunks.Get()), main + tilesEnd + 4 + 4 + 4);
    EXPECT_EQ(h.volumes.Get()[0].name, kfrLandscapeNoName);
    EXPECT_EQ(frLandscape::FindVolumeByName(&h, nullptr), 0);
    EXPECT_EQ(frLandscape::FindVolumeByName(&h, ""), -1);
    EXPECT_EQ(frLandscape::FindHullByName(&h, nullptr), 0);
}

TEST_F(Landscape, FindByName) {
    Load({FullLandscape()});
    const frLandscapeHeader* h = m_headers[0];
    const struct {
        const char* name;
        int32_t volume, hull;
    } rows[] = {{"room", 1, -1}, {"hall", 3, -1}, {nullptr, 0, 1}, {"door", -1, 0}, {"roo", -1, -1}, {"", -1, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        EXPECT_EQ(frLandscape::FindVolumeByName(h, r.name), r.volume);
        EXPECT_EQ(frLandscape::FindHullByName(h, r.name), r.hull);
    }
    EXPECT_EQ(frLandscape::FindVolumeByName(nullptr, "room"), -1);
}

// A chunk whose buffer cannot be made and a block of kind 3 are refused
// by prepare and read and skipped after; the next chunk still loads its
// bytes exactly.
TEST_F(Landscape, RefusedBlocksAreSkipped) {
    lsw::LandscapeDesc desc = BareLandscape();
    desc.chunks.push_back(desc.chunks[1]);
    desc.chunks[2].raw = Pattern(6, 1);  // its records would be misaligned
    desc.chunks[2].levels[0].chunk = 2;
    record::GetTestSwitches().failNthBufferCreation = 1;  // chunk 0's index buffer
    Load({desc}, {{lsw::BlockId(3, 0), Pattern(40, 7)}});
    const frLandscapeHeader& h = *m_headers[0];
    const frLandscapeChunk& k0 = h.chunks.Get()[0];
    EXPECT_TRUE(k0.dataBlock.IsNull());
    EXPECT_EQ(k0.indexBuffer, 0u);
    EXPECT_EQ(k0.vertexBuffer, 0u);
    EXPECT_TRUE(h.levelTable.Get()[0].IsNull());
    const frLandscapeChunk& k1 = h.chunks.Get()[1];
    ExpectBuffer(k1.indexBuffer, desc.chunks[1].indices);
    ExpectBuffer(k1.vertexBuffer, desc.chunks[1].vertices);
    EXPECT_EQ(h.levelTable.Get()[1].Get(), k1.levels.Get());
    EXPECT_TRUE(h.chunks.Get()[2].dataBlock.IsNull());
    EXPECT_EQ(h.chunks.Get()[2].indexBuffer, 0u);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
    Unload();
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
}

// The loader driven over a file: chunks and shape-set blocks load and
// unload one by one, filling and clearing exactly their table entries.
TEST_F(Landscape, StreamingFillsAndClearsTables) {
    const lsw::LandscapeDesc desc = FullLandscape();
    lsw::BuiltLandscape b;
    std::string error;
    ASSERT_TRUE(lsw::BuildLandscape(desc, b, error)) << error;
    std::vector<uint8_t> bytes = b.base;
    std::vector<std::pair<uint32_t, uint32_t>> blocks = {{lsw::BlockId(0, 0), uint32_t(b.base.size())}};
    for (size_t i = 0; i < b.chunks.size(); ++i) {
        blocks.push_back({lsw::BlockId(1, uint32_t(i)), uint32_t(b.chunks[i].size())});
        bytes.insert(bytes.end(), b.chunks[i].begin(), b.chunks[i].end());
    }
    for (size_t i = 0; i < b.shapeBlocks.size(); ++i) {
        blocks.push_back({lsw::BlockId(2, uint32_t(i)), uint32_t(b.shapeBlocks[i].size())});
        bytes.insert(bytes.end(), b.shapeBlocks[i].begin(), b.shapeBlocks[i].end());
    }
    testsupport::WriteFileBytes(dir.Posix("blocks"), bytes.data(), bytes.size());
    std::vector<uint8_t> header = b.header;
    auto* h = reinterpret_cast<frLandscapeHeader*>(header.data());
    ArenaHeap arena;
    frLandscapeType* type = frLandscape::GetResType();
    fAsyncFile file(fString(dir.Kit("blocks").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    ASSERT_TRUE(file.IsOk());
    fResLoader* loader = type->CreateLoader(h);
    uint32_t at = 0;
    for (const auto& [id, size] : blocks) {
        EXPECT_TRUE(loader->TakeChunk(size, id)) << id;
        EXPECT_TRUE(loader->ReadChunk(&file, size, id)) << id;
        at += size;
        EXPECT_EQ(file.GetPosition(), at);
        file.Wait();
        loader->FinaliseWithoutEntries(id);
    }
    auto levels = [&] {
        std::vector<bool> v;
        for (uint32_t l = 0; l < h->levelCount; ++l) v.push_back(!h->levelTable.Get()[l].IsNull());
        return v;
    };
    auto shapes = [&] {
        std::vector<bool> v;
        for (uint32_t s = 0; s < h->shapeCount; ++s) v.push_back(!h->shapeTable.Get()[s].IsNull());
        return v;
    };
    EXPECT_EQ(levels(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(shapes(), (std::vector<bool>{true, true, true}));
    // Chunk 0 holds levels 0 and 3, shape block 0 shapes 0 and 2.
    loader->ReleaseChunk(lsw::BlockId(1, 0));
    EXPECT_EQ(levels(), (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(h->chunks.Get()[0].dataBlock.IsNull());
    EXPECT_EQ(h->chunks.Get()[0].indexBuffer, 0u);
    loader->ReleaseChunk(lsw::BlockId(2, 0));
    EXPECT_EQ(shapes(), (std::vector<bool>{false, true, false}));
    // Loaded again, from the same bytes.
    ASSERT_TRUE(file.SetPosition(uint32_t(b.base.size())));
    const uint32_t id = lsw::BlockId(1, 0);
    EXPECT_TRUE(loader->TakeChunk(blocks[1].second, id));
    EXPECT_FALSE(loader->TakeChunk(blocks[1].second, id));  // prepared already
    EXPECT_TRUE(loader->ReadChunk(&file, blocks[1].second, id));
    file.Wait();
    loader->FinaliseWithoutEntries(id);
    EXPECT_EQ(levels(), (std::vector<bool>{true, true, true, true}));
    ExpectBuffer(h->chunks.Get()[0].indexBuffer, desc.chunks[0].indices);
    delete loader;

    // A new loader releases the base block and with it every block left.
    loader = type->CreateLoader(h);
    loader->ReleaseChunk(lsw::BlockId(0, 0));
    delete loader;
    EXPECT_TRUE(h->mainBlock.IsNull());
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
}

// Chunks and shape blocks wait for the base block; a block cut short or
// with sizes beyond its chunk is refused and the file still moves by the
// chunk's size.
TEST_F(Landscape, ReadsConsumeExactlyTheirChunk) {
    const lsw::LandscapeDesc desc = BareLandscape();
    lsw::BuiltLandscape b;
    std::string error;
    ASSERT_TRUE(lsw::BuildLandscape(desc, b, error)) << error;
    std::vector<uint8_t> bytes = b.base;
    bytes.insert(bytes.end(), 64, 0xAB);
    testsupport::WriteFileBytes(dir.Posix("blocks"), bytes.data(), bytes.size());
    ArenaHeap arena;
    std::vector<uint8_t> header = b.header;
    auto* h = reinterpret_cast<frLandscapeHeader*>(header.data());
    fResLoader* loader = frLandscape::GetResType()->CreateLoader(h);
    EXPECT_FALSE(loader->TakeChunk(10, lsw::BlockId(1, 0)));  // no base block yet
    fAsyncFile file(fString(dir.Kit("blocks").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    const uint32_t base = lsw::BlockId(0, 0);
    EXPECT_TRUE(loader->TakeChunk(uint32_t(b.base.size()), base));
    // A chunk one byte short of the base block's parts.
    EXPECT_FALSE(loader->ReadChunk(&file, uint32_t(b.base.size()) - 1, base));
    EXPECT_EQ(file.GetPosition(), b.base.size() - 1);
    loader->FinaliseWithoutEntries(base);
    EXPECT_TRUE(h->mainBlock.IsNull());
    // A longer chunk is read and its rest stepped over.
    ASSERT_TRUE(file.SetPosition(0));
    EXPECT_TRUE(loader->TakeChunk(uint32_t(b.base.size() + 64), base));
    EXPECT_TRUE(loader->ReadChunk(&file, uint32_t(b.base.size() + 64), base));
    EXPECT_EQ(file.GetPosition(), b.base.size() + 64);
    file.Wait();
    loader->FinaliseWithoutEntries(base);
    EXPECT_FALSE(h->mainBlock.IsNull());
    EXPECT_FALSE(loader->TakeChunk(0, lsw::BlockId(3, 0)));
    EXPECT_FALSE(loader->TakeChunk(0, lsw::BlockId(1, 7)));  // no chunk 7
    EXPECT_FALSE(loader->TakeChunk(0, base));                 // loaded already
    loader->ReleaseChunk(base);
    delete loader;
    EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), 0u);
}

// A null device registers the kind and every load fails cleanly.
TEST_F(Landscape, NullDeviceLoadsNothing) {
    frLandscape::UnregisterType();
    frLandscape::RegisterType(nullptr);
    Load({BareLandscape()});
    EXPECT_TRUE(m_headers[0]->mainBlock.IsNull());
    EXPECT_TRUE(m_headers[0]->chunks.IsNull());
}

// Instances on two threads count themselves in and out atomically.
TEST_F(Landscape, UseCountAcrossThreads) {
    Load({BareLandscape()});
    frLandscapeHeader* h = m_headers[0];
    const uint32_t start = frLandscape::GetUseCount(h);
    auto work = [h] {
        for (int i = 0; i < 20000; ++i) {
            frLandscape::AddUse(h);
            frLandscape::ReleaseUse(h);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(frLandscape::GetUseCount(h), start);
}

// The writer's text format describes the same landscape as its structures.
TEST(LandscapeText, MatchesTheDescription) {
    const char* text =
        "# the bare landscape\n"
        "name bare\n"
        "levels 2\n"
        "tile\n"
        "tile\n"
        "  level 0 0 0 0 1\n"
        "chunk\n  indices 4\n  vertices 8\n  level 0 0\n"
        "chunk\n  indices 6\n  vertices 10\n  level 1 1\n"
        "volume - 32768\n  cell\n"
        "hull - 0 0 0 0\n";
    lsw::LandscapeDesc parsed;
    std::string name, error;
    ASSERT_TRUE(lsw::ParseLandscapeText(text, parsed, name, error)) << error;
    EXPECT_EQ(name, "bare");
    lsw::BuiltLandscape a, b;
    ASSERT_TRUE(lsw::BuildLandscape(parsed, a, error)) << error;
    ASSERT_TRUE(lsw::BuildLandscape(BareLandscape(), b, error)) << error;
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.mainBlock, b.mainBlock);
    EXPECT_EQ(a.chunks.size(), 2u);
    EXPECT_FALSE(lsw::ParseLandscapeText("levels 2\nlevel 1 2\n", parsed, name, error));
    EXPECT_EQ(error, "line 2: unknown or malformed statement \"level\"");

    // Numbers that do not fit their field are refused with their line,
    // never wrapped, truncated or converted with undefined behaviour.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"chunk\n indices -1\n", "line 2: \"indices\": -1 is not a whole number from 0 to 67108864"},
        {"chunk\n indices 4.7\n", "line 2: \"indices\": 4.7 is not a whole number from 0 to 67108864"},
        {"chunk\n indices nan\n", "line 2: \"indices\": nan is not a whole number from 0 to 67108864"},
        {"chunk\n vertices 1e39\n", "line 2: \"vertices\": 1e+39 is not a whole number from 0 to 67108864"},
        {"levels 65538\n", "line 1: \"levels\": 65538 is not a whole number from 0 to 65535"},
        {"shapes inf\n", "line 1: \"shapes\": inf is not a whole number from 0 to 65535"},
        {"\nprop 0 0 1e39 0 0 0 1 0\n", "line 2: \"prop\": 1e+39 is not a finite number"},
        {"prop 0 0 0 40000 0 0 1 0\n", "line 1: \"prop\": 40000 is not a whole number from -32768 to 32767"},
        {"format POSITION 2 300\n", "line 1: \"format\": 300 is not a whole number from 0 to 255"},
        {"format POSITION x 0\n", "line 1: \"format\": nan is not a whole number from 0 to 65535"},
        // Buffers that fit one by one but not together.
        {"chunk\n raw 67108864\n indices 67108864\n vertices 67108864\nchunk\n raw 67108864\n indices 1\n",
         "line 7: \"indices\": the buffers hold more than 256 MiB in all"},
    };
    for (const auto& row : bad) {
        EXPECT_FALSE(lsw::ParseLandscapeText(row.text, parsed, name, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

// A terrain written from a description loads with its tiles, one chunk a
// level, the stride of its stream format and props standing on the hill;
// a tile's strip spans its vertices.
TEST_F(Landscape, WrittenTerrainLoads) {
    const char* text =
        "name meadow\nmaterial ground\nterrain 40 20 8 4\ntilesize 4\nbase 1\nhill 0 0 3 10\n"
        "lod 2 50\ndetail 20\npropbox 1 2 1\nplace 0 0 45\nplace 15 5\n";
    lsw::LandscapeDesc desc;
    std::string name, error;
    ASSERT_TRUE(lsw::ParseLandscapeText(text, desc, name, error)) << error;
    EXPECT_EQ(name, "meadow");
    Load({desc});
    ExpectLoaded(0, desc);
    const frLandscapeHeader& h = *m_headers[0];
    ASSERT_EQ(h.tileCount, 2u);
    ASSERT_EQ(h.chunkCount, 2u);
    EXPECT_EQ(h.levelCount, 2u);
    EXPECT_EQ(h.propCount, 2u);
    EXPECT_STREQ(h.strings.Get() + h.materials.Get()[0], "ground");
    auto* format = Object<f3dVertexStreamFormat>(h.streamFormats.Get()[0]);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->GetStride(), 24u);

    const frLandscapeTile& tile = h.tiles.Get()[0];
    EXPECT_FLOAT_EQ(tile.lower[0], -20.0f);
    EXPECT_FLOAT_EQ(tile.upper[0], 0.0f);
    EXPECT_FLOAT_EQ(tile.upper[1], 4.0f) << "the hill's top at the origin";
    ASSERT_EQ(tile.levelItemCount, 2u);
    EXPECT_FLOAT_EQ(tile.levelItems.Get()[0].distance, 20.0f);
    EXPECT_FLOAT_EQ(tile.levelItems.Get()[1].distance, 50.0f);
    // Full level: 5 x 5 vertices a tile, 4 rows of 10 indices and 3 joins of 2.
    const frLandscapeChunk& full = h.chunks.Get()[0];
    ASSERT_EQ(full.tileSubMeshCount, 2u);
    EXPECT_EQ(full.tileSubMeshes.Get()[1].firstVertex, 25u);
    EXPECT_EQ(full.tileSubMeshes.Get()[1].indexOffset, 46u * 2);
    EXPECT_EQ(full.tileSubMeshes.Get()[0].maxVertex, 24u);
    EXPECT_EQ(full.subTrees.Get()[0].nodes.Get()[0].subtreeEnd, 46u);
    EXPECT_EQ(full.propSubMeshCount, 1u);
    EXPECT_EQ(h.chunks.Get()[1].tileSubMeshes.Get()[0].maxVertex, 8u) << "every second sample";
    EXPECT_FLOAT_EQ(h.props.Get()[0].position[1], 4.0f);
    EXPECT_FLOAT_EQ(h.props.Get()[1].position[1], 1.0f);
    EXPECT_NEAR(h.props.Get()[0].rotation[1], 12539, 1);  // sin(22.5 degrees)
    const float* vertex = reinterpret_cast<const float*>(desc.chunks[0].vertices.data());
    EXPECT_FLOAT_EQ(vertex[0], -10.0f) << "from the tile's centre";
    const uint8_t* normal = desc.chunks[0].vertices.data() + 12;
    EXPECT_EQ(normal[1], 254u) << "a flat corner's normal, straight up";
}

TEST(LandscapeTerrainText, MalformedTerrainsAreRefusedWithTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"terrain 4 4 2 2\npicture 1\nrow 0 0 0\nrow 0 0\n", "line 4: the row has 2 heights, not 3"},
        {"terrain 4 4 2 2\npicture 1\nrow 0 0 0\nrow 0 0 0\nend\n", "line 5: the picture has 2 rows, not 3"},
        {"terrain 4 4 2 1\npicture 1\nrow 0 0 0\nrow 0 0 0\nrow 1 1 1\n", "line 5: the picture has more than 2 rows"},
        {"terrain 4 4 2 2\npicture 1\nrow 0 0 0\nhill 0 0 1 1\n", "line 4: the picture is not ended"},
        {"hill 0 0 1 1\n", "line 1: \"hill\" before the terrain"},
        {"terrain 4 4 2 2\nhill 0 0 1 -1\n", "line 2: \"hill\": -1 is not positive"},
        {"terrain 4 -4 2 2\n", "line 1: \"terrain\": -4 is not positive"},
        {"terrain 4 4 0 2\n", "line 1: \"terrain\": 0 is not a whole number from 1 to 4096"},
        {"terrain 4 4 6 6\ntilesize 4\n", "line 2: the terrain's quads are not a whole number of tiles"},
        {"terrain 4 4 8 8\ntilesize 4\nlod 3 10\n", "line 3: a level's step does not divide the tile size"},
        {"terrain 4 4 2 2\nchunk\n", "line 2: a terrain is not mixed with tile, chunk, prop, format or level records"},
        // The terrain's own checks name their statement's line, not the last.
        {"terrain 4 4 6 6\ntilesize 4\nbase 1\n", "line 2: the terrain's quads are not a whole number of tiles"},
        {"terrain 4 4 8 8\ntilesize 4\ndetail 1\nlod 2 10\nlod 4 5\nbase 0\n",
         "line 5: the levels' distances do not increase"},
        {"terrain 4 4 8 8\ntilesize 4\nlod 3 10\nbase 0\n", "line 3: a level's step does not divide the tile size"},
    };
    for (const auto& row : rows) {
        lsw::LandscapeDesc desc;
        std::string name, error;
        EXPECT_FALSE(lsw::ParseLandscapeText(row.text, desc, name, error)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

// Grey-map height pictures: text (P2) and 16-bit binary (P5) maps give the
// same ground as the picture written inline, their values over the largest
// times the scale; a map of the wrong size, a malformed or unreadable one,
// and a name outside the description's folder are refused with the line.
TEST(LandscapeTerrainText, GreyMapPicturesGiveHeightsAndAreRefusedWithTheirLine) {
    std::string wide16 = "P5 3 3 65535\n";
    for (uint32_t v : {0u, 0u, 0u, 0u, 65535u, 0u, 0u, 0u, 32768u}) {
        wide16 += char(v >> 8);
        wide16 += char(v & 0xFF);
    }
    const std::map<std::string, std::string> files = {
        {"hill.pgm", "P2\n# a hill\n3 3\n4\n0 0 0\n0 4 0\n0 0 2\n"},
        {"hill16.pgm", wide16},
        {"small.pgm", "P2 2 2 1 0 0 0 0\n"},
        {"cut.pgm", "P2\n3 3\n4\n0 0\n"},
        {"high.pgm", "P2 3 3 4 0 0 0 0 5 0 0 0 0\n"},
        {"photo.pgm", "P6 3 3 255\n"},
    };
    const lsw::FileReader read = [&](const std::string& name, std::string& bytes, std::string& error) {
        const auto it = files.find(name);
        if (it == files.end()) {
            error = "cannot read " + name;
            return false;
        }
        bytes = it->second;
        return true;
    };
    auto vertices = [&](const std::string& text) {
        lsw::LandscapeDesc desc;
        std::string name, error;
        EXPECT_TRUE(lsw::ParseLandscapeText(text, desc, name, error, read)) << error;
        return desc.chunks.empty() ? std::vector<uint8_t>{} : desc.chunks[0].vertices;
    };
    const std::vector<uint8_t> inline8 =
        vertices("terrain 4 4 2 2\ntilesize 2\npicture 2\nrow 0 0 0\nrow 0 1 0\nrow 0 0 0.5\nend\n");
    ASSERT_FALSE(inline8.empty());
    EXPECT_EQ(vertices("terrain 4 4 2 2\ntilesize 2\npgm hill.pgm 2\n"), inline8);
    const std::vector<uint8_t> inline16 =
        vertices("terrain 4 4 2 2\ntilesize 2\npicture 1\nrow 0 0 0\nrow 0 8 0\nrow 0 0 4.0000610361\nend\n");
    EXPECT_EQ(vertices("terrain 4 4 2 2\ntilesize 2\npgm hill16.pgm 8\n"), inline16);

    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"terrain 4 4 2 2\ntilesize 2\nbase 0\npgm small.pgm 1\n", "line 4: the picture small.pgm is 2 x 2, not 3 x 3"},
        {"terrain 4 4 2 2\ntilesize 2\npgm none.pgm 1\n", "line 3: \"pgm\": cannot read none.pgm"},
        {"terrain 4 4 2 2\ntilesize 2\npgm cut.pgm 1\n",
         "line 3: cut.pgm: the grey map is cut short or holds a value that is not a number"},
        {"terrain 4 4 2 2\ntilesize 2\npgm high.pgm 1\n", "line 3: high.pgm: a grey map value is above its largest"},
        {"terrain 4 4 2 2\ntilesize 2\npgm photo.pgm 1\n", "line 3: photo.pgm: not a grey map (P2 or P5)"},
        {"terrain 4 4 2 2\ntilesize 2\npgm hill.pgm 1\npgm hill.pgm 1\n", "line 4: a second picture"},
        {"pgm hill.pgm 1\n", "line 1: \"pgm\" before the terrain"},
    };
    for (const auto& row : rows) {
        lsw::LandscapeDesc desc;
        std::string name, error;
        EXPECT_FALSE(lsw::ParseLandscapeText(row.text, desc, name, error, read)) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
    // Without a reader (the fuzzers, the sample's writer) no file is read.
    lsw::LandscapeDesc desc;
    std::string name, error;
    EXPECT_FALSE(lsw::ParseLandscapeText("terrain 4 4 2 2\ntilesize 2\npgm hill.pgm 1\n", desc, name, error));
    EXPECT_EQ(error, "line 3: \"pgm\": no folder to read hill.pgm from");
    // The folder reader reads plain names under its folder only.
    testsupport::TempDir dir;
    std::ofstream(dir.Abs() + "/hill.pgm") << files.at("hill.pgm");
    const lsw::FileReader folder = lsw::FolderReader(dir.Abs());
    EXPECT_TRUE(lsw::ParseLandscapeText("terrain 4 4 2 2\ntilesize 2\npgm hill.pgm 2\n", desc, name, error, folder)) << error;
    for (const char* outside : {"../hill.pgm", "/etc/hostname", "a/../../hill.pgm"}) {
        EXPECT_FALSE(lsw::ParseLandscapeText(std::string("terrain 4 4 2 2\ntilesize 2\npgm ") + outside + " 1\n", desc, name,
                                             error, folder));
        EXPECT_EQ(error, std::string("line 3: \"pgm\": ") + outside +
                             " is not a plain name under the description's folder");
    }
}

// A main block past 65,535 bytes is refused naming the line of the
// statement that takes it past: the description up to the line before
// builds, up to that line it does not.
TEST(LandscapeText, MainBlockTooLargeNamesTheStatementThatPassesIt) {
    const struct {
        const char* head;
        const char* repeated;  // one or more whole lines
        const char* tail;      // after the repeats
    } rows[] = {
        {"name meadow\nterrain 8 8 4 4\ntilesize 2\ndetail 20\nlod 2 50\n", "place 1 2 30\n", ""},
        {"material ground\nproptable\n level 0 1 10\n", "prop 0 0 0 0 0 0 1 0\n", "proptree\n node 0 1 1 0 0\n"},
        {"levels 1\n", "chunk\n indices 4\n", ""},
        {"tile\n", " level 0 1 0 1 5\n", "chunk\n"},
        {"prop 0 0 0 0 0 0 1 0\nproptree\n", " node 0 0 0 0 0\n", " child 0\n"},
        {"", "hull - 0 0 0 40\n", ""},
    };
    // The error names a line; the text up to the line before builds, up to
    // that line it does not.
    auto expectLineThatPasses = [](const std::string& text) {
        lsw::LandscapeDesc desc;
        lsw::BuiltLandscape built;
        std::string name, error;
        ASSERT_TRUE(lsw::ParseLandscapeText(text, desc, name, error)) << error;
        ASSERT_FALSE(lsw::BuildLandscape(desc, built, error));
        uint32_t line = 0;
        ASSERT_EQ(std::sscanf(error.c_str(), "line %u: ", &line), 1) << error;
        EXPECT_EQ(error, "line " + std::to_string(line) + ": too large for its 16-bit field: main block");
        // The first `lines` lines of the text.
        auto upTo = [&](uint32_t lines) {
            size_t at = 0;
            for (uint32_t i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
            return text.substr(0, at);
        };
        ASSERT_TRUE(lsw::ParseLandscapeText(upTo(line - 1), desc, name, error)) << error;
        EXPECT_TRUE(lsw::BuildLandscape(desc, built, error)) << error;
        EXPECT_LE(built.mainBlock.size(), 0xFFFFu);
        ASSERT_TRUE(lsw::ParseLandscapeText(upTo(line), desc, name, error)) << error;
        EXPECT_FALSE(lsw::BuildLandscape(desc, built, error));
        EXPECT_EQ(error, "line " + std::to_string(line) + ": too large for its 16-bit field: main block");
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.head) + row.repeated);
        std::string text = row.head;
        for (int i = 0; i < 8000; ++i) text += row.repeated;
        text += row.tail;
        expectLineThatPasses(text);
    }
    // Names in the string table: one too long, or many long ones.
    {
        SCOPED_TRACE("one 70,000-character material name");
        expectLineThatPasses("name meadow\nmaterial " + std::string(70000, 'm') + "\n");
    }
    {
        // 39 characters and the terminating zero: the table needs no padding
        // however many of them a text up to a line holds.
        SCOPED_TRACE("2,000 material names of 39 characters");
        std::string text = "name meadow\n";
        for (int i = 0; i < 2000; ++i) {
            const std::string number = std::to_string(i);
            text += "material " + std::string(39 - number.size(), 'm') + number + "\n";
        }
        expectLineThatPasses(text);
    }
    // The writer's other sizes keep the plain message.
    lsw::LandscapeDesc desc;
    lsw::BuiltLandscape built;
    std::string name, error;
    ASSERT_TRUE(lsw::ParseLandscapeText("hullindices 70000\n", desc, name, error)) << error;
    EXPECT_FALSE(lsw::BuildLandscape(desc, built, error));
    EXPECT_EQ(error, "landscape: too large for its 16-bit field: hull indices");
}
