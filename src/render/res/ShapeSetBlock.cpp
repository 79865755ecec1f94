#include "render/res/ShapeSetBlock.h"

#include <cstring>

#include "core/mem/Ptr32.h"

namespace {

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t Read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// A running position inside one block: every array is taken through Take,
// which fails once the block's bytes are used up.
struct Cursor {
    uint8_t* base;
    uint64_t available;
    uint64_t at;

    void AlignTo(uint64_t a) { at = Align(at, a); }
    // Takes `bytes` at the position (its offset in *start); false when it
    // passes the end.
    bool Take(uint64_t bytes, uint64_t* start) {
        *start = at;
        if (at > available || bytes > available - at) return false;
        at += bytes;
        return true;
    }
    // Writes the address of the array of `bytes` into `field` (0 when
    // empty) and advances over it.
    bool TakeInto(uint8_t* field, uint64_t bytes) {
        uint64_t start;
        if (!Take(bytes, &start)) return false;
        Write32(field, bytes ? Ptr32<uint8_t>::Make(base + start).offset : 0);
        return true;
    }
};

// Shape-set header offsets.
constexpr uint32_t kGroupCount = 0, kCountD = 4, kCountE = 8, kCountF = 12, kCountM = 16, kTrailingBytes = 20;
constexpr uint32_t kGroups = 24, kItemTables = 28, kPresentG40 = 32, kArrayD = 36, kArrayE = 40, kArrayF = 44,
                   kArrayM = 48, kPresentG4 = 52, kPresentCounted = 56, kCountedCount = 60, kTrailing = 68,
                   kTotalSize = 72;
constexpr uint32_t kGroupRecord = 48, kItemTable = 32, kItemCount = 24, kItemArray = 28;
constexpr uint32_t kMeshType = 8;

// Visits every item of every group in order, laying out the items' own
// storage as step 3 does; `visit` gets the item's offset and type.
template <class Visit>
bool WalkItems(Cursor& c, uint32_t groups, uint64_t tablesAt, uint64_t start, Visit visit) {
    c.at = start;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t* table = c.base + tablesAt + uint64_t(g) * kItemTable;
        const uint32_t count = Read32(table + kItemCount);
        const uint32_t array = Read32(table + kItemArray);
        for (uint32_t i = 0; i < count; ++i) {
            c.AlignTo(16);
            uint64_t item;
            if (!c.Take(4, &item)) return false;
            const uint32_t type = Read32(c.base + item);
            c.at = item;
            if (!c.Take(ShapeSetBlock::ItemSize(type), &item)) return false;
            if (!visit(item, type, array, i)) return false;
        }
    }
    return true;
}

}  // namespace

uint32_t ShapeSetBlock::ItemSize(uint32_t type) {
    static constexpr uint32_t kSizes[9] = {48, 96, 64, 64, 0, 64, 96, 64, 192};
    return type < 9 ? kSizes[type] : 0;
}

bool ShapeSetBlock::Layout(uint8_t* block, uint32_t available, uint32_t* size) {
    // Addresses are arena offsets: a block outside resource memory has none.
    if (!block || available < kHeaderSize || Ptr32<uint8_t>::Make(block).IsNull()) return false;
    Cursor c{block, available, kHeaderSize};
    const uint64_t groups = Read32(block + kGroupCount);
    auto present = [&](uint32_t field) { return Read32(block + field) != 0; };

    // Step 1: the arrays, in file order.
    const uint64_t tablesAt = c.at + groups * kGroupRecord;
    const uint64_t countedCount = Read32(block + kCountedCount);
    struct Array {
        uint32_t field;
        uint64_t bytes;
    } const arrays[] = {
        {kGroups, groups * kGroupRecord},
        {kItemTables, groups * kItemTable},
        {kPresentG40, present(kPresentG40) ? groups * 40 : 0},
        {kArrayD, uint64_t(Read32(block + kCountD)) * 4},
        {kArrayE, uint64_t(Read32(block + kCountE)) * 24},
        {kArrayF, uint64_t(Read32(block + kCountF)) * 52},
        {kArrayM, uint64_t(Read32(block + kCountM)) * 80},
        {kPresentG4, present(kPresentG4) ? groups * 4 : 0},
        {kPresentCounted, present(kPresentCounted) ? countedCount * 4 : 0},
        {kTrailing, Read32(block + kTrailingBytes)},
    };
    for (const Array& a : arrays)
        if (!c.TakeInto(block + a.field, a.bytes)) return false;

    // Step 2: each group's item pointer array.
    c.AlignTo(4);
    for (uint64_t g = 0; g < groups; ++g) {
        uint8_t* table = block + tablesAt + g * kItemTable;
        if (!c.TakeInto(table + kItemArray, uint64_t(Read32(table + kItemCount)) * 4)) return false;
    }

    // Step 3: the items, each on a 16-byte boundary, their addresses stored
    // in their group's pointer array.
    const uint64_t itemsAt = c.at;
    auto storeItem = [&](uint64_t item, uint32_t, uint32_t array, uint32_t index) {
        uint8_t* slot = Ptr32<uint8_t>::FromOffset(array).Get() + uint64_t(index) * 4;
        Write32(slot, Ptr32<uint8_t>::Make(block + item).offset);
        return true;
    };
    if (!WalkItems(c, uint32_t(groups), tablesAt, itemsAt, storeItem)) return false;
    const uint64_t itemsEnd = c.at;

    // Step 4: the mesh blocks of the type-8 items, in group and item order.
    Cursor mesh{block, available, itemsEnd};
    auto layoutMesh = [&](uint64_t item, uint32_t type, uint32_t, uint32_t) {
        return type != kMeshType ||
               ShapeMeshBlock::Layout(block + item + ShapeMeshBlock::kDescriptorOffset, block, available, &mesh.at);
    };
    if (!WalkItems(c, uint32_t(groups), tablesAt, itemsAt, layoutMesh)) return false;

    // Step 5: the end, rounded up to 16.
    const uint64_t end = Align(mesh.at, 16);
    if (end > available) return false;
    Write32(block + kTotalSize, uint32_t(end));
    if (size) *size = uint32_t(end);
    return true;
}

bool ShapeMeshBlock::Layout(uint8_t* descriptor, uint8_t* base, uint64_t available, uint64_t* offset) {
    // Descriptor offsets.
    constexpr uint32_t kVertexCount = 0, kTriangleCount = 4, kEntryCount = 32, kHeader = 44, kVertices = 48,
                       kTriangles = 52, kTriangleBytes = 56, kEntries = 60, kTriangleValues = 64;
    // Mesh header offsets.
    constexpr uint32_t kHeaderSize = 40, kRecordCount = 28, kHeaderEntryCount = 31, kRecords = 32,
                       kHeaderEntries = 36;
    Cursor c{base, available, *offset};
    if (Read32(descriptor + kHeader) != 0) {
        c.AlignTo(16);
        uint64_t header;
        if (!c.Take(kHeaderSize, &header)) return false;
        uint8_t* h = base + header;
        Write32(descriptor + kHeader, Ptr32<uint8_t>::Make(h).offset);
        c.AlignTo(16);
        if (!c.TakeInto(h + kRecords, uint64_t(Read16(h + kRecordCount)) * 80)) return false;
        if (!c.TakeInto(h + kHeaderEntries, uint64_t(h[kHeaderEntryCount]) * 4)) return false;
    }
    const uint64_t triangles = Read32(descriptor + kTriangleCount);
    c.AlignTo(16);
    if (!c.TakeInto(descriptor + kVertices, uint64_t(Read32(descriptor + kVertexCount)) * 12)) return false;
    if (!c.TakeInto(descriptor + kTriangles, triangles * 6)) return false;
    if (!c.TakeInto(descriptor + kTriangleBytes, triangles)) return false;
    c.AlignTo(4);
    if (!c.TakeInto(descriptor + kEntries, uint64_t(Read32(descriptor + kEntryCount)) * 4)) return false;
    if (Read32(descriptor + kTriangleValues) != 0) {
        c.AlignTo(4);
        if (!c.TakeInto(descriptor + kTriangleValues, triangles * 4)) return false;
    }
    *offset = c.at;
    return true;
}
