// The kit's ordered map and string hash table against std::map and
// std::unordered_map: random inserts, lookups and erases.
#include <benchmark/benchmark.h>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/cont/fStringHashTable.h"
#include "core/cont/fTreeMap.h"

// The fixed seed 42 gives every benchmark the same keys. 32-bit random keys can repeat, so a map
// may end up with fewer than n entries.
static std::vector<uint32_t> Keys(size_t n) {
    std::mt19937 rng(42);
    std::vector<uint32_t> k(n);
    for (auto& v : k) v = rng();
    return k;
}

static void BM_TreeMap_InsertFindErase(benchmark::State& state) {
    // Keys are generated before timing, once per argument.
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        // The map is built and destroyed inside the timed loop, so its teardown counts too.
        TreeMap m;
        for (uint32_t k : keys) m.Insert(k, k);
        uint32_t sum = 0;
        for (uint32_t k : keys) sum += m.Find(k)->value;
        // Keys at even positions are erased. A repeated key may already be gone when it comes up
        // again.
        for (size_t i = 0; i < keys.size(); i += 2) m.EraseKey(keys[i]);
        benchmark::DoNotOptimize(sum);
    }
    // Counts n items per iteration, although each key is inserted, found and, for half of them,
    // erased.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TreeMap_InsertFindErase)->Arg(1000)->Arg(100000);

static void BM_stdMap_InsertFindErase(benchmark::State& state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::map<uint32_t, uint32_t> m;
        for (uint32_t k : keys) m.insert({k, k});
        uint32_t sum = 0;
        for (uint32_t k : keys) sum += m.find(k)->second;
        for (size_t i = 0; i < keys.size(); i += 2) m.erase(keys[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stdMap_InsertFindErase)->Arg(1000)->Arg(100000);

static std::vector<std::string> Names(size_t n) {
    std::vector<std::string> v;
    // Names differ because i * 7919 is distinct for each i.
    for (size_t i = 0; i < n; ++i) v.push_back("element_name_" + std::to_string(i * 7919));
    return v;
}

static void BM_StringHashTable_InsertFind(benchmark::State& state) {
    auto names = Names(state.range(0));
    std::vector<fString> keys;
    // The fString keys are built before timing, while the lookups pass the std::string's c_str.
    for (const auto& n : names) keys.push_back(fString(n.c_str()));
    for (auto _ : state) {
        // The table starts from NextPrime(16) rather than from a size fitted to n.
        fStringHashTable<uint32_t> t(NextPrime(16));
        for (uint32_t i = 0; i < keys.size(); ++i) t.FindOrInsert(keys[i])->value = i;
        uint32_t sum = 0;
        for (const auto& n : names) sum += t.Find(n.c_str())->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringHashTable_InsertFind)->Arg(1000)->Arg(50000);

static void BM_stdUnorderedMap_InsertFind(benchmark::State& state) {
    auto names = Names(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, uint32_t> t;
        // operator[] inserts each name, and a later name with the same text would overwrite the
        // value.
        for (uint32_t i = 0; i < names.size(); ++i) t[names[i]] = i;
        uint32_t sum = 0;
        for (const auto& n : names) sum += t.find(n)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_stdUnorderedMap_InsertFind)->Arg(1000)->Arg(50000);
