// The glyph cache's tree of free and used rectangles, kept in one node
// table addressed by index (0 is no node), so a glyph record's 4-byte
// cache-node word can name its node. A node that holds a glyph has no
// children; a free node is split guillotine-wise by the first glyph that
// fits it, with a 1-texel border around every glyph.
#pragma once
#include <cstdint>
#include <vector>

struct frFontGlyph;
struct frFontLock;

struct frFontCacheNode {
    uint32_t     parent = 0;     // 0 for the root
    uint8_t      parentSlot = 0; // which of the parent's children this is
    uint32_t     child[3] = {};  // first, right remainder, bottom remainder
    uint16_t     x = 0, y = 0, width = 0, height = 0;
    frFontGlyph* glyph = nullptr;
    bool         live = false;
    // What the free leaves of the subtree offer, so the search steps over
    // subtrees without a place for the glyph: the largest width and the
    // largest height (not always of one leaf), and the sizes of the leaves
    // that no other leaf of the subtree contains, while there are at most
    // kFrontSize of them.
    static constexpr uint32_t kFrontSize = 6;
    uint16_t     freeWidth = 0, freeHeight = 0;
    uint16_t     front[kFrontSize][2] = {};
    uint8_t      frontCount = 0;
    bool         frontFull = false;  // more than kFrontSize: only the largest sides are known

    // Whether some free leaf of the subtree may take width x height.
    bool MayFit(uint32_t width, uint32_t height) const;

    // Places the glyph in the subtree of node (children tried in order);
    // the node that took it, or 0 when none fits.
    static uint32_t Insert(uint32_t node, frFontGlyph* glyph, frFontLock& lock);
    // Gives the glyph the node and its texture coordinates, and draws it.
    static void AssignGlyph(uint32_t node, frFontGlyph* glyph, frFontLock& lock);
    // Frees the node's subtree: glyphs lose their cache node and the
    // parent's link to the node is cleared.
    static void Free(uint32_t node);
};

// The module's node table.
class frFontCacheNodeTable {
public:
    // A new live node (reusing a freed slot); 0 when memory runs out.
    uint32_t Alloc(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    void Release(uint32_t index);
    frFontCacheNode* Get(uint32_t index) { return index && index < m_nodes.size() ? &m_nodes[index] : nullptr; }
    uint32_t GetLiveCount() const { return uint32_t(m_nodes.size() - 1 - m_free.size()); }
    // Drops every node and the storage.
    void Clear();

private:
    std::vector<frFontCacheNode> m_nodes{1};  // entry 0 unused
    std::vector<uint32_t>        m_free;
};

frFontCacheNodeTable& frFontCacheNodes();
