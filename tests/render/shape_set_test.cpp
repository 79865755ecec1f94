// Shape-set blocks laid out in place: every address field and the total
// size against the landscape writer's independent layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/mem/Ptr32.h"
#include "landscape/LandscapeWriter.h"
#include "render/res/ShapeSetBlock.h"
#include "support/ArenaHeap.h"

using namespace render_test;

namespace {

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Laid {
    std::vector<uint8_t> bytes;
    std::vector<lsw::Address> addresses;
    std::vector<uint8_t> tail;
};

Laid Write(const lsw::ShapeSetDesc& d) {
    Laid l;
    lsw::AppendShapeSet(d, l.bytes, &l.addresses, &l.tail);
    return l;
}

// Lays the set out in arena memory and checks every field the writer
// recorded and the total size.
void ExpectLayout(ArenaHeap& arena, const lsw::ShapeSetDesc& d) {
    Laid l = Write(d);
    std::vector<uint8_t> all = l.bytes;
    all.insert(all.end(), l.tail.begin(), l.tail.end());
    uint8_t* block = arena.Copy(all);
    ASSERT_NE(block, nullptr);
    uint32_t size = 0;
    ASSERT_TRUE(ShapeSetBlock::Layout(block, uint32_t(all.size()), &size));
    EXPECT_EQ(size, l.bytes.size());
    EXPECT_EQ(Read32(block + 72), l.bytes.size());
    for (const lsw::Address& a : l.addresses) {
        const uint32_t want = a.target == lsw::kNull ? 0 : Ptr32<uint8_t>::Make(block + a.target).offset;
        EXPECT_EQ(Read32(block + a.field), want) << "field at " << a.field;
    }
    MemFree(block);
}

lsw::ShapeItemDesc Mesh(uint32_t vertices, uint32_t triangles, uint32_t entries, bool header, bool values) {
    lsw::ShapeItemDesc item;
    item.type = 8;
    item.mesh.vertices = vertices;
    item.mesh.triangles = triangles;
    item.mesh.entries = entries;
    item.mesh.header = header;
    item.mesh.records = header ? 3 : 0;
    item.mesh.headerEntries = header ? 5 : 0;
    item.mesh.triangleValues = values;
    return item;
}

lsw::ShapeItemDesc Item(uint32_t type) {
    lsw::ShapeItemDesc item;
    item.type = type;
    return item;
}

}  // namespace

TEST(ShapeSetBlock, EmptyBlockTakesEightyBytes) {
    ArenaHeap arena;
    lsw::ShapeSetDesc empty;
    Laid l = Write(empty);
    EXPECT_EQ(l.bytes.size(), 80u);
    ExpectLayout(arena, empty);
}

TEST(ShapeSetBlock, ItemSizesByType) {
    const uint32_t sizes[] = {48, 96, 64, 64, 0, 64, 96, 64, 192, 0, 0};
    for (uint32_t t = 0; t < 11; ++t) EXPECT_EQ(ShapeSetBlock::ItemSize(t), sizes[t]) << t;
    EXPECT_EQ(ShapeSetBlock::ItemSize(0xFFFFFFFFu), 0u);
}

// Arrays of every kind, groups with and without items, items of every type,
// meshes with and without headers and per-triangle values after all items.
TEST(ShapeSetBlock, AddressesMatchAnIndependentLayout) {
    ArenaHeap arena;
    lsw::ShapeSetDesc d;
    d.d = 3, d.e = 2, d.f = 1, d.m = 2, d.trailing = 7;
    d.g40 = d.g4 = d.counted = true;
    d.countedCount = 5;
    d.groups.resize(4);
    d.groups[0].items = {Item(0), Mesh(5, 3, 2, true, true), Item(1), Item(2)};
    // group 1 has no items
    d.groups[2].items = {Item(3), Item(5), Item(6), Mesh(1, 1, 0, false, false), Item(7)};
    d.groups[3].items = {Mesh(2, 1, 0, false, true), Item(4)};  // code 4 lies in the first mesh block
    ExpectLayout(arena, d);

    // The mesh data follows every item of every group, in group and item order.
    Laid l = Write(d);
    uint8_t* block = arena.Copy(l.bytes, 4);
    uint32_t size = 0;
    ASSERT_TRUE(ShapeSetBlock::Layout(block, uint32_t(l.bytes.size() + 4), &size));
    const uint32_t g1 = Read32(block + 28) - Ptr32<uint8_t>::Make(block).offset + 32;
    EXPECT_EQ(Read32(block + g1 + 28), 0u);  // no items: null pointer array
    auto itemAt = [&](uint32_t group, uint32_t index) {
        const uint32_t tables = Read32(block + 28);
        const uint8_t* table = Ptr32<uint8_t>::FromOffset(tables).Get() + group * 32;
        return Read32(Ptr32<uint8_t>::FromOffset(Read32(table + 28)).Get() + index * 4);
    };
    const uint32_t lastItem = itemAt(3, 1);
    const uint32_t mesh0 = Read32(Ptr32<uint8_t>::FromOffset(itemAt(0, 1)).Get() + 96 + 44);  // its header
    const uint32_t mesh1 = Read32(Ptr32<uint8_t>::FromOffset(itemAt(2, 3)).Get() + 96 + 48);  // its vertices
    const uint32_t mesh2 = Read32(Ptr32<uint8_t>::FromOffset(itemAt(3, 0)).Get() + 96 + 48);  // its vertices
    EXPECT_EQ(mesh0, itemAt(3, 0) + 192);  // right after the last sized item
    EXPECT_LT(mesh0, mesh1);
    EXPECT_LT(mesh1, mesh2);
    EXPECT_EQ(lastItem, mesh0);  // code 4 took no space
    MemFree(block);
}

// Codes above 8 take no space either; a group of such items adds nothing.
TEST(ShapeSetBlock, CodesWithoutSpace) {
    ArenaHeap arena;
    lsw::ShapeSetDesc d;
    d.groups.resize(2);
    d.groups[0].items = {Item(1)};
    d.groups[1].items = {Item(9)};
    ExpectLayout(arena, d);
    lsw::ShapeSetDesc plain;
    plain.groups.resize(2);
    plain.groups[0].items = {Item(1)};
    plain.groups[1].items = {Item(1)};
    EXPECT_EQ(Write(d).bytes.size() + 96, Write(plain).bytes.size());
}

// Every block cut short of its laid-out end is refused.
TEST(ShapeSetBlock, TooFewBytesAreRefused) {
    ArenaHeap arena;
    lsw::ShapeSetDesc d;
    d.d = 2;
    d.groups.resize(2);
    d.groups[0].items = {Mesh(4, 2, 1, true, true)};
    d.groups[1].items = {Item(2)};
    Laid l = Write(d);
    uint8_t* block = arena.Copy(l.bytes);
    const std::vector<uint8_t> original(block, block + l.bytes.size());
    for (uint32_t available = 0; available < l.bytes.size(); ++available) {
        std::memcpy(block, original.data(), original.size());
        uint32_t size = 0;
        EXPECT_FALSE(ShapeSetBlock::Layout(block, available, &size)) << available;
    }
    std::memcpy(block, original.data(), original.size());
    uint32_t size = 0;
    EXPECT_TRUE(ShapeSetBlock::Layout(block, uint32_t(l.bytes.size()), &size));
    // Counts that overflow 32-bit products are refused, not wrapped.
    std::memcpy(block, original.data(), original.size());
    const uint32_t huge = 0x40000000u;
    std::memcpy(block + 4, &huge, 4);
    EXPECT_FALSE(ShapeSetBlock::Layout(block, uint32_t(l.bytes.size()), &size));
    // Memory outside the arena has no addresses.
    alignas(16) uint8_t outside[1024];
    ASSERT_LE(l.bytes.size(), sizeof outside);
    std::memcpy(outside, l.bytes.data(), l.bytes.size());
    EXPECT_FALSE(ShapeSetBlock::Layout(outside, uint32_t(l.bytes.size()), &size));
    MemFree(block);
}
