// Red-black tree core shared by fTreeMap and fTreeSet.
//
// The tree header holds a root slot: a node-shaped record whose left child is
// the root and which is the root's parent, so rotations and linking need no
// special case at the root. The root slot is also the end position: the
// successor of the last node and, stepping back, the predecessor of nothing.
// Its colour is black and its right child and parent stay null.
#pragma once
#include <cstdint>

struct fRbNode {
    fRbNode* left;
    fRbNode* right;
    fRbNode* parent;
    uint8_t colour;  // 1 black, 0 red
};

enum : uint8_t { kRbRed = 0, kRbBlack = 1 };

// Node's left child takes its place; node becomes that child's right child.
void RbTreeRotateRight(fRbNode* node);
void RbTreeRotateLeft(fRbNode* node);

// Links node as the in-order predecessor of position (a node, or the root
// slot for the end) and rebalances. The caller increments the count.
void RbTreeInsertFixup(fRbNode* rootSlot, fRbNode* position, fRbNode* node);

// Unlinks node and rebalances; does not free it. A node with two children
// first trades places with its in-order predecessor by relinking (colours
// swapped), so no other node moves or changes contents.
void RbTreeErase(fRbNode* rootSlot, fRbNode* node);

fRbNode* RbTreeFirst(fRbNode* rootSlot);          // the root slot when empty
fRbNode* RbTreeNext(const fRbNode* node);         // the root slot after the last
fRbNode* RbTreePrev(const fRbNode* node);         // from the root slot: the last node

// Frees every node without recursion or extra memory: rotate the root right
// until it has no left child, destroy it, continue with its right child.
template <class Destroy>
void RbTreeClear(fRbNode* rootSlot, Destroy destroy) {
    fRbNode* n = rootSlot->left;
    rootSlot->left = nullptr;
    while (n) {
        fRbNode* l = n->left;
        if (l) {
            n->left = l->right;
            l->right = n;
            n = l;
        } else {
            fRbNode* next = n->right;
            destroy(n);
            n = next;
        }
    }
}
