#include "render/font/frFontCacheNode.h"

#include <new>

#include "render/font/frFont.h"
#include "render/font/frFontData.h"

frFontCacheNodeTable& frFontCacheNodes() {
    static frFontCacheNodeTable table;
    return table;
}

uint32_t frFontCacheNodeTable::Alloc(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        if (m_nodes.size() >= 0xFFFFFFFFu) return 0;
        m_nodes.emplace_back();
        index = uint32_t(m_nodes.size() - 1);
    }
    frFontCacheNode& n = m_nodes[index];
    n = frFontCacheNode{};
    n.x = x, n.y = y, n.width = width, n.height = height;
    n.live = true;
    return index;
}

void frFontCacheNodeTable::Release(uint32_t index) {
    frFontCacheNode* n = Get(index);
    if (!n || !n->live) return;
    n->live = false;
    m_free.push_back(index);
}

void frFontCacheNodeTable::Clear() {
    m_nodes.assign(1, frFontCacheNode{});
    m_nodes.shrink_to_fit();
    m_free.clear();
    m_free.shrink_to_fit();
}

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

uint32_t frFontCacheNode::Insert(uint32_t root, frFontGlyph* glyph, frFontLock& lock) {
    frFontCacheNodeTable& table = frFontCacheNodes();
    const uint32_t needW = glyph->width + 2u, needH = glyph->height + 2u;
    // Depth first, children in order: an explicit stack, as a tree of
    // thousands of glyphs can be deep.
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        const uint32_t index = stack.back();
        stack.pop_back();
        frFontCacheNode* n = table.Get(index);
        if (!n || n->glyph || n->width < needW || n->height < needH) continue;
        if (!n->child[0] && !n->child[1] && !n->child[2]) {
            const uint16_t x = n->x, y = n->y, w = n->width, h = n->height;
            const uint32_t first = table.Alloc(x, y, uint16_t(needW), uint16_t(needH));
            const uint32_t right = w != needW ? table.Alloc(uint16_t(x + needW), y, uint16_t(w - needW), uint16_t(needH)) : 0;
            const uint32_t bottom = h != needH ? table.Alloc(x, uint16_t(y + needH), w, uint16_t(h - needH)) : 0;
            const uint32_t made[3] = {first, right, bottom};
            const bool wanted[3] = {true, w != needW, h != needH};
            bool ok = true;
            for (int i = 0; i < 3; ++i) ok = ok && (!wanted[i] || made[i]);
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
            return first;
        }
        for (int i = 2; i >= 0; --i)
            if (n->child[i]) stack.push_back(n->child[i]);
    }
    return 0;
}

void frFontCacheNode::Free(uint32_t node) {
    frFontCacheNodeTable& table = frFontCacheNodes();
    frFontCacheNode* n = table.Get(node);
    if (!n || !n->live) return;
    if (frFontCacheNode* p = table.Get(n->parent)) p->child[n->parentSlot] = 0;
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
}
