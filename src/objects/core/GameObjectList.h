// Intrusive doubly linked lists with head and tail sentinels. A node's
// object points at the thing that embeds it; the sentinels hold null. A
// node is a real node when its next is not null.
#pragma once

struct GameObjectListNode {
    GameObjectListNode* next = nullptr;
    GameObjectListNode* prev = nullptr;
    void*               object = nullptr;

    bool IsReal() const { return next != nullptr; }
    bool IsLinked() const { return next != nullptr || prev != nullptr; }
};

struct GameObjectList {
    GameObjectListNode head;
    GameObjectListNode tail;

    GameObjectList() {
        head.next = &tail;
        tail.prev = &head;
    }
    GameObjectList(const GameObjectList&) = delete;
    GameObjectList& operator=(const GameObjectList&) = delete;

    bool IsEmpty() const { return head.next == &tail; }
    GameObjectListNode* First() { return head.next; }
    GameObjectListNode* Last() { return tail.prev; }

    static void InsertAfter(GameObjectListNode* at, GameObjectListNode* node) {
        node->prev = at;
        node->next = at->next;
        at->next->prev = node;
        at->next = node;
    }
    static void InsertBefore(GameObjectListNode* at, GameObjectListNode* node) { InsertAfter(at->prev, node); }
    void PushBack(GameObjectListNode* node) { InsertBefore(&tail, node); }
    void PushFront(GameObjectListNode* node) { InsertAfter(&head, node); }

    // Removes the node from whatever list holds it; its links become null.
    static void Unlink(GameObjectListNode* node) {
        if (node->prev) node->prev->next = node->next;
        if (node->next) node->next->prev = node->prev;
        node->next = nullptr;
        node->prev = nullptr;
    }

    // Number of real nodes.
    unsigned Count() const {
        unsigned n = 0;
        for (const GameObjectListNode* p = head.next; p->next; p = p->next) ++n;
        return n;
    }
};
