#include "core/cont/fRbTree.h"

static inline void ReplaceChild(fRbNode* parent, fRbNode* oldChild, fRbNode* newChild) {
    if (parent->left == oldChild)
        parent->left = newChild;
    else
        parent->right = newChild;
}

void RbTreeRotateRight(fRbNode* node) {
    fRbNode* l = node->left;
    node->left = l->right;
    if (l->right) l->right->parent = node;
    l->parent = node->parent;
    ReplaceChild(node->parent, node, l);
    l->right = node;
    node->parent = l;
}

void RbTreeRotateLeft(fRbNode* node) {
    fRbNode* r = node->right;
    node->right = r->left;
    if (r->left) r->left->parent = node;
    r->parent = node->parent;
    ReplaceChild(node->parent, node, r);
    r->left = node;
    node->parent = r;
}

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
        if (parent == grand->left) {
            fRbNode* uncle = grand->right;
            if (IsRed(uncle)) {
                parent->colour = kRbBlack;
                uncle->colour = kRbBlack;
                grand->colour = kRbRed;
                node = grand;
                continue;
            }
            if (node == parent->right) {
                node = parent;
                RbTreeRotateLeft(node);
                parent = node->parent;
            }
            parent->colour = kRbBlack;
            grand->colour = kRbRed;
            RbTreeRotateRight(grand);
            break;
        } else {
            fRbNode* uncle = grand->left;
            if (IsRed(uncle)) {
                parent->colour = kRbBlack;
                uncle->colour = kRbBlack;
                grand->colour = kRbRed;
                node = grand;
                continue;
            }
            if (node == parent->left) {
                node = parent;
                RbTreeRotateRight(node);
                parent = node->parent;
            }
            parent->colour = kRbBlack;
            grand->colour = kRbRed;
            RbTreeRotateLeft(grand);
            break;
        }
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
    bool childIsLeft = parent->left == z;
    if (child) child->parent = parent;
    if (childIsLeft)
        parent->left = child;
    else
        parent->right = child;
    if (z->colour == kRbRed) return;

    // Removing a black node: restore the black heights above child.
    fRbNode* x = child;
    while (parent != rootSlot && !IsRed(x)) {
        if (childIsLeft) {
            fRbNode* w = parent->right;
            if (IsRed(w)) {
                w->colour = kRbBlack;
                parent->colour = kRbRed;
                RbTreeRotateLeft(parent);
                w = parent->right;
            }
            if (!IsRed(w->left) && !IsRed(w->right)) {
                w->colour = kRbRed;
                x = parent;
            } else {
                if (!IsRed(w->right)) {
                    w->left->colour = kRbBlack;
                    w->colour = kRbRed;
                    RbTreeRotateRight(w);
                    w = parent->right;
                }
                w->colour = parent->colour;
                parent->colour = kRbBlack;
                w->right->colour = kRbBlack;
                RbTreeRotateLeft(parent);
                x = rootSlot->left;
                break;
            }
        } else {
            fRbNode* w = parent->left;
            if (IsRed(w)) {
                w->colour = kRbBlack;
                parent->colour = kRbRed;
                RbTreeRotateRight(parent);
                w = parent->left;
            }
            if (!IsRed(w->left) && !IsRed(w->right)) {
                w->colour = kRbRed;
                x = parent;
            } else {
                if (!IsRed(w->left)) {
                    w->right->colour = kRbBlack;
                    w->colour = kRbRed;
                    RbTreeRotateLeft(w);
                    w = parent->left;
                }
                w->colour = parent->colour;
                parent->colour = kRbBlack;
                w->left->colour = kRbBlack;
                RbTreeRotateRight(parent);
                x = rootSlot->left;
                break;
            }
        }
        parent = x->parent;
        childIsLeft = parent->left == x;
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
