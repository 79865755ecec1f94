#include "render/res/ShapeSetBlock.h"

#include <cstring>

#include "core/mem/Ptr32.h"
#include "core/mem/fUnaligned.h"

namespace {

void ShapeWrite32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t ShapeAlign(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// A running position inside one block: every array is taken through Take,
// which fails once the block's bytes are used up.
struct ShapeCursor {
    uint8_t* base;
    uint64_t available;
    uint64_t at;

    void AlignTo(uint64_t a) { at = ShapeAlign(at, a); }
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
        ShapeWrite32(field, bytes ? Ptr32<uint8_t>::Make(base + start).offset : 0);
        return true;
    }
};

// Shape-set header offsets.
constexpr uint32_t kShapeGroupCount = 0, kShapeCountD = 4, kShapeCountE = 8, kShapeCountF = 12, kShapeCountM = 16, kShapeTrailingBytes = 20;
constexpr uint32_t kShapeGroups = 24, kShapeItemTables = 28, kShapePresentG40 = 32, kShapeArrayD = 36, kShapeArrayE = 40, kShapeArrayF = 44,
                   kShapeArrayM = 48, kShapePresentG4 = 52, kShapePresentCounted = 56, kShapeCountedCount = 60, kShapeTrailing = 68,
                   kShapeTotalSize = 72;
constexpr uint32_t kShapeGroupRecord = 48, kShapeItemTable = 32, kShapeItemCount = 24, kShapeItemArray = 28;
constexpr uint32_t kShapeMeshType = 8;

// Visits every item of every group in order, laying out the items' own
// storage as step 3 does; `visit` gets the item's offset and type.
template <class Visit>
bool WalkShapeItems(ShapeCursor& c, uint32_t groups, uint64_t tablesAt, uint64_t start, Visit visit) {
    c.at = start;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint8_t* table = c.base + tablesAt + uint64_t(g) * kShapeItemTable;
        const uint32_t count = LoadU32(table + kShapeItemCount);
        const uint32_t array = LoadU32(table + kShapeItemArray);
        for (uint32_t i = 0; i < count; ++i) {
            c.AlignTo(16);
            uint64_t item;
            if (!c.Take(4, &item)) return false;
            const uint32_t type = LoadU32(c.base + item);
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
    ShapeCursor c{block, available, kHeaderSize};
    const uint64_t groups = LoadU32(block + kShapeGroupCount);
    auto present = [&](uint32_t field) { return LoadU32(block + field) != 0; };

    // Step 1: the arrays, in file order.
    const uint64_t tablesAt = c.at + groups * kShapeGroupRecord;
    const uint64_t countedCount = LoadU32(block + kShapeCountedCount);
    struct Array {
        uint32_t field;
        uint64_t bytes;
    } const arrays[] = {
        {kShapeGroups, groups * kShapeGroupRecord},
        {kShapeItemTables, groups * kShapeItemTable},
        {kShapePresentG40, present(kShapePresentG40) ? groups * 40 : 0},
        {kShapeArrayD, uint64_t(LoadU32(block + kShapeCountD)) * 4},
        {kShapeArrayE, uint64_t(LoadU32(block + kShapeCountE)) * 24},
        {kShapeArrayF, uint64_t(LoadU32(block + kShapeCountF)) * 52},
        {kShapeArrayM, uint64_t(LoadU32(block + kShapeCountM)) * 80},
        {kShapePresentG4, present(kShapePresentG4) ? groups * 4 : 0},
        {kShapePresentCounted, present(kShapePresentCounted) ? countedCount * 4 : 0},
        {kShapeTrailing, LoadU32(block + kShapeTrailingBytes)},
    };
    for (const Array& a : arrays)
        if (!c.TakeInto(block + a.field, a.bytes)) return false;

    // Step 2: each group's item pointer array.
    c.AlignTo(4);
    for (uint64_t g = 0; g < groups; ++g) {
        uint8_t* table = block + tablesAt + g * kShapeItemTable;
        if (!c.TakeInto(table + kShapeItemArray, uint64_t(LoadU32(table + kShapeItemCount)) * 4)) return false;
    }

    // Step 3: the items, each on a 16-byte boundary, their addresses stored
    // in their group's pointer array.
    const uint64_t itemsAt = c.at;
    auto storeItem = [&](uint64_t item, uint32_t, uint32_t array, uint32_t index) {
        uint8_t* slot = Ptr32<uint8_t>::FromOffset(array).Get() + uint64_t(index) * 4;
        ShapeWrite32(slot, Ptr32<uint8_t>::Make(block + item).offset);
        return true;
    };
    if (!WalkShapeItems(c, uint32_t(groups), tablesAt, itemsAt, storeItem)) return false;
    const uint64_t itemsEnd = c.at;

    // Step 4: the mesh blocks of the type-8 items, in group and item order.
    ShapeCursor mesh{block, available, itemsEnd};
    auto layoutMesh = [&](uint64_t item, uint32_t type, uint32_t, uint32_t) {
        return type != kShapeMeshType ||
               ShapeMeshBlock::Layout(block + item + ShapeMeshBlock::kDescriptorOffset, block, available, &mesh.at);
    };
    if (!WalkShapeItems(c, uint32_t(groups), tablesAt, itemsAt, layoutMesh)) return false;

    // Step 5: the end, rounded up to 16.
    const uint64_t end = ShapeAlign(mesh.at, 16);
    if (end > available) return false;
    ShapeWrite32(block + kShapeTotalSize, uint32_t(end));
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
    ShapeCursor c{base, available, *offset};
    if (LoadU32(descriptor + kHeader) != 0) {
        c.AlignTo(16);
        uint64_t header;
        if (!c.Take(kHeaderSize, &header)) return false;
        uint8_t* h = base + header;
        ShapeWrite32(descriptor + kHeader, Ptr32<uint8_t>::Make(h).offset);
        c.AlignTo(16);
        if (!c.TakeInto(h + kRecords, uint64_t(LoadU16(h + kRecordCount)) * 80)) return false;
        if (!c.TakeInto(h + kHeaderEntries, uint64_t(h[kHeaderEntryCount]) * 4)) return false;
    }
    const uint64_t triangles = LoadU32(descriptor + kTriangleCount);
    c.AlignTo(16);
    if (!c.TakeInto(descriptor + kVertices, uint64_t(LoadU32(descriptor + kVertexCount)) * 12)) return false;
    if (!c.TakeInto(descriptor + kTriangles, triangles * 6)) return false;
    if (!c.TakeInto(descriptor + kTriangleBytes, triangles)) return false;
    c.AlignTo(4);
    if (!c.TakeInto(descriptor + kEntries, uint64_t(LoadU32(descriptor + kEntryCount)) * 4)) return false;
    if (LoadU32(descriptor + kTriangleValues) != 0) {
        c.AlignTo(4);
        if (!c.TakeInto(descriptor + kTriangleValues, triangles * 4)) return false;
    }
    *offset = c.at;
    return true;
}
