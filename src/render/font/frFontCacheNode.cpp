/*
 * Keeps the glyph cache's rectangle tree in one growable table of nodes addressed by index, and
 * places and frees glyphs in it. Insert walks the tree depth first from a root and skips subtrees
 * whose free summary rules out the padded glyph size. It splits the first free leaf that fits into
 * a glyph cell plus right and bottom remainders, and hands the cell to AssignGlyph, which sets the
 * glyph's texture coordinates and draws it. After each split or free, UpdateFreeExtents refreshes
 * the summaries from the changed node toward the root. Released slots are reused by Alloc, and any
 * Alloc can move the table, so node pointers go stale.
 */
#include "render/font/frFontCacheNode.h"

#include <cstring>
#include <new>

#include "render/font/frFont.h"
#include "render/font/frFontData.h"

// One table per process, made on first use; frFont's tree and node count both read it.
frFontCacheNodeTable& frFontCacheNodes() {
    static frFontCacheNodeTable table;
    return table;
}

// Takes the most recently released slot first, otherwise appends. A new node is a free leaf, so
// its free summary is its own size: one front entry of width x height.
uint32_t frFontCacheNodeTable::Alloc(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        // Index 0 means no node, so the table stops before indices would wrap to 0.
        if (m_nodes.size() >= 0xFFFFFFFFu) return 0;
        m_nodes.emplace_back();
        index = uint32_t(m_nodes.size() - 1);
    }
    frFontCacheNode& n = m_nodes[index];
    n = frFontCacheNode{};
    n.x = x, n.y = y, n.width = width, n.height = height;
    n.freeWidth = width, n.freeHeight = height;
    n.front[0][0] = width, n.front[0][1] = height;
    n.frontCount = 1;
    n.live = true;
    return index;
}

// Only marks the slot dead and lists it for reuse; links to and from the node are left to the
// caller. Index 0, an unknown index or a dead node does nothing.
void frFontCacheNodeTable::Release(uint32_t index) {
    frFontCacheNode* n = Get(index);
    if (!n || !n->live) return;
    n->live = false;
    m_free.push_back(index);
}

// Entry 0 stays as the unused placeholder so later indices still start at 1.
void frFontCacheNodeTable::Clear() {
    m_nodes.assign(1, frFontCacheNode{});
    m_nodes.shrink_to_fit();
    m_free.clear();
    m_free.shrink_to_fit();
}

// The glyph sits one texel in from the node's corner, inside its border. Example: node at (40,0),
// glyph 10x12, side 256 gives s0 41/256, t0 1/256, s1 51/256, t1 13/256, and it is drawn at
// (41,1).
void frFontCacheNode::AssignGlyph(uint32_t node, frFontGlyph* glyph, frFontLock& lock) {
    frFontCacheNode* n = frFontCacheNodes().Get(node);
    if (!n || !glyph) return;
    n->glyph = glyph;
    glyph->cacheNode = node;
    const float inverse = frFont::GetInverseCacheSide();
    glyph->s0 = float(n->x + 1) * inverse;
    glyph->t0 = float(n->y + 1) * inverse;
    glyph->s1 = float(n->x + 1 + glyph->width) * inverse;
    glyph->t1 = float(n->y + 1 + glyph->height) * inverse;
    frFont::RasteriseGlyph(n->x + 1u, n->y + 1u, glyph, lock);
}

// Named apart: the library's sources may be compiled as one.
namespace frfont_cache {
namespace {

// Adds a free size to a front of sizes no other contains; false when the
// front would outgrow its room.
bool AddToFront(frFontCacheNode& n, uint16_t w, uint16_t h) {
    // A size some entry already contains adds nothing: a leaf that takes it would also take that
    // entry's size.
    for (uint32_t i = 0; i < n.frontCount; ++i)
        if (n.front[i][0] >= w && n.front[i][1] >= h) return true;
    // Drops entries the new size contains. Example: front {(20,10),(10,20)} plus (25,25) leaves
    // {(25,25)}, while plus (8,8) leaves it unchanged.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n.frontCount; ++i)
        if (!(w >= n.front[i][0] && h >= n.front[i][1])) {
            n.front[kept][0] = n.front[i][0];
            n.front[kept][1] = n.front[i][1];
            ++kept;
        }
    // Six entries that contain one another in neither direction; frontCount is left as it was.
    if (kept >= frFontCacheNode::kFrontSize) return false;
    n.front[kept][0] = w;
    n.front[kept][1] = h;
    n.frontCount = uint8_t(kept + 1);
    return true;
}

// Recomputes what the free leaves offer from the node up to the root.
void UpdateFreeExtents(frFontCacheNodeTable& table, uint32_t index) {
    // A leaf's summary is its own size when free and nothing when it holds a glyph. An inner node
    // takes the largest width and largest height over its children and merges their fronts, and
    // becomes frontFull once any child is or a merge overflows.
    for (frFontCacheNode* n = table.Get(index); n; n = table.Get(n->parent)) {
        uint16_t w = 0, h = 0;
        const frFontCacheNode before = *n;
        n->frontCount = 0;
        n->frontFull = false;
        if (!n->child[0] && !n->child[1] && !n->child[2]) {
            if (!n->glyph) {
                w = n->width, h = n->height;
                AddToFront(*n, w, h);
            }
        } else {
            for (uint32_t c : n->child) {
                const frFontCacheNode* child = table.Get(c);
                if (!child) continue;
                w = child->freeWidth > w ? child->freeWidth : w;
                h = child->freeHeight > h ? child->freeHeight : h;
                n->frontFull = n->frontFull || child->frontFull;
                for (uint32_t i = 0; i < child->frontCount && !n->frontFull; ++i)
                    n->frontFull = !AddToFront(*n, child->front[i][0], child->front[i][1]);
            }
        }
        // Compared against the values before the recomputation so the walk can stop at the first
        // ancestor whose summary did not change.
        const bool same = n->freeWidth == w && n->freeHeight == h && n->frontFull == before.frontFull &&
                          n->frontCount == before.frontCount &&
                          std::memcmp(n->front, before.front, sizeof before.front) == 0;
        n->freeWidth = w;
        n->freeHeight = h;
        if (same) return;  // nothing above changes either
    }
}

}  // namespace
}  // namespace frfont_cache

// freeWidth and freeHeight are a quick necessary test, since they may come from different leaves:
// leaves 30x5 and 5x30 give 30 x 30, yet the front shows 20x20 fits neither. When the front
// overflowed only that quick test is left, so the answer is a maybe.
bool frFontCacheNode::MayFit(uint32_t w, uint32_t h) const {
    if (freeWidth < w || freeHeight < h) return false;
    if (frontFull) return true;
    for (uint32_t i = 0; i < frontCount; ++i)
        if (front[i][0] >= w && front[i][1] >= h) return true;
    return false;
}

uint32_t frFontCacheNode::Insert(uint32_t root, frFontGlyph* glyph, frFontLock& lock) {
    frFontCacheNodeTable& table = frFontCacheNodes();
    // Two texels added for the one-texel border on each side; a 10x12 glyph needs a 12x14 cell.
    const uint32_t needW = glyph->width + 2u, needH = glyph->height + 2u;
    // Depth first, children in order: an explicit stack, as a tree of
    // thousands of glyphs can be deep.
    static thread_local std::vector<uint32_t> stack;
    // The stack keeps its capacity between calls; one node at a time is popped.
    stack.assign(1, root);
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        frFontCacheNode* n = table.Get(index);
        // Leaves holding a glyph and subtrees too small or ruled out by their summary are skipped.
        if (!n || n->glyph || n->width < needW || n->height < needH || !n->MayFit(needW, needH)) continue;
        if (!n->child[0] && !n->child[1] && !n->child[2]) {
            // Guillotine split of a 64x64 leaf at (0,0) for a 12x14 need: cell (0,0,12,14), right
            // (12,0,52,14) as tall as the cell only, bottom (0,14,64,50) across the full width. An
            // exact fit in a side makes no remainder on that side.
            const uint16_t x = n->x, y = n->y, w = n->width, h = n->height;
            const uint32_t first = table.Alloc(x, y, uint16_t(needW), uint16_t(needH));
            const uint32_t right =
                w != needW ? table.Alloc(uint16_t(x + needW), y, uint16_t(w - needW), uint16_t(needH)) : 0;
            const uint32_t bottom = h != needH ? table.Alloc(x, uint16_t(y + needH), w, uint16_t(h - needH)) : 0;
            const uint32_t made[3] = {first, right, bottom};
            const bool wanted[3] = {true, w != needW, h != needH};
            bool ok = true;
            for (int i = 0; i < 3; ++i) ok = ok && (!wanted[i] || made[i]);
            // A failed Alloc undoes the others (Release ignores 0) and gives up on the whole
            // insert.
            if (!ok) {
                for (uint32_t m : made) table.Release(m);
                return 0;
            }
            n = table.Get(index);  // the table may have moved
            for (uint8_t i = 0; i < 3; ++i) {
                n->child[i] = made[i];
                if (frFontCacheNode* c = table.Get(made[i])) {
                    c->parent = index;
                    c->parentSlot = i;
                }
            }
            AssignGlyph(first, glyph, lock);
            frFontCacheNode* used = table.Get(first);
            // The cell holds a glyph, so it offers nothing; the summary is then rebuilt from the
            // split node upward.
            used->freeWidth = used->freeHeight = 0;
            used->frontCount = 0;
            frfont_cache::UpdateFreeExtents(table, index);
            return first;
        }
        // Pushed in reverse so child 0 is tried first, then the right and then the bottom
        // remainder.
        for (int i = 2; i >= 0; --i)
            if (n->child[i]) stack.push_back(n->child[i]);
    }
    return 0;
}

// Unlinks the node from its parent first, so the parent's summary afterwards sees only the
// remaining children. A glyph loses its cache node only when that node still names this slot.
// Freeing the root has parent 0, so no summary is updated.
void frFontCacheNode::Free(uint32_t node) {
    frFontCacheNodeTable& table = frFontCacheNodes();
    frFontCacheNode* n = table.Get(node);
    if (!n || !n->live) return;
    const uint32_t parent = n->parent;
    if (frFontCacheNode* p = table.Get(parent)) p->child[n->parentSlot] = 0;
    std::vector<uint32_t> stack{node};
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        frFontCacheNode* m = table.Get(index);
        if (!m || !m->live) continue;
        for (uint32_t c : m->child)
            if (c) stack.push_back(c);
        if (m->glyph && m->glyph->cacheNode == index) m->glyph->cacheNode = 0;
        table.Release(index);
    }
    frfont_cache::UpdateFreeExtents(table, parent);
}
