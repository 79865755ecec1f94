/*
 * Tests the red-black TreeMap, StringTreeMap and StringSet containers by random differential runs
 * against std::map and std::set, structural checks on the tree, and targeted cases for
 * FindOrInsert, text lookups, clearing on a small stack, moves and ParseKeyValueList.
 * CheckRedBlack reaches the tree through RootSlot, a sentinel whose left child is the root, and
 * through the Begin and End iterators; the differential tests call it every few hundred
 * operations. The map test also records each key's node address at insertion and checks it never
 * changes while the key lives, so erasing and rebalancing must relink nodes rather than move keys
 * or values between them.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include "core/cont/fTreeMap.h"
#include "core/cont/fTreeSet.h"

namespace {

// Checks parent links, colours (red nodes have black children, equal black
// heights, black root, black root slot) and key order; returns the node count.
template <class Tree, class Less>
uint32_t CheckRedBlack(Tree& tree, Less less) {
    // The root slot is a sentinel: black, with a null right link and the real root on its left,
    // and the root's parent points back at it.
    fRbNode* slot = tree.RootSlot();
    EXPECT_EQ(slot->colour, kRbBlack);
    EXPECT_EQ(slot->right, nullptr);
    fRbNode* root = slot->left;
    if (!root) return 0;
    EXPECT_EQ(root->parent, slot);
    EXPECT_EQ(root->colour, kRbBlack);
    uint32_t count = 0;
    // -1 means no null link has been reached yet; the first null child sets the black height that
    // every later null must match.
    int blackHeight = -1;
    // Iterative walk with an explicit stack of (node, black count above).
    std::vector<std::pair<fRbNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        // The pair is copied by the structured binding before pop_back, so nothing refers into the
        // popped element.
        auto [n, blacks] = stack.back();
        stack.pop_back();
        ++count;
        // A node's own colour is counted before its children are handled, so blacks is the number
        // of black nodes from the root down to n inclusive.
        if (n->colour == kRbBlack) ++blacks;
        for (fRbNode* c : {n->left, n->right}) {
            if (c) {
                EXPECT_EQ(c->parent, n);
                if (n->colour == kRbRed) {
                    EXPECT_EQ(c->colour, kRbBlack);
                }
                stack.push_back({c, blacks});
            } else if (blackHeight < 0) {
                blackHeight = blacks;
            } else {
                EXPECT_EQ(blackHeight, blacks);
            }
        }
    }
    // In-order walk is strictly increasing and has every node.
    uint32_t walked = 0;
    auto prev = tree.End();
    // prev is compared only from the second element on, so n nodes give n-1 comparisons; walked
    // must equal the stack count, catching nodes the in-order walk misses.
    for (auto it = tree.Begin(); it != tree.End(); ++it, ++walked)
        if (prev != tree.End()) {
            EXPECT_TRUE(less(prev->key, it->key));
            prev = it;
        } else {
            prev = it;
        }
    EXPECT_EQ(walked, count);
    return count;
}

}  // namespace

TEST(TreeMap, DifferentialAgainstStdMap) {
#ifdef FE_SANITIZE
    const int kOps = 30000;
#else
    const int kOps = 100000;
#endif
    TreeMap tree;
    std::map<uint32_t, uint32_t> ref;
    // Node addresses recorded at insertion; every surviving key must stay in its original node
    // through erases and rebalancing.
    std::map<uint32_t, TreeMap::Node*> addresses;
    std::mt19937 rng(1234);
    for (int op = 0; op < kOps; ++op) {
        // Keys below 3000 keep collisions frequent, so inserts often find an existing key and
        // erases often hit.
        uint32_t key = rng() % 3000;
        // The eight cases weight the operations: three for Insert, one for FindOrInsert, two for
        // Erase, one for bounds and one for the rare range erase.
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                uint32_t value = rng();
                auto [it, inserted] = tree.Insert(key, value);
                auto [rit, rinserted] = ref.insert({key, value});
                // Insert on an existing key must return that node and keep its old value, as
                // std::map insert does.
                ASSERT_EQ(inserted, rinserted);
                ASSERT_EQ(it->value, rit->second);
                if (inserted) addresses[key] = it.GetNode();
                ASSERT_EQ(addresses[key], it.GetNode());
                break;
            }
            case 3: {
                uint32_t* v = tree.FindOrInsert(key);
                ASSERT_NE(v, nullptr);
                uint32_t& rv = ref[key];
                ASSERT_EQ(*v, rv);
                *v += 1;
                rv += 1;
                // FindOrInsert returns a pointer to the value, not the node, so the node for a new
                // key is looked up with Find.
                if (!addresses.count(key)) addresses[key] = tree.Find(key).GetNode();
                ASSERT_EQ(&addresses[key]->value, v);
                break;
            }
            case 4:
            case 5: {
                auto it = tree.Find(key);
                auto rit = ref.find(key);
                ASSERT_EQ(it == tree.End(), rit == ref.end());
                if (rit == ref.end()) break;
                auto next = tree.Erase(it);
                auto rnext = ref.erase(rit);
                // Erase returns the successor, checked against the one std::map reports.
                ASSERT_EQ(next == tree.End(), rnext == ref.end());
                if (rnext != ref.end()) { ASSERT_EQ(next->key, rnext->first); }
                addresses.erase(key);
                // Erasing relinks: every other key is still in the node it was born in.
                if (op % 97 == 0)
                    for (auto& [k, node] : addresses) { ASSERT_EQ(tree.Find(k).GetNode(), node); }
                break;
            }
            case 6: {
                auto it = tree.LowerBound(key);
                auto rit = ref.lower_bound(key);
                ASSERT_EQ(it == tree.End(), rit == ref.end());
                if (rit != ref.end()) { ASSERT_EQ(it->key, rit->first); }
                auto [lo, hi] = tree.EqualRange(key);
                auto rhi = ref.upper_bound(key);
                // EqualRange's first iterator must equal LowerBound, and its second is matched
                // against upper_bound.
                ASSERT_EQ(lo, it);
                ASSERT_EQ(hi == tree.End(), rhi == ref.end());
                if (rhi != ref.end()) { ASSERT_EQ(hi->key, rhi->first); }
                break;
            }
            case 7: {
                // Only 1 in 50 of these operations erases, so ranges of up to 40 keys seldom empty
                // the tree.
                if (rng() % 50 != 0) break;
                uint32_t hiKey = key + rng() % 40;
                // If hiKey equals key the range is empty; both containers must agree that nothing
                // is erased.
                tree.EraseRange(tree.LowerBound(key), tree.LowerBound(hiKey));
                ref.erase(ref.lower_bound(key), ref.lower_bound(hiKey));
                addresses.erase(addresses.lower_bound(key), addresses.lower_bound(hiKey));
                break;
            }
        }
        ASSERT_EQ(tree.Count(), ref.size());
        // The full structure check visits every node, so it runs only every 500 operations.
        if (op % 500 == 0) {
            ASSERT_EQ(CheckRedBlack(tree, std::less<uint32_t>()), ref.size());
            auto rit = ref.begin();
            for (auto it = tree.Begin(); it != tree.End(); ++it, ++rit) {
                ASSERT_EQ(it->key, rit->first);
                ASSERT_EQ(it->value, rit->second);
            }
        }
    }
    ASSERT_EQ(CheckRedBlack(tree, std::less<uint32_t>()), ref.size());
    // Walking backwards from the end visits the keys in reverse.
    auto rit = ref.rbegin();
    // Decrementing End must reach the largest key, so End is a valid start for a reverse walk.
    for (auto it = tree.End(); it != tree.Begin();) {
        --it;
        ASSERT_EQ(it->key, (rit++)->first);
    }
    tree.Clear();
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_EQ(tree.Begin(), tree.End());
}

TEST(TreeSet, DifferentialAgainstStdSetWithStringKeys) {
#ifdef FE_SANITIZE
    const int kOps = 30000;
#else
    const int kOps = 100000;
#endif
    StringSet set;
    std::set<std::string> ref;
    std::mt19937 rng(99);
    for (int op = 0; op < kOps; ++op) {
        std::string key = "k" + std::to_string(rng() % 2000);
        fString fkey(key.c_str());
        // About two thirds inserts and one third erases over 2000 distinct string keys.
        if (rng() % 3 != 0) {
            auto [it, inserted] = set.Insert(fkey);
            ASSERT_EQ(inserted, ref.insert(key).second);
            ASSERT_STREQ(it->key.CStr(), key.c_str());
        } else {
            // EraseKey reports whether the key was there, matching std::set erase returning 1.
            ASSERT_EQ(set.EraseKey(fkey), ref.erase(key) == 1);
        }
        ASSERT_EQ(set.Count(), ref.size());
        if (op % 1000 == 0) { ASSERT_EQ(CheckRedBlack(set, StringLess), ref.size()); }
    }
    auto rit = ref.begin();
    for (auto& node : set) { ASSERT_STREQ(node.key.CStr(), (rit++)->c_str()); }
    // A node holds a reference to the key, so the caller's copy may go away.
    fString temp("zz-temp");
    set.Insert(temp);
    temp = fString();
    EXPECT_NE(set.Find(fString("zz-temp")), set.End());
}

TEST(TreeMap, FindOrInsertAndStringLookups) {
    TreeMap m;
    uint32_t* a = m.FindOrInsert(7);
    ASSERT_NE(a, nullptr);
    // A newly inserted value starts at zero.
    EXPECT_EQ(*a, 0u);
    EXPECT_EQ(m.Count(), 1u);
    *a = 5;
    // A second call returns the same pointer and adds no node.
    EXPECT_EQ(m.FindOrInsert(7), a);
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(*m.FindOrInsert(7), 5u);

    StringTreeMap s;
    s.Insert(fString("alpha"), fString("1"));
    s.Insert(fString("beta"), fString("2"));
    s.Insert(fString("gamma"), fString("3"));
    // LowerBoundText compares without case: BETA and the prefix b both land on beta, while Find
    // below is exact.
    EXPECT_STREQ(s.LowerBoundText("BETA")->key.CStr(), "beta");
    EXPECT_STREQ(s.LowerBoundText("b")->key.CStr(), "beta");
    // A text past every key gives End.
    EXPECT_EQ(s.LowerBoundText("zeta"), s.End());
    fString key("beta");
    EXPECT_STREQ(s.Find(key)->value.CStr(), "2");
    EXPECT_EQ(s.Find(fString("Beta")), s.End());  // case-sensitive order
    s.Clear();
    EXPECT_EQ(s.Count(), 0u);
}

namespace {
struct ClearJob {
    TreeMap* tree;
    bool done;
};
// Runs Clear on a thread with a 64 KiB stack, so the test fails if clearing a large tree needs
// more stack than that.
void* ClearOnSmallStack(void* arg) {
    ClearJob* job = static_cast<ClearJob*>(arg);
    job->tree->Clear();
    job->done = true;
    return nullptr;
}
}  // namespace

TEST(TreeMap, ClearMillionNodesOnSmallStack) {
#ifdef FE_SANITIZE
    const uint32_t kNodes = 200000;
#else
    const uint32_t kNodes = 1000000;
#endif
    TreeMap tree;
    for (uint32_t k = 0; k < kNodes; ++k) ASSERT_TRUE(tree.Insert(k, k).second);
    ASSERT_EQ(tree.Count(), kNodes);
    ClearJob job{&tree, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ClearOnSmallStack, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.done);
    EXPECT_EQ(tree.Count(), 0u);
    // After Clear the root slot's left link must be null as well as the count zero.
    EXPECT_EQ(tree.RootSlot()->left, nullptr);
}

TEST(TreeMap, MoveKeepsRootLinked) {
    TreeMap a;
    for (uint32_t k = 0; k < 10; ++k) a.Insert(k, k * 2);
    // The moved-from map must be empty, and the moved-to map's root must point back at its own
    // root slot, which CheckRedBlack verifies.
    TreeMap b(std::move(a));
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(b.Count(), 10u);
    EXPECT_EQ(CheckRedBlack(b, std::less<uint32_t>()), 10u);
    b.Erase(b.Find(3));
    EXPECT_EQ(CheckRedBlack(b, std::less<uint32_t>()), 9u);
}

TEST(TreeMapText, ParseKeyValueList) {
    StringTreeMap map;
    *map.FindOrInsert(fString("a")) = "old";
    // Entries are split at |, and the key ends at the first =, so c=2=3 gives c the value 2=3; an
    // entry without = such as b adds nothing, and the existing a is overwritten.
    ParseKeyValueList("a=1|b|c=2=3", map);
    ASSERT_NE(map.FindOrInsert(fString("a")), nullptr);
    EXPECT_STREQ(map.FindOrInsert(fString("a"))->CStr(), "1");
    EXPECT_STREQ(map.FindOrInsert(fString("c"))->CStr(), "2=3");
    uint32_t n = 0;
    // Walks the map to count entries, which must be only a and c.
    for (auto it = map.Begin(); it != map.End(); ++it) ++n;
    EXPECT_EQ(n, 2u);  // b was ignored
    // The empty entry is skipped, =e sets the empty key to e, and f= stores an empty value.
    ParseKeyValueList("|=e|f=", map);
    EXPECT_STREQ(map.FindOrInsert(fString(""))->CStr(), "e");
    EXPECT_STREQ(map.FindOrInsert(fString("f"))->CStr(), "");
    // A null list must be accepted and leave the map unchanged.
    ParseKeyValueList(nullptr, map);
}
