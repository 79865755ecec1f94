#include "core/cont/fRbTree.h"

static inline void ReplaceChild(fRbNode* parent, fRbNode* oldChild, fRbNode* newChild) {
    if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

// The two sides of a node: each rebalancing case below is written once, for
// a side and its mirror.
enum RbSide : bool { kRbLeft = false, kRbRight = true };

static inline fRbNode*& Child(fRbNode* n, RbSide side) { return side == kRbRight ? n->right : n->left; }
static inline RbSide Other(RbSide side) { return RbSide(!side); }

// Node goes down on its side `down`; its child on the other side takes its
// place, and that child's inner subtree moves across to node.
static inline void Rotate(fRbNode* node, RbSide down) {
    const RbSide up = Other(down);
    fRbNode* c = Child(node, up);
    fRbNode* inner = Child(c, down);
    Child(node, up) = inner;
    if (inner) inner->parent = node;
    c->parent = node->parent;
    ReplaceChild(node->parent, node, c);
    Child(c, down) = node;
    node->parent = c;
}

void RbTreeRotateRight(fRbNode* node) { Rotate(node, kRbRight); }

void RbTreeRotateLeft(fRbNode* node) { Rotate(node, kRbLeft); }

static inline bool IsRed(const fRbNode* n) { return n && n->colour == kRbRed; }

void RbTreeInsertFixup(fRbNode* rootSlot, fRbNode* position, fRbNode* node) {
    node->left = node->right = nullptr;
    node->colour = kRbRed;
    if (position->left) {
        fRbNode* p = position->left;
        while (p->right) p = p->right;
        p->right = node;
        node->parent = p;
    } else {
        position->left = node;
        node->parent = position;
    }
    // The root slot is black, so the loop stops below the root.
    while (node->parent->colour == kRbRed) {
        fRbNode* parent = node->parent;
        fRbNode* grand = parent->parent;
        const RbSide side = parent == grand->left ? kRbLeft : kRbRight;  // the parent's side
        fRbNode* uncle = Child(grand, Other(side));
        if (IsRed(uncle)) {
            parent->colour = kRbBlack;
            uncle->colour = kRbBlack;
            grand->colour = kRbRed;
            node = grand;
            continue;
        }
        if (node == Child(parent, Other(side))) {
            node = parent;
            Rotate(node, side);
            parent = node->parent;
        }
        parent->colour = kRbBlack;
        grand->colour = kRbRed;
        Rotate(grand, Other(side));
        break;
    }
    rootSlot->left->colour = kRbBlack;
    rootSlot->colour = kRbBlack;
}

// Exchanges node z (two children) with its in-order predecessor y by
// relinking; afterwards z has y's old place and at most a left child.
static void SwapWithPredecessor(fRbNode* z) {
    fRbNode* y = z->left;
    while (y->right) y = y->right;
    fRbNode* zp = z->parent;
    fRbNode* zl = z->left;
    fRbNode* zr = z->right;
    fRbNode* yl = y->left;
    fRbNode* yp = y->parent;

    ReplaceChild(zp, z, y);
    y->parent = zp;
    y->right = zr;
    zr->parent = y;
    if (y == zl) {
        y->left = z;
        z->parent = y;
    } else {
        y->left = zl;
        zl->parent = y;
        yp->right = z;
        z->parent = yp;
    }
    z->left = yl;
    if (yl) yl->parent = z;
    z->right = nullptr;

    uint8_t c = y->colour;
    y->colour = z->colour;
    z->colour = c;
}

void RbTreeErase(fRbNode* rootSlot, fRbNode* z) {
    if (z->left && z->right) SwapWithPredecessor(z);
    fRbNode* child = z->left ? z->left : z->right;
    fRbNode* parent = z->parent;
    RbSide side = parent->left == z ? kRbLeft : kRbRight;  // child's side under parent
    if (child) child->parent = parent;
    Child(parent, side) = child;
    if (z->colour == kRbRed) return;

    // Removing a black node: restore the black heights above child.
    fRbNode* x = child;
    while (parent != rootSlot && !IsRed(x)) {
        const RbSide other = Other(side);
        fRbNode* w = Child(parent, other);  // the sibling
        if (IsRed(w)) {
            w->colour = kRbBlack;
            parent->colour = kRbRed;
            Rotate(parent, side);
            w = Child(parent, other);
        }
        if (!IsRed(w->left) && !IsRed(w->right)) {
            w->colour = kRbRed;
            x = parent;
        } else {
            if (!IsRed(Child(w, other))) {
                Child(w, side)->colour = kRbBlack;
                w->colour = kRbRed;
                Rotate(w, other);
                w = Child(parent, other);
            }
            w->colour = parent->colour;
            parent->colour = kRbBlack;
            Child(w, other)->colour = kRbBlack;
            Rotate(parent, side);
            x = rootSlot->left;
            break;
        }
        parent = x->parent;
        side = parent->left == x ? kRbLeft : kRbRight;
    }
    if (x) x->colour = kRbBlack;
    rootSlot->colour = kRbBlack;
}

fRbNode* RbTreeFirst(fRbNode* rootSlot) {
    fRbNode* n = rootSlot;
    while (n->left) n = n->left;
    return n;
}

fRbNode* RbTreeNext(const fRbNode* n) {
    if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
        return const_cast<fRbNode*>(n);
    }
    const fRbNode* p = n->parent;
    while (p && p->right == n) {
        n = p;
        p = p->parent;
    }
    return const_cast<fRbNode*>(p ? p : n);
}

fRbNode* RbTreePrev(const fRbNode* n) {
    if (n->left) {
        n = n->left;
        while (n->right) n = n->right;
        return const_cast<fRbNode*>(n);
    }
    const fRbNode* p = n->parent;
    while (p && p->parent && p->left == n) {
        n = p;
        p = p->parent;
    }
    return const_cast<fRbNode*>(p ? p : n);
}
