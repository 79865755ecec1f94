/*
 * Tests the growth, shrink and aliasing rules of the dynamic arrays, along with NextPrime, two
 * chained hash tables, a pointer list and a ring queue. The hash tests walk the buckets directly
 * through Bucket(b)->next. They rely on each bucket being a circular list whose head links to
 * itself when empty, and check that every node sits in the bucket its hash selects.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "core/cont/NextPrime.h"
#include "core/cont/PtrList.h"
#include "core/cont/fArray.h"
#include "core/cont/fRingQueue.h"
#include "core/cont/fStringHashTable.h"
#include "core/cont/fU32HashTable.h"

TEST(Array, GrowthRule) {
    fArray<uint32_t> a;
    uint32_t v[5] = {1, 2, 3, 4, 5};
    uint32_t* src = a.InsertAt(0, 5, v);
    EXPECT_EQ(src, v);  // a source outside the array is returned as it is
    // The loop fills the five new slots before any of them is read.
    for (int i = 0; i < 5; ++i) a[i] = v[i];
    EXPECT_EQ(a.Capacity(), 5u);  // first insertion allocates exactly what it needs
    a.PushBack(6);
    EXPECT_EQ(a.Capacity(), 7u);  // max(6, 5 + 5 / 2)
    // Inserts ten 9s at the front, pushing the original 1..6 to indexes 10..15.
    a.InsertRange(0, 10, 9);
    EXPECT_EQ(a.Capacity(), 16u);  // max(16, 7 + 3)
    EXPECT_EQ(a.Count(), 16u);
    EXPECT_EQ(a[0], 9u);
    EXPECT_EQ(a[10], 1u);
    EXPECT_EQ(a[15], 6u);
}

TEST(Array, InsertOwnElement) {
    // Whether the storage grows in place or moves, the value source is re-based.
    for (uint32_t start : {1u, 4u, 7u, 33u}) {
        fArray<uint32_t> a;
        for (uint32_t i = 0; i < start; ++i) a.PushBack(100 + i);
        // SetCapacity(Count) leaves no spare room, so each Insert of an element must grow while
        // its argument still refers into the old storage.
        a.SetCapacity(a.Count());
        ASSERT_TRUE(a.Insert(0, a[0]));
        EXPECT_EQ(a[0], 100u);
        EXPECT_EQ(a[1], 100u);
        ASSERT_TRUE(a.Insert(1, a[a.Count() - 1]));
        EXPECT_EQ(a[1], 100 + start - 1);
        // The returned source points at the element's new place.
        uint32_t* moved = a.InsertAt(0, 3, &a[2]);
        EXPECT_EQ(moved, &a[5]);
        EXPECT_EQ(*moved, 100u);
    }
}

TEST(Array, ShrinkRule) {
    // Erasing from eraseTo to the end of 100 elements halves the capacity to 50 once fewer than 50
    // remain. The capacity stays 100 at 50 or more and drops to the minimum of 8 with one left.
    // The returned pointer marks where erasing began.
    struct Row { uint32_t eraseTo; uint32_t capacity; } rows[] = {{1, 8}, {60, 100}, {40, 50}, {49, 50}, {50, 100}};
    for (const Row& r : rows) {
        PtrArray a;
        a.SetMinCapacity(8);
        a.SetCapacity(100);
        a.Resize(100);
        ASSERT_EQ(a.Capacity(), 100u);
        void** at = a.EraseRange(r.eraseTo, 100);
        EXPECT_EQ(a.Count(), r.eraseTo);
        EXPECT_EQ(a.Capacity(), r.capacity) << r.eraseTo;
        EXPECT_EQ(at, a.Data() + r.eraseTo);
    }
    // Erasing an empty range touches nothing; the short form never shrinks.
    PtrArray b;
    b.Resize(10);
    EXPECT_EQ(b.EraseRange(3, 3), b.Data() + 3);
    EXPECT_EQ(b.Count(), 10u);
    U32Array c;
    c.Resize(100);
    c.EraseRange(0, 99);
    EXPECT_EQ(c.Capacity(), 100u);
    EXPECT_EQ(c.Count(), 1u);
}

TEST(Array, ResizeFillsZero) {
    FloatArray f;
    f.PushBack(2.5f);
    f.Resize(4);
    EXPECT_EQ(f[0], 2.5f);
    EXPECT_EQ(f[3], 0.0f);
    f.Resize(1);
    EXPECT_EQ(f.Count(), 1u);
    ByteArray b;
    b.Resize(3);
    EXPECT_EQ(b[2], 0);
    PtrArray p;
    p.AppendZeroed(2);
    EXPECT_EQ(p[1], nullptr);
    // SetCapacity(0) frees the storage, leaving Data null.
    p.SetCapacity(0);
    EXPECT_EQ(p.Data(), nullptr);
    EXPECT_EQ(p.Count(), 0u);
}

TEST(Array, RefArrayKeepsReferencesExact) {
    fString shared("shared");
    {
        RefArray a;
        // 50 copies plus the inserted one make 51; erasing indexes 5..44 leaves 11, each still
        // sharing the buffer of shared.
        for (int i = 0; i < 50; ++i) a.PushBack(shared);  // many moves while growing
        a.Insert(0, a[10]);
        a.EraseRange(5, 45);
        EXPECT_EQ(a.Count(), 11u);
        for (const fString& s : a) EXPECT_TRUE(s.SharesBufferWith(shared));
        // copy holds its own references, so it still reads the text after a.Free.
        RefArray copy(a);
        EXPECT_EQ(copy.Count(), 11u);
        a.Free();
        EXPECT_STREQ(copy[3].CStr(), "shared");
    }
    // Every reference taken above was released: the buffer is ours alone
    // again, so a write does not copy it.
    const char* before = shared.CStr();
    shared.GetWritablePtr(0)[0] = 'S';
    EXPECT_EQ(shared.CStr(), before);
}

TEST(NextPrime, Rows) {
    // NextPrime gives the smallest prime above n, so a prime n yields the next one (2 gives 3). It
    // gives 0 once none fits in 32 bits, since 4294967291 is the largest 32-bit prime.
    struct Row { uint32_t n, p; } rows[] = {{0, 2}, {1, 2}, {2, 3}, {13, 17}, {16, 17}, {4096, 4099}, {1031, 1033},
                                          {4294967290u, 4294967291u}, {4294967291u, 0}};
    for (const Row& r : rows) EXPECT_EQ(NextPrime(r.n), r.p) << r.n;
}

TEST(StringHashTable, FindInsertRehash) {
    // NextPrime(4) gives 5 buckets; 200 inserts must grow the table past 200.
    fStringHashTable<uint32_t> t(NextPrime(4));
    EXPECT_EQ(t.BucketCount(), 5u);
    for (uint32_t i = 0; i < 200; ++i) {
        fString key;
        fString::Format(key, "key%u", i);
        bool inserted = false;
        auto* n = t.FindOrInsert(key, &inserted);
        ASSERT_TRUE(inserted);
        n->value = i;
    }
    EXPECT_EQ(t.Count(), 200u);
    EXPECT_GT(t.BucketCount(), 200u);
    bool inserted = true;
    EXPECT_EQ(t.FindOrInsert(fString("key7"), &inserted)->value, 7u);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(t.Find("key199")->value, 199u);
    EXPECT_EQ(t.Find("KEY1"), nullptr);  // keys compare byte for byte

    // Rehashing to a smaller, a larger and an in-between bucket count must keep all 200 nodes,
    // each in the bucket that hash % count selects.
    for (uint32_t count : {3u, 1031u, 17u}) {
        ASSERT_TRUE(t.Rehash(count));
        uint32_t seen = 0;
        for (uint32_t b = 0; b < count; ++b) {
            fHashLink* bucket = t.Bucket(b);
            for (fHashLink* l = bucket->next; l != bucket; l = l->next, ++seen) {
                auto* n = static_cast<fStringHashTable<uint32_t>::Node*>(l);
                EXPECT_EQ(n->key.Hash() % count, b);
            }
        }
        EXPECT_EQ(seen, 200u);
        EXPECT_EQ(t.Find("key42")->value, 42u);
    }
    // Empty buckets point to themselves.
    fStringHashTable<> empty(7);
    for (uint32_t b = 0; b < 7; ++b) EXPECT_EQ(empty.Bucket(b)->next, empty.Bucket(b));
    EXPECT_TRUE(t.Remove(fString("key5")));
    EXPECT_FALSE(t.Remove(fString("key5")));
    EXPECT_EQ(t.Count(), 199u);
}

TEST(StringHashTable, GrowsAtBucketCount) {
    // Sixteen keys leave the 17 buckets as they are.
    fStringHashTable<> t(NextPrime(16));  // 17 buckets
    for (int i = 0; i < 16; ++i) t.FindOrInsert(fString::ConcatCString(fString("n"), std::to_string(i).c_str()));
    EXPECT_EQ(t.BucketCount(), 17u);
    t.FindOrInsert(fString("n16"));  // the 17th key reaches the bucket count
    EXPECT_EQ(t.BucketCount(), NextPrime(25));
}

// The integer-keyed twin: bucket ((k >> 12) ^ k) mod count, the same growth.
TEST(U32HashTable, BucketsGrowthAndRemoval) {
    fU32HashTable<uint32_t> t(NextPrime(16));
    // The keys are multiples of 4099, so key 0 is present for the Remove(0) below.
    for (uint32_t i = 0; i < 16; ++i) t.FindOrInsert(i * 4099u)->value = i;
    EXPECT_EQ(t.BucketCount(), 17u);
    bool inserted = false;
    t.FindOrInsert(0xFFFFF000u, &inserted)->value = 99;  // the 17th key reaches the bucket count
    EXPECT_TRUE(inserted);
    EXPECT_EQ(t.BucketCount(), NextPrime(25));
    uint32_t seen = 0;
    for (uint32_t b = 0; b < t.BucketCount(); ++b)
        for (fHashLink* l = t.Bucket(b)->next; l != t.Bucket(b); l = l->next, ++seen) {
            const uint32_t k = static_cast<fU32HashTable<uint32_t>::Node*>(l)->key;
            EXPECT_EQ(((k >> 12) ^ k) % t.BucketCount(), b);
        }
    EXPECT_EQ(seen, 17u);
    EXPECT_EQ(t.Find(5 * 4099u)->value, 5u);
    EXPECT_EQ(t.Find(0xFFFFF000u)->value, 99u);
    EXPECT_EQ(t.Find(1), nullptr);
    EXPECT_EQ(t.RemoveIf([](auto& n) { return n.value % 2 == 1; }), 9u);  // 1, 3, .., 15 and 99
    EXPECT_EQ(t.Count(), 8u);
    EXPECT_TRUE(t.Remove(0));
    EXPECT_FALSE(t.Remove(0));
    EXPECT_EQ(t.Count(), 7u);
}

// RemoveValue removes every entry equal to the value and returns how many it removed; an emptied
// list's sentinel links to itself.
TEST(PtrList, RemoveValue) {
    PtrList<void*> list;
    int a, b;
    EXPECT_TRUE(list.IsEmpty());
    list.PushBack(&a);
    list.PushBack(&b);
    list.PushFront(&a);
    list.PushBack(&a);
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_EQ(list.RemoveValue(&a), 3u);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.First()->value, &b);
    EXPECT_EQ(list.RemoveValue(&a), 0u);
    list.Remove(list.First());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.Sentinel()->next, list.Sentinel());
}

TEST(RingQueue, CapacityAndGrowth) {
    EXPECT_EQ(fRingQueue::RingCapacityFor(1), 2u);
    // For every n up to 99 the capacity is at least n; a capacity-2 ring still holds only one
    // entry.
    for (uint32_t n = 0; n < 100; ++n) EXPECT_GE(fRingQueue::RingCapacityFor(n), n);

    fRingQueue q;
    ASSERT_TRUE(q.Init(1));
    EXPECT_TRUE(q.Push(10, false));
    EXPECT_FALSE(q.Push(11, false));  // capacity 2 holds one entry
    EXPECT_FALSE(q.PushPair(1, 2, false));
    // Pushing with true succeeds where false refused, giving 990 entries in all (10..999), counted
    // as TotalCount plus PendingCount.
    for (uint32_t i = 11; i < 1000; ++i) ASSERT_TRUE(q.Push(i, true));
    EXPECT_EQ(q.TotalCount() + q.PendingCount(), 990u);
    uint32_t v;
    for (uint32_t i = 10; i < 1000; ++i) {
        ASSERT_TRUE(q.Pop(&v));
        ASSERT_EQ(v, i);
        // At 504, the values 10..504 (495 of them) are gone and 495 remain.
        if (i == 504) {
            EXPECT_EQ(q.TotalCount() + q.PendingCount(), 495u);  // half popped
        }
    }
    EXPECT_FALSE(q.Pop(&v));
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.TotalCount() + q.PendingCount(), 0u);

    // A ring asked for no entries still takes one.
    fRingQueue z;
    ASSERT_TRUE(z.Init(0));
    EXPECT_GE(z.WriteRing()->capacity, 2u);
    EXPECT_TRUE(z.Push(5, false));
    ASSERT_TRUE(z.Pop(&v));
    EXPECT_EQ(v, 5u);

    fRingQueue r;
    r.Init(4);
    uint32_t cap = r.WriteRing()->capacity;
    // Fills all but two slots, which leaves room for one more entry.
    for (uint32_t i = 0; i + 2 < cap; ++i) ASSERT_TRUE(r.Push(i, false));
    EXPECT_TRUE(r.PushPair(7, 8, false) == false);  // one free slot left: no room for two
    EXPECT_TRUE(r.PushPair(7, 8, true));
}

TEST(RingQueue, InterleavedPushPop) {
    fRingQueue q;
    q.Init(3);
    uint32_t next = 0, expect = 0, v;
    for (int round = 0; round < 200; ++round) {
        // Each round pushes 0..6 values and pops 0..4 in shifting ratios, so the queue grows while
        // wrapping, and values must still come out in push order.
        for (int k = 0; k < round % 7; ++k) ASSERT_TRUE(q.Push(next++, true));
        for (int k = 0; k < round % 5; ++k) {
            if (!q.Pop(&v)) break;
            ASSERT_EQ(v, expect++);
        }
    }
    while (q.Pop(&v)) ASSERT_EQ(v, expect++);
    EXPECT_EQ(expect, next);
}
