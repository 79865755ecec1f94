// The render layer's radix sort: a singly linked list is distributed into
// buckets of six key bits at a time, least significant first. Each pass is
// stable (records are appended to their bucket's tail) and the buckets are
// then joined in bucket order, so the whole sort is stable and linear in
// the list length times the key width over six.
//
// A pass walks linked records, so it waits on one memory load per record.
// To overlap those loads, a pass walks four stretches of the list at once:
// stretch j holds a quarter of the previous pass's buckets (consecutive, so
// together they are still the list in order) and is distributed into its
// own set of buckets. Joining bucket d of set 0, then of set 1 and so on
// keeps every record behind the records that came before it, so the pass
// stays stable.
#include "render/fragment/fRenderLayerBase.h"

namespace {

constexpr uint32_t kStretches = 4;

// Joins buckets [first, last) of the given sets, bucket-major, into a list
// ending in null; returns the head.
fRenderSortRecord* Join(fRenderSortBuckets* sets, uint32_t setCount, uint32_t first, uint32_t last) {
    fRenderSortRecord* head = nullptr;
    fRenderSortRecord** tail = &head;
    for (uint32_t b = first; b < last; ++b) {
        for (uint32_t s = 0; s < setCount; ++s) {
            if (!sets[s].heads[b]) continue;
            *tail = sets[s].heads[b];
            tail = sets[s].tails[b];
        }
    }
    *tail = nullptr;
    return head;
}

// Cuts the sets' buckets into kStretches lists of consecutive buckets.
void Stretch(fRenderSortBuckets* sets, uint32_t setCount, fRenderSortRecord* stretches[kStretches]) {
    const uint32_t count = sets[0].count;
    for (uint32_t j = 0; j < kStretches; ++j)
        stretches[j] = Join(sets, setCount, count * j / kStretches, count * (j + 1) / kStretches);
}

}  // namespace

fRenderSortRecord* fRenderLayerBase::Sort(fRenderSortRecord* list, uint32_t bits) {
    fRenderSortBuckets buckets;
    const uint32_t first = bits < fRenderSortBuckets::kBitsPerPass ? bits : fRenderSortBuckets::kBitsPerPass;
    buckets.Reset(first);
    buckets.remainingBits = bits - first;
    for (fRenderSortRecord* r = list; r;) {
        fRenderSortRecord* next = r->next;
        buckets.Add(r, 0);
        r = next;
    }
    return SortContinue(buckets);
}

fRenderSortRecord* fRenderLayerBase::SortContinue(fRenderSortBuckets& buckets) {
    uint32_t remaining = buckets.remainingBits;
    buckets.remainingBits = 0;
    if (remaining == 0) return Join(&buckets, 1, 0, buckets.count);

    fRenderSortRecord* stretches[kStretches];
    Stretch(&buckets, 1, stretches);
    fRenderSortBuckets sets[kStretches];
    for (uint32_t shift = fRenderSortBuckets::kBitsPerPass; remaining > 0;) {
        const uint32_t bits = remaining < fRenderSortBuckets::kBitsPerPass ? remaining : fRenderSortBuckets::kBitsPerPass;
        for (fRenderSortBuckets& set : sets) set.Reset(bits);
        fRenderSortRecord* a = stretches[0];
        fRenderSortRecord* b = stretches[1];
        fRenderSortRecord* c = stretches[2];
        fRenderSortRecord* d = stretches[3];
        // Four independent walks while all last, then each on its own.
        while (a && b && c && d) {
            fRenderSortRecord* na = a->next;
            fRenderSortRecord* nb = b->next;
            fRenderSortRecord* nc = c->next;
            fRenderSortRecord* nd = d->next;
            sets[0].Add(a, shift);
            sets[1].Add(b, shift);
            sets[2].Add(c, shift);
            sets[3].Add(d, shift);
            a = na;
            b = nb;
            c = nc;
            d = nd;
        }
        fRenderSortRecord* rest[kStretches] = {a, b, c, d};
        for (uint32_t j = 0; j < kStretches; ++j) {
            for (fRenderSortRecord* r = rest[j]; r;) {
                fRenderSortRecord* next = r->next;
                sets[j].Add(r, shift);
                r = next;
            }
        }
        shift += bits;
        remaining -= bits;
        if (remaining == 0) return Join(sets, kStretches, 0, sets[0].count);
        Stretch(sets, kStretches, stretches);
    }
    return nullptr;  // not reached
}
