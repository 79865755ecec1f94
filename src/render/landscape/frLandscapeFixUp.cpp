// The landscape fix-ups: each block is walked in file order with a bounded
// cursor, its pointer fields are set, and every reference that drawing and
// the volume tests follow later is checked here, once.
#include <cstring>
#include <vector>

#include "core/debug/fReport.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeCursor.h"
#include "render/res/ShapeSetBlock.h"

namespace {

// Reports the refusal as an error that carries the calling function's name, and always answers
// false, so each check can return this call's result directly.
bool RefuseBlock(const char* what, const char* function) {
    ReportMessage(kReportError, nullptr, TempFormat("Landscape block refused: %s", what), "frLandscape", 0, __FILE__,
                  __LINE__, function);
    return false;
}

// A name field: no name, or an offset inside the string table (whose last
// byte, checked once, ends every name).
bool LandscapeNameIsValid(const frLandscapeHeader& h, uint32_t name) {
    // The no-name marker is accepted before the range test. Any other value must be a byte offset
    // below stringTableSize. With an empty table that rules out every real name, because no offset
    // is below 0.
    return name == kfrLandscapeNoName || name < h.stringTableSize;
}

// A bounding-box tree: nodes in depth-first pre-order (every child index
// above its parent's and below the node count), child ranges inside the
// child entries and item ranges ordered and below `items`.
bool LandscapeTreeIsValid(const frLandscapeTree& tree, uint32_t items) {
    const frLandscapeTreeNode* nodes = tree.nodes.Get();
    const uint32_t* children = tree.children.Get();
    for (uint32_t n = 0; n < tree.nodeCount; ++n) {
        const frLandscapeTreeNode& node = nodes[n];
        // The item bounds must not decrease and must end at or below `items`. For example,
        // firstItem 4, ownEnd 6 and subtreeEnd 10 pass with 12 items, but subtreeEnd 13 is
        // refused.
        if (node.firstItem > node.ownEnd || node.ownEnd > node.subtreeEnd || node.subtreeEnd > items) return false;
        if (node.childFirst > node.childEnd || node.childEnd > tree.childCount) return false;
        // Each child index must be above its parent's. A walk down from any node then strictly
        // increases the index, so it ends within nodeCount steps.
        for (uint32_t c = node.childFirst; c < node.childEnd; ++c)
            if (children[c] <= n || children[c] >= tree.nodeCount) return false;
    }
    return true;
}

// Takes a tree's nodes, a gap and its child entries.
bool TakeLandscapeTree(frLandscapeCursor& c, frLandscapeTree& tree) {
    // Both counts come from the tree record already in the block. The nodes come first, then the
    // child entries, with a gap between them.
    return c.Take(tree.nodeCount, &tree.nodes) && c.Gap() && c.Take(tree.childCount, &tree.children);
}

// A volume's references (root and both sides of every node) stay inside the
// volume and name each node and cell at most once.
bool LandscapeVolumeIsValid(const frLandscapeVolume& v) {
    // There is one flag per node, followed by one per cell. A cell reference with index i marks
    // slot nodeCount + i, so with 3 nodes and 2 cells, cell 1 is slot 4.
    std::vector<uint8_t> named(size_t(v.nodeCount) + v.cellCount, 0);
    auto follow = [&](uint16_t ref) {
        if (ref == kfrLandscapeNoReference) return true;
        const bool cell = (ref & kfrLandscapeCellBit) != 0;
        const uint32_t index = ref & ~uint32_t(kfrLandscapeCellBit);
        if (index >= (cell ? v.cellCount : v.nodeCount)) return false;
        uint8_t& seen = named[cell ? v.nodeCount + index : index];
        // A second reference to the same node or cell refuses the volume. A walk from the root
        // therefore visits each node and cell at most once.
        if (seen) return false;
        seen = 1;
        return true;
    };
    // The root counts as a reference, so no node side may point at the root's target as well.
    if (!follow(v.root)) return false;
    const frLandscapeVolumeNode* nodes = v.nodes.Get();
    for (uint32_t n = 0; n < v.nodeCount; ++n)
        if (!follow(nodes[n].positive) || !follow(nodes[n].negative)) return false;
    return true;
}

template <class T>
T* ZeroLandscapeTable(Ptr32<T> p, uint32_t count) {
    // Nothing is written for an empty table, whatever its pointer holds.
    if (count) std::memset(p.Get(), 0, size_t(count) * sizeof(T));
    return p.Get();
}

}  // namespace

// Walks the main block in the fixed order of the numbered steps below. Each Take points a field at
// the cursor and moves past its records, each section is closed by a Gap, and the first failed
// step refuses the whole block.
bool frLandscape::FixUpMainBlock(frLandscapeHeader* header, uint8_t* block, uint32_t size) {
    static const char* const kFn = "frLandscape::FixUpMainBlock";
    if (!header || !block) return RefuseBlock("no main block", kFn);
    frLandscapeHeader& h = *header;
    frLandscapeCursor c(block, size);
    h.mainBlock = Ptr32<uint8_t>::Make(block);
    // Every later Take stores a Ptr32 into this block. A block that cannot be expressed as one is
    // refused before anything is taken.
    if (h.mainBlock.IsNull()) return RefuseBlock("main block outside resource memory", kFn);

    // 1. The string table, its last byte ending every name.
    h.strings = Ptr32<const char>::Null();
    if (h.stringTableSize) {
        h.strings = Ptr32<const char>::Make(reinterpret_cast<const char*>(block));
        // Skip proves the table lies inside the block before the terminator test reads its last
        // byte. Reversing the two would read past a short block.
        if (!c.Skip(h.stringTableSize) || !c.AlignTo(4)) return RefuseBlock("string table", kFn);
        if (block[h.stringTableSize - 1] != 0) return RefuseBlock("string table not terminated", kFn);
    }
    if (!c.Gap()) return RefuseBlock("string table", kFn);

    // 2-3. Tiles and their level items.
    if (!c.Take(h.tileCount, &h.tiles) || !c.Gap()) return RefuseBlock("tiles", kFn);
    for (uint32_t t = 0; t < h.tileCount; ++t) {
        frLandscapeTile& tile = h.tiles.Get()[t];
        if (!c.Take(tile.levelItemCount, &tile.levelItems) || !c.Gap()) return RefuseBlock("tile level items", kFn);
        // A tile holds at most one item per global level. For example, 5 level items against a
        // level count of 4 are refused.
        if (tile.levelItemCount > h.levelCount) return RefuseBlock("tile level beyond the level table", kFn);
        for (uint32_t i = 0; i < tile.levelItemCount; ++i) {
            const frLandscapeTileLevelItem& item = tile.levelItems.Get()[i];
            // A range may be empty, with first equal to end, but never reversed. Its upper bounds
            // are not compared with any table here.
            if (item.first > item.end || item.subTreeFirst > item.subTreeEnd) return RefuseBlock("tile level range", kFn);
        }
    }
    if (!c.Gap()) return RefuseBlock("tiles", kFn);

    // 4-5. Prop level tables and their items.
    if (!c.Take(h.propLevelTableCount, &h.propLevelTables) || !c.Gap()) return RefuseBlock("prop level tables", kFn);
    for (uint32_t t = 0; t < h.propLevelTableCount; ++t) {
        frLandscapePropLevelTable& table = h.propLevelTables.Get()[t];
        if (!c.Take(table.itemCount, &table.items) || !c.Gap()) return RefuseBlock("prop level items", kFn);
        if (table.itemCount > h.levelCount) return RefuseBlock("prop level beyond the level table", kFn);
        for (uint32_t i = 0; i < table.itemCount; ++i)
            if (table.items.Get()[i].first > table.items.Get()[i].end) return RefuseBlock("prop level range", kFn);
    }
    if (!c.Gap()) return RefuseBlock("prop level tables", kFn);

    // 6-7. Props and, when there are any, the prop tree.
    if (!c.Take(h.propCount, &h.props) || !c.Gap()) return RefuseBlock("props", kFn);
    for (uint32_t p = 0; p < h.propCount; ++p)
        if (h.props.Get()[p].levelTable >= h.propLevelTableCount) return RefuseBlock("prop level table index", kFn);
    h.propTree = Ptr32<frLandscapePropTree>::Null();
    // With no props, the block has no prop tree record, and propTree stays null.
    if (h.propCount) {
        if (!c.Take(1, &h.propTree)) return RefuseBlock("prop tree", kFn);
        frLandscapePropTree& tree = *h.propTree;
        // The tree record is followed by 8 bytes that the cursor steps over without reading.
        if (!TakeLandscapeTree(c, tree) || !c.Skip(8)) return RefuseBlock("prop tree", kFn);
        // Prop tree items are prop indices, so their ranges are bounded by propCount.
        if (!LandscapeTreeIsValid(tree, h.propCount)) return RefuseBlock("prop tree nodes", kFn);
    }

    // 8-9. Chunk and shape-set block records; their blocks arrive later.
    if (!c.Take(h.chunkCount, &h.chunks) || !c.Gap()) return RefuseBlock("chunks", kFn);
    for (uint32_t i = 0; i < h.chunkCount; ++i) {
        frLandscapeChunk& chunk = h.chunks.Get()[i];
        // Whatever the file holds in these fields is replaced. Each chunk then reads as not loaded
        // until its own block arrives and FixUpChunk runs.
        chunk.dataBlock = chunk.rawArea = Ptr32<uint8_t>::Null();
        chunk.indexBuffer = chunk.vertexBuffer = 0;
        chunk.levels = Ptr32<frLandscapeLevelDescriptor>::Null();
        chunk.tileSubMeshes = Ptr32<frLandscapeTileSubMesh>::Null();
        chunk.propSubMeshes = Ptr32<frLandscapePropSubMesh>::Null();
        chunk.subTrees = Ptr32<frLandscapeSubTree>::Null();
    }
    if (!c.Take(h.shapeBlockCount, &h.shapeBlocks) || !c.Gap()) return RefuseBlock("shape-set blocks", kFn);
    for (uint32_t i = 0; i < h.shapeBlockCount; ++i) {
        h.shapeBlocks.Get()[i].dataBlock = Ptr32<uint8_t>::Null();
        h.shapeBlocks.Get()[i].entries = Ptr32<frLandscapeShapeEntry>::Null();
    }

    // 10-13. The run-time tables (empty until blocks load) and materials.
    if (!c.Take(h.levelCount, &h.levelTable) || !c.Gap()) return RefuseBlock("level table", kFn);
    // The level, shape and stream-format tables hold only run-time state. They are zeroed rather
    // than taken from the file.
    ZeroLandscapeTable(h.levelTable, h.levelCount);
    if (!c.Take(h.shapeCount, &h.shapeTable) || !c.Gap()) return RefuseBlock("shape table", kFn);
    ZeroLandscapeTable(h.shapeTable, h.shapeCount);
    if (!c.Take(h.materialCount, &h.materials) || !c.Gap()) return RefuseBlock("material table", kFn);
    for (uint32_t m = 0; m < h.materialCount; ++m)
        if (h.materials.Get()[m] >= h.stringTableSize) return RefuseBlock("material name", kFn);
    if (!c.Take(h.streamFormatCount, &h.streamFormats) || !c.Gap()) return RefuseBlock("stream format table", kFn);
    ZeroLandscapeTable(h.streamFormats, h.streamFormatCount);

    // 14-15. Volumes with their trees, cells and cell planes.
    if (!c.Take(h.volumeCount, &h.volumes) || !c.Gap()) return RefuseBlock("volumes", kFn);
    for (uint32_t v = 0; v < h.volumeCount; ++v) {
        frLandscapeVolume& volume = h.volumes.Get()[v];
        if (!LandscapeNameIsValid(h, volume.name)) return RefuseBlock("volume name", kFn);
        if (!c.Take(volume.nodeCount, &volume.nodes) || !c.Gap() || !c.Take(volume.cellCount, &volume.cells) ||
            !c.Gap())
            return RefuseBlock("volume nodes and cells", kFn);
        for (uint32_t i = 0; i < volume.cellCount; ++i) {
            frLandscapeCell& cell = volume.cells.Get()[i];
            // Cell planes are 16-byte records, laid back to back for every cell. One Gap follows
            // the last cell, not each cell.
            if (!c.TakeSized(cell.planeCount, 16, &cell.planes)) return RefuseBlock("cell planes", kFn);
        }
        if (!c.Gap()) return RefuseBlock("cell planes", kFn);
        // The check runs only after both the nodes and the cells are taken, since it reads the
        // node array and both counts.
        if (!LandscapeVolumeIsValid(volume)) return RefuseBlock("volume references", kFn);
    }
    if (!c.Gap()) return RefuseBlock("volumes", kFn);

    // 16-17. Hulls and their items.
    if (!c.Take(h.hullCount, &h.hulls) || !c.Gap()) return RefuseBlock("hulls", kFn);
    for (uint32_t i = 0; i < h.hullCount; ++i) {
        frLandscapeHull& hull = h.hulls.Get()[i];
        if (!LandscapeNameIsValid(h, hull.name)) return RefuseBlock("hull name", kFn);
        // Hull items are 60-byte records, and each hull's items are followed by a Gap.
        if (!c.TakeSized(hull.itemCount, 60, &hull.items) || !c.Gap()) return RefuseBlock("hull items", kFn);
    }
    return true;
}

bool frLandscape::FixUpChunk(const frLandscapeHeader* header, frLandscapeChunk* chunk) {
    static const char* const kFn = "frLandscape::FixUpChunk";
    // A chunk can be fixed up only once its data block is attached. The cursor is bounded by the
    // chunk's dataSize.
    if (!header || !chunk || chunk->dataBlock.IsNull()) return RefuseBlock("no chunk data", kFn);
    frLandscapeChunk& k = *chunk;
    frLandscapeCursor c(k.dataBlock.Get(), k.dataSize);
    // The raw area starts the data block. rawArea stays null when the area is empty.
    k.rawArea = k.rawSize ? k.dataBlock : Ptr32<uint8_t>::Null();
    // Every record after the raw area is a multiple of 4 bytes long: a raw
    // area of another length would leave them all misaligned.
    if (k.rawSize % 4) return RefuseBlock("raw area length not a multiple of 4", kFn);
    if (!c.Skip(k.rawSize) || !c.Gap()) return RefuseBlock("raw area", kFn);
    if (!c.Take(k.levelCount, &k.levels) || !c.Gap()) return RefuseBlock("level descriptors", kFn);
    // An entry's sub-mesh index is bounded by the larger of the two sub-mesh counts. For example,
    // 3 tile and 5 prop sub-meshes accept indices 0 to 4.
    const uint32_t subMeshes = k.tileSubMeshCount > k.propSubMeshCount ? k.tileSubMeshCount : k.propSubMeshCount;
    for (uint32_t d = 0; d < k.levelCount; ++d) {
        frLandscapeLevelDescriptor& desc = k.levels.Get()[d];
        if (!c.Take(desc.entryCount, &desc.entries) || !c.Gap()) return RefuseBlock("level entries", kFn);
        if (desc.globalLevel >= header->levelCount) return RefuseBlock("global level index", kFn);
        for (uint32_t e = 0; e < desc.entryCount; ++e) {
            const frLandscapeLevelEntry& entry = desc.entries.Get()[e];
            if (entry.subMesh >= subMeshes) return RefuseBlock("sub-mesh index", kFn);
            if (entry.material >= header->materialCount) return RefuseBlock("material index", kFn);
        }
    }
    if (!c.Gap()) return RefuseBlock("level descriptors", kFn);
    if (!c.Take(k.tileSubMeshCount, &k.tileSubMeshes) || !c.Gap()) return RefuseBlock("tile sub-meshes", kFn);
    for (uint32_t i = 0; i < k.tileSubMeshCount; ++i) {
        const frLandscapeTileSubMesh& m = k.tileSubMeshes.Get()[i];
        if (m.streamFormat >= header->streamFormatCount) return RefuseBlock("stream format index", kFn);
        // Only the chunk's subTreeCount is needed here, so sub-tree indices are checked before the
        // sub-trees themselves are taken.
        if (m.subTree >= k.subTreeCount) return RefuseBlock("sub-tree index", kFn);
    }
    if (!c.Take(k.propSubMeshCount, &k.propSubMeshes) || !c.Gap()) return RefuseBlock("prop sub-meshes", kFn);
    for (uint32_t i = 0; i < k.propSubMeshCount; ++i)
        if (k.propSubMeshes.Get()[i].streamFormat >= header->streamFormatCount)
            return RefuseBlock("stream format index", kFn);
    if (!c.Take(k.subTreeCount, &k.subTrees) || !c.Gap()) return RefuseBlock("sub-trees", kFn);
    for (uint32_t i = 0; i < k.subTreeCount; ++i) {
        frLandscapeSubTree& tree = k.subTrees.Get()[i];
        if (!TakeLandscapeTree(c, tree) || !c.Gap()) return RefuseBlock("sub-tree nodes", kFn);
        // Sub-tree items are positions in a sub-mesh's index list.
        if (!LandscapeTreeIsValid(tree, 0xFFFFu)) return RefuseBlock("sub-tree nodes", kFn);
    }
    return true;
}

bool frLandscape::FixUpShapeBlock(const frLandscapeHeader* header, frLandscapeShapeBlock* block) {
    static const char* const kFn = "frLandscape::FixUpShapeBlock";
    if (!header || !block || block->dataBlock.IsNull()) return RefuseBlock("no shape-set data", kFn);
    uint8_t* data = block->dataBlock.Get();
    frLandscapeCursor c(data, block->dataSize);
    // All the entries come first. The shape sets follow, in entry order.
    if (!c.Take(block->entryCount, &block->entries) || !c.Gap()) return RefuseBlock("shape entries", kFn);
    for (uint32_t e = 0; e < block->entryCount; ++e) {
        frLandscapeShapeEntry& entry = block->entries.Get()[e];
        if (entry.globalShape >= header->shapeCount) return RefuseBlock("global shape index", kFn);
        uint32_t size = 0;
        // Each shape set starts on a 16-byte boundary. ShapeSetBlock::Layout reports its size, and
        // the cursor skips exactly that many bytes to reach the next entry's set.
        if (!c.AlignTo(16)) return RefuseBlock("shape set", kFn);
        uint8_t* set = c.Here();
        if (!ShapeSetBlock::Layout(set, c.Remaining(), &size) || !c.Skip(size) || !c.Gap())
            return RefuseBlock("shape set", kFn);
        // shapeSet is stored only after its set has passed Layout and been shown to lie inside the
        // block.
        entry.shapeSet = Ptr32<uint8_t>::Make(set);
    }
    return true;
}
