// The render layer's radix sort: a singly linked list is distributed into
// buckets of six key bits at a time, least significant first. Each pass is
// stable (records are appended to their bucket's tail) and the non-empty
// buckets are then joined in bucket order, so the whole sort is stable and
// linear in the list length times the key width over six.
#include "render/fragment/fRenderLayerBase.h"

namespace {

// Joins the buckets in order; returns the head.
fRenderSortRecord* Concatenate(fRenderSortBuckets& buckets) {
    fRenderSortRecord* head = nullptr;
    fRenderSortRecord** tail = &head;
    for (uint32_t b = 0; b < buckets.count; ++b) {
        if (!buckets.heads[b]) continue;
        *tail = buckets.heads[b];
        tail = buckets.tails[b];
    }
    *tail = nullptr;
    return head;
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
    fRenderSortRecord* list = Concatenate(buckets);
    uint32_t shift = fRenderSortBuckets::kBitsPerPass;
    for (uint32_t remaining = buckets.remainingBits; remaining > 0;) {
        const uint32_t bits = remaining < fRenderSortBuckets::kBitsPerPass ? remaining : fRenderSortBuckets::kBitsPerPass;
        buckets.Reset(bits);
        for (fRenderSortRecord* r = list; r;) {
            fRenderSortRecord* next = r->next;
            buckets.Add(r, shift);
            r = next;
        }
        list = Concatenate(buckets);
        shift += bits;
        remaining -= bits;
    }
    buckets.remainingBits = 0;
    return list;
}
