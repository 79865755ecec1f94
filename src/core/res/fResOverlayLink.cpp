// Overlay linking: placing shared blocks, fixups, links, activation,
// references, symbol lookup, and releasing what a part or overlay holds.
#include <cstdlib>
#include <cstring>
#include <new>
#include "core/debug/fReport.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayNames.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/res/fResSharedBlockTable.h"
#include "core/str/fHash.h"

using namespace fResFormat;

namespace {

// Writes in host order through memcpy, so the slot need not be 4-byte aligned.
void Store32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }

uint32_t OffsetOf(const void* p) { return Ptr32<const void>::Make(p).offset; }

uint8_t* MemoryOf(uint32_t offset) { return static_cast<uint8_t*>(Ptr32<void>::FromOffset(offset).Get()); }

// The value a pointer to a symbol receives: its data address, flag bits cleared.
uint32_t ResolvedValue(const fResEntry& e) { return e.data & ~fResEntry::kStateMask; }

// Every pointer waiting on the symbol gets the same value, its data with the state bits cleared.
// Nodes without a pointer are passed over.
void WriteFixups(fResEntry& e) {
    const uint32_t v = ResolvedValue(e);
    for (fResFixupNode* n = e.fixups; n; n = n->next)
        if (n->pointer) Store32(n->pointer, v);
}

}  // namespace

// ---- addresses -----------------------------------------------------------

uint8_t* fResOverlayData::GetBlockMemory(uint32_t globalBlock) {
    // Maps the global block index to its part, then to that part's block list by subtracting
    // firstBlock. Null when the part is absent or its block list is not set up yet.
    const uint32_t part = FindPartByBlock(m_parts, m_header.partCount, globalBlock);
    if (part == kNoPart) return nullptr;
    fResPartState* ps = GetPartState(part);
    if (!ps || !ps->blocks) return nullptr;
    return MemoryOf(ps->blocks[globalBlock - m_parts[part].firstBlock].memory);
}

// A part counts once its blocks are placed, so that kinds can bound what
// they read while their streams finish, before the part is marked read.
uint32_t fResOverlayData::BlockBytesFrom(const void* address) {
    const uint8_t* a = static_cast<const uint8_t*>(address);
    for (uint32_t p = 0; m_parts && p < m_header.partCount; ++p) {
        fResPartState* ps = GetPartState(p);
        if (!ps || !(ps->IsLoaded() || ps->placed) || !ps->blocks) continue;
        for (uint32_t b = 0; b < m_parts[p].blockCount; ++b) {
            const fResBlockRecord& br = ps->blocks[b];
            const uint8_t* mem = MemoryOf(br.memory);
            // Linear scan. Returns the bytes from address to the end of its block (70 for an
            // address 30 bytes into a 100-byte block), or 0 when no placed or loaded block holds
            // it.
            if (mem && a >= mem && a < mem + br.size) return (uint32_t)(mem + br.size - a);
        }
    }
    return 0;
}

uint32_t fResOverlayData::PartOfAddress(const void* address) {
    const uint8_t* a = static_cast<const uint8_t*>(address);
    for (uint32_t p = 0; m_parts && p < m_header.partCount; ++p) {
        fResPartState* ps = GetPartState(p);
        // Unlike in BlockBytesFrom, a part that is only placed does not count here.
        if (!ps || !ps->IsLoaded() || !ps->blocks) continue;
        for (uint32_t b = 0; b < m_parts[p].blockCount; ++b) {
            const fResBlockRecord& br = ps->blocks[b];
            const uint8_t* mem = MemoryOf(br.memory);
            if (mem && a >= mem && a < mem + br.size) return p;
        }
    }
    return kNoPart;
}

bool fResOverlayData::HoldPart(uint32_t part) {
    fResLockGuard lock;
    // Indexes at kNoPart and above never reach GetPartState, and holds are taken only on loaded
    // parts.
    fResPartState* ps = part < kNoPart ? GetPartState(part) : nullptr;
    if (!ps || !ps->IsLoaded()) return false;
    ++ps->holds;
    return true;
}

void fResOverlayData::ReleasePart(uint32_t part) {
    fResLockGuard lock;
    fResPartState* ps = part < kNoPart ? GetPartState(part) : nullptr;
    // A release without a matching hold leaves the count at zero instead of wrapping.
    if (ps && ps->holds) --ps->holds;
}

bool fResOverlayData::IsPartHeld(uint32_t part) {
    fResLockGuard lock;
    fResPartState* ps = part < kNoPart ? GetPartState(part) : nullptr;
    return ps && ps->holds != 0;
}

// Memory of a virtual address with width bytes inside its block; null when
// no loaded block holds it.
static uint8_t* Resolve(fResOverlayData& o, uint32_t address, uint32_t width, bool* covered) {
    *covered = false;
    const uint32_t part = FindPartByAddress(o.Parts(), o.Header().partCount, address);
    if (part == kNoPart) return nullptr;
    fResPartState* ps = o.GetPartState(part);
    if (!ps || !ps->blocks) return nullptr;
    const bool words = (o.Header().flags & kFlagWordAddresses) != 0;
    const uint32_t b = FindBlockByAddress(ps->blocks, o.Parts()[part].blockCount, address, words);
    if (b == kNoBlock) return nullptr;
    const fResBlockRecord& br = ps->blocks[b];
    // With word addresses the distance is in 4-byte units and is scaled to bytes: address 0x105 in
    // a block at 0x100 gives byte offset 20.
    const uint64_t diff = words ? (uint64_t)(address - br.address) * 4 : address - br.address;
    // The width must fit inside the block. Width 0 lets the address equal the block's end.
    if (diff + width > br.size) return nullptr;
    *covered = true;
    // covered is already true here, so callers can tell an address inside a block without memory
    // from one outside every block.
    uint8_t* mem = MemoryOf(br.memory);
    return mem ? mem + diff : nullptr;
}

uint8_t* fResOverlayData::AddressToMemory(uint32_t address) {
    bool covered;
    return Resolve(*this, address, 0, &covered);
}

// Pointer fixups of the part: the source must lie in a block of a part
// that exists, 4 bytes inside it, and the target inside a block; parts not
// loaded cannot be checked and are left to the writes (which skip them).
bool fResOverlayData::CheckPointerFixups(uint32_t part) {
    // Stops at the first failing fixup. The source needs 4 bytes inside its block for the stored
    // word; the target only has to lie within a block or at its end.
    for (uint32_t i = m_parts[part].firstPointerFixup; i < PointerFixupEnd(part); ++i) {
        const fResPointerFixup& f = m_pointerFixups[i];
        for (int side = 0; side < 2; ++side) {
            const uint32_t a = side ? f.target : f.source;
            const uint32_t p = FindPartByAddress(m_parts, m_header.partCount, a);
            if (p == kNoPart) return false;
            fResPartState* ps = GetPartState(p);
            // The target part exists but its blocks are not known yet, so this side is not
            // checked.
            if (!ps || !ps->blocks) continue;
            bool covered;
            Resolve(*this, a, side ? 0 : 4, &covered);
            if (!covered) return false;
        }
    }
    return true;
}

void fResOverlayData::ApplyPointerFixups(uint32_t first, uint32_t end, uint32_t minTarget, uint32_t maxTarget) {
    for (uint32_t i = first; i < end; ++i) {
        const fResPointerFixup& f = m_pointerFixups[i];
        if (f.target < minTarget || f.target > maxTarget) continue;
        bool covered;
        uint8_t* src = Resolve(*this, f.source, 4, &covered);
        if (!src) continue;
        uint8_t* dst = Resolve(*this, f.target, 0, &covered);
        // A source that resolves gets the target's arena offset plus addend. It gets 0 when the
        // target's block has no memory or the target lies outside every block.
        Store32(src, dst ? OffsetOf(dst) + f.addend : 0);
    }
}

void fResOverlayData::RefreshPointersInto(uint32_t part) {
    const fResPartRecord& r = m_parts[part];
    // A part with no blocks, or with both addresses zero, has nothing that other parts can point
    // into.
    if (!r.blockCount || (r.firstAddress == 0 && r.lastAddress == 0)) return;
    for (uint32_t p = 0; p < m_header.partCount; ++p) {
        if (p == part) continue;
        fResPartState* ps = GetPartState(p);
        if (!ps || !ps->IsLoaded()) continue;
        uint32_t lo = m_parts[p].firstPointerFixup, hi = PointerFixupEnd(p);
        const uint32_t end = hi;
        // This lower-bound search assumes each part's fixups are sorted by target.
        while (lo < hi) {  // first fixup whose target is at least the part's first address
            const uint32_t mid = lo + (hi - lo) / 2;
            if (m_pointerFixups[mid].target < r.firstAddress)
                lo = mid + 1;
            else
                hi = mid;
        }
        uint32_t stop = lo;
        while (stop < end && m_pointerFixups[stop].target <= r.lastAddress) ++stop;
        ApplyPointerFixups(lo, stop, r.firstAddress, r.lastAddress);
    }
}

// ---- finalising a part ---------------------------------------------------

bool fResOverlayData::FinaliseStructuredData_RL(uint32_t part) {
    // Runs under LockParts throughout, and every early return unlocks first. A failure before any
    // memory is assigned leaves the part's blocks as they were.
    fResPartState* ps = GetPartState(part);
    if (!ps) return false;
    const fResPartRecord& r = m_parts[part];
    LockParts();
    if (!CheckPointerFixups(part)) {
        UnlockParts();
        return false;
    }
    // 1. Structured data: entries become {name address, link address}.
    if (ps->structured) {
        const fResStructuredHead* head = reinterpret_cast<const fResStructuredHead*>(ps->structured);
        ps->runs = reinterpret_cast<fResRunRecord*>(ps->structured + sizeof *head);
        // The block holds the head, then the runs, then the entries, already converted. runs and
        // entries point into ps->structured and stay valid only until FinishPartLoad frees it.
        ps->entries = reinterpret_cast<::fResEntryRecord*>(ps->runs + head->runCount);
        for (uint32_t i = 0; i < head->entryCount; ++i) {
            uint32_t w[2];
            memcpy(w, &ps->entries[i], 8);
            // A symbol index and a link index become the arena offsets of that symbol's name text
            // and of that link. memcpy keeps the access unaligned-safe.
            const uint32_t w2[2] = {OffsetOf(DataText(m_symbols[w[0]].name)), OffsetOf(&ps->links[w[1]])};
            memcpy(&ps->entries[i], w2, 8);
        }
    } else {
        ps->runs = nullptr;
        ps->entries = nullptr;
    }
    // 2. Symbol groups: skipped blocks take their shared block's memory; the
    // blocks of one read run become separate heap blocks.
    fLockedHeap* heap = GetPartHeap(part);
    uint32_t b = 0;
    for (uint32_t g = 0; g < r.ownGroupCount; ++g) b += ps->groups[g].blockCount;
    // first is the index of the first symbol-group block. m_pairs is indexed from it, so pair i
    // belongs to block first + i.
    const uint32_t first = b;
    // A block that takes a shared block's memory must fit in it.
    for (uint32_t i = first; i < r.blockCount; ++i) {
        fResSharedBlock* shared = m_pairs && i - first < m_pairCount ? m_pairs[i - first].block : nullptr;
        // Every block is checked before any memory is assigned, so failing here changes nothing. A
        // skipped block (memory 0) may not take a shared block smaller than itself.
        if (ps->blocks[i].memory == 0 && shared && shared->memory && shared->requestedSize < ps->blocks[i].size) {
            UnlockParts();
            return false;
        }
    }
    heap->Lock();
    for (uint32_t g = r.ownGroupCount; g < (uint32_t)r.ownGroupCount + r.symbolGroupCount; ++g) {
        bool previousRead = false;
        for (uint32_t i = 0; i < ps->groups[g].blockCount; ++i, ++b) {
            fResBlockRecord& br = ps->blocks[b];
            fResSharedBlock* shared = m_pairs && b - first < m_pairCount ? m_pairs[b - first].block : nullptr;
            if (br.memory == 0) {
                // A skipped block takes the shared block's memory, or 0 when there is none, and
                // ends the current read run.
                br.memory = shared ? shared->memory.offset : 0;
                previousRead = false;
                continue;
            }
            // Without compression, consecutive read blocks came from one allocation. Splitting at
            // the current block's start makes the previous block a heap block of its own, so each
            // can be freed alone. Failure is fatal.
            if (!ps->compression && previousRead) {
                fResBlockRecord& prev = ps->blocks[b - 1];
                if (!heap->Heap().SplitBlock(MemoryOf(prev.memory), prev.size, MemoryOf(br.memory))) {
                    heap->Unlock();
                    ReportMessage(kReportFatalError, nullptr, "Unable to split shared symbol block!", "_fRes", 0,
                                  __FILE__, __LINE__, "fResOverlayData::FinaliseStructuredData_RL");
                    ExitAfterFatalError();
                }
            }
            // The shared block now points at this read block's memory, so later users that skip
            // the block share this copy.
            if (shared) shared->memory = Ptr32<void>::FromOffset(br.memory);
            previousRead = true;
        }
    }
    heap->Unlock();
    // From here BlockBytesFrom counts this part, and FreePartState no longer frees symbol-group
    // memory itself.
    ps->placed = 1;
    // 3. Local fixups.
    for (uint32_t i = 0; i < r.localFixupCount; ++i) {
        const fResLocalFixup& f = m_context->locals[i];
        uint8_t* src = MemoryOf(ps->blocks[f.sourceBlock].memory);
        if (!src) continue;
        uint8_t* dst = MemoryOf(ps->blocks[f.targetBlock].memory);
        // A local fixup links two blocks of the same part. The slot gets the target's arena
        // offset, or 0 when the target block has no memory.
        Store32(src + f.sourceOffset, dst ? OffsetOf(dst + f.targetOffset) : 0);
    }
    // 4. Import fixups: each pointer waits on its symbol's value.
    if (ps->importCount) {
        ps->fixupNodes = static_cast<fResFixupNode*>(heap->Alloc(16, ps->importCount * (uint32_t)sizeof(fResFixupNode), 0));
        if (!ps->fixupNodes) {
            UnlockParts();
            return false;
        }
        for (uint32_t i = 0; i < ps->importCount; ++i) {
            const fResImportFixup& f = ps->imports[i];
            fResFixupNode& n = ps->fixupNodes[i];
            uint8_t* mem = MemoryOf(ps->blocks[f.block].memory);
            // Nodes start empty, so FreePartState, which tests backLink, skips the nodes whose
            // block had no memory.
            n = fResFixupNode{nullptr, nullptr, nullptr};
            if (!mem) continue;
            fResEntry& e = m_symbolStates[f.symbol];
            n.pointer = mem + f.offset;
            // The slot gets the symbol's current value now, and WriteFixups rewrites it whenever
            // that value changes.
            Store32(n.pointer, ResolvedValue(e));
            n.next = e.fixups;
            n.backLink = &e.fixups;
            if (e.fixups) e.fixups->backLink = &n.next;
            // The node goes to the head of the symbol's list. backLink holds the address of
            // whatever points at the node, so removing it needs no search.
            e.fixups = &n;
        }
    }
    MemFree(ps->imports);
    ps->imports = nullptr;
    // 5. Symbols.
    if (part == m_header.mainPart) SetUpMainPart();
    SetUpLinks(part, *ps);
    // 6, 7. Pointer fixups of the part, then the other parts' pointers into it.
    ApplyPointerFixups(r.firstPointerFixup, PointerFixupEnd(part), 0, 0xFFFFFFFF);
    RefreshPointersInto(part);
    UnlockParts();
    return true;
}

// Resets each symbol to owner this, data 2 and no definitions. ActivateLinks also gives data 2 to
// a symbol left without any definition.
void fResOverlayData::SetUpMainPart() {
    for (uint32_t s = 0; s < m_header.symbolCount; ++s) {
        fResEntry& e = m_symbolStates[s];
        e.owner = this;
        e.data = 2;
        e.links = nullptr;
    }
    for (uint32_t i = 0; i < m_header.referenceCount; ++i) {
        const fResReferenceRecord& rec = m_refRecords[i];
        // A name offset outside the read data gives a null name, leaving only the hash to identify
        // the symbol.
        const char* name = rec.name < m_readDataSize ? DataText(rec.name) : nullptr;
        // m_references is raw storage. Each reference is built in place, and its default handle is
        // destroyed and rebuilt with the record's name and hash. FreeTables destroys them only
        // while m_referencesBuilt is set.
        fResOverlayReference* ref = new (&m_references[i]) fResOverlayReference();
        ref->overlay = this;
        ref->record = &rec;
        ref->handle.~fResHandle();
        new (&ref->handle) fResHandle(name, rec.nameHash, nullptr);
        // As listener, the reference rewrites its slot through OnHandleChanged whenever the handle
        // changes.
        ref->handle.AddListener(ref);
    }
    m_referencesBuilt = true;
}

void fResOverlayData::SetUpLinks(uint32_t part, fResPartState& ps) {
    for (uint32_t i = 0; i < ps.linkCount; ++i) {
        const fResLinkRecord& rec = ps.linkRecords[i];
        const bool hasBlock = rec.block != kNoBlock;
        // Records whose symbol or block is out of range are skipped, and their link slot stays
        // untouched. kNoBlock marks a definition without memory, whose value stays 0.
        if (rec.symbol >= m_header.symbolCount || (hasBlock && rec.block >= m_parts[part].blockCount)) continue;
        uint32_t value = 0;
        if (hasBlock) {
            const fResBlockRecord& br = ps.blocks[rec.block];
            if (rec.offset > br.size) continue;
            if (uint8_t* mem = MemoryOf(br.memory)) value = OffsetOf(mem + rec.offset);
        }
        fResLink& l = ps.links[i];
        fResEntry& e = m_symbolStates[rec.symbol];
        l.entry = &e;
        l.value = value;
        l.part = part | (value ? fResLink::kPresentBit : 0);
        if (!e.links) {
            l.next = l.prev = nullptr;
            e.links = &l;
        } else {
            // The first link added becomes the head and keeps that place, and later links go in
            // right after it, so ActivateLinks reads the head's value. Links A, B, C added in that
            // order end up as A, C, B.
            fResLink* head = e.links;
            l.prev = head;
            l.next = head->next;
            if (head->next) head->next->prev = &l;
            head->next = &l;
        }
    }
}

void fResOverlayData::ActivateLinks(fResPartState& ps) {
    for (uint32_t i = 0; i < ps.linkCount; ++i) {
        fResEntry* e = ps.links[i].entry;
        // A data value of 4 or more already holds a value and is kept. Only smaller state values
        // are replaced, by the head definition's value or by 2 when no definition is left.
        if (!e || e->data >= 4) continue;
        e->data = e->links ? (e->links->value & ~fResEntry::kStateMask) : 2;
        WriteFixups(*e);
    }
}

void fResOverlayData::TellKinds(uint32_t code, uint32_t part) {
    const fString partName(part < m_header.partCount ? PoolText(m_parts[part].name) : "");
    for (uint32_t t = 0; t < m_header.typeCount; ++t) {
        fResTypeInfo* kind = m_typeTable.slots ? m_typeTable.slots[t] : nullptr;
        if (!kind || !kind->WantsEntryEvents()) continue;
        // Each type covers symbols from firstSymbol through firstSymbol + symbolCount - 1. Only
        // present symbols are reported, and only to kinds that ask for entry events.
        for (uint32_t s = m_types[t].firstSymbol; s < m_types[t].firstSymbol + m_types[t].symbolCount; ++s) {
            fResEntry& e = m_symbolStates[s];
            if (e.IsPresent()) kind->EntryEvent(this, e.GetData(), &e, code, partName);
        }
    }
}

void fResOverlayData::FinishPartLoad(uint32_t part) {
    if (part == kDebugPartIndex || !m_parts) return;
    if (part == kMainPartIndex) part = m_header.mainPart;
    if (part >= m_header.partCount) return;
    fResPartState* ps = GetPartState(part);
    const bool main = part == m_header.mainPart;
    if (ps && ps->IsLoaded()) {
        LockParts();
        ps->state = fResPartState::kLinked;
        ActivateLinks(*ps);
        UnlockParts();
        // Kinds are told after the parts lock is released. For parts other than the main part,
        // handles are rebound, since the new definitions may resolve them.
        TellKinds(main ? kResEntryEventOwnLinked : kResEntryEventLinked, part);
        if (!main) RebindHandles();
    }
    if (main) {
        m_state = kStateLinked;
        if (m_owner) {
            // Handles that looked the overlay's names up before it was linked find them now.
            m_owner->QueueRebind();
            m_owner->PropagateChange();
        }
        for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i) {
            fResOverlayData* d = m_dependencies[i] ? m_dependencies[i]->GetOverlay() : nullptr;
            // A dependency that is still loading is marked completed and finished as a main part,
            // which in turn sets it linked.
            if (d && d->m_state == kStateLoading) {
                d->m_state = kStateCompleted;
                d->FinishPartLoad(kMainPartIndex);
            }
        }
        // References are bound after the dependencies are linked, so lookups through those
        // dependencies can succeed.
        BindReferences();
    } else if (m_referencesBuilt) {
        // References whose slots lie in this part get their values now.
        for (uint32_t i = 0; i < m_header.referenceCount; ++i) {
            const uint32_t blk = m_refRecords[i].block;
            // The unsigned difference is taken only after blk is known to be at least firstBlock.
            // It picks the references whose slot lies in this part.
            if (blk >= m_parts[part].firstBlock && blk - m_parts[part].firstBlock < m_parts[part].blockCount)
                WriteReference(m_references[i]);
        }
    }
    if (ps) {
        // Link records and the structured block were needed only while finalising. runs and
        // entries pointed into the structured block, so they are cleared with it.
        MemFree(ps->linkRecords);
        ps->linkRecords = nullptr;
        MemFree(ps->structured);
        ps->structured = nullptr;
        ps->runs = nullptr;
        ps->entries = nullptr;
    }
}

// ---- references ----------------------------------------------------------

void fResOverlayReference::OnHandleChanged() {
    if (overlay) overlay->WriteReference(*this);
}

void fResOverlayData::WriteReference(fResOverlayReference& ref) {
    if (!ref.record || !m_parts) return;
    const uint32_t part = FindPartByBlock(m_parts, m_header.partCount, ref.record->block);
    if (part == kNoPart) return;
    fResPartState* ps = GetPartState(part);
    if (!ps || !ps->IsLoaded() || !ps->blocks) return;
    const fResBlockRecord& br = ps->blocks[ref.record->block - m_parts[part].firstBlock];
    uint8_t* mem = MemoryOf(br.memory);
    // The offset counts 4-byte units under kFlagWordAddresses. A slot that does not fit 4 bytes
    // inside its block is left unwritten.
    const uint64_t off = (m_header.flags & kFlagWordAddresses) ? (uint64_t)ref.record->offset * 4 : ref.record->offset;
    if (!mem || off + 4 > br.size) return;
    const fResEntry* e = ref.handle.GetEntry();
    Store32(mem + off, e && e->IsPresent() ? e->data : 0);
}

void fResOverlayData::BindReferences() {
    if (!m_referencesBuilt) return;
    for (uint32_t i = 0; i < m_header.referenceCount; ++i) {
        fResOverlayReference& ref = m_references[i];
        fResScope* scope = m_registeredIn;
        // With kFlagBindByLookup, a name the owner scope already holds is bound there instead of
        // in the scope the overlay is registered in.
        if ((m_header.flags & kFlagBindByLookup) && m_owner &&
            fResScope::FindEntry(m_owner, ref.handle.GetName(), m_refRecords[i].nameHash))
            scope = m_owner;
        ref.handle.SetScope(scope);
        ref.handle.Bind();
        WriteReference(ref);
    }
}

// ---- lookups -------------------------------------------------------------

fResEntry* fResOverlayData::FindSymbol(const fString& name, const fString& extension, uint32_t nameHash) {
    // The scope set is searched whatever the overlay's state. The overlay's own symbols are
    // searched only once it is linked.
    if (m_scopeSet)
        if (fResEntry* e = m_scopeSet->FindRecord(name, extension, nameHash)) return e;
    if (m_state != kStateLinked) return nullptr;
    fResEntry* unresolved = nullptr;
    for (uint32_t t = 0; t < m_header.typeCount; ++t) {
        fResTypeInfo* kind = m_typeTable.slots ? m_typeTable.slots[t] : nullptr;
        if (!kind || kind->GetExtension() != extension) continue;
        // Only the first type whose kind has the extension is searched (the break ends the loop).
        // The lower-bound search assumes that type's symbols are sorted by nameHash, and only the
        // first symbol with the hash is examined.
        uint32_t lo = m_types[t].firstSymbol, hi = lo + m_types[t].symbolCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (m_symbols[mid].nameHash < nameHash)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < m_types[t].firstSymbol + m_types[t].symbolCount && m_symbols[lo].nameHash == nameHash) {
            fResEntry& e = m_symbolStates[lo];
            // Zero state bits mean a resolved entry, which is returned at once. Otherwise the
            // entry is kept in case no resolved one turns up; among unresolved matches the
            // overlay's own wins, then the first dependency's.
            if ((e.data & fResEntry::kStateMask) == 0) return &e;
            unresolved = &e;
        }
        break;
    }
    for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i) {
        if (!m_dependencies[i]) continue;
        fResEntry* e = m_dependencies[i]->FindRecord(name, extension, nameHash);
        if (!e) continue;
        if ((e->data & fResEntry::kStateMask) == 0) return e;
        if (!unresolved) unresolved = e;
    }
    return unresolved;
}

void fResOverlayData::VisitOverlays(fResOverlayVisitor* visitor) {
    // Only a linked overlay with an owner is visited, followed by each dependency in turn, depth
    // first.
    if (m_state != kStateLinked || !m_owner) return;
    m_owner->VisitSelf(visitor);
    for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i)
        if (m_dependencies[i]) m_dependencies[i]->VisitOverlays(visitor);
}

void fResOverlayData::RebindHandles() {
    for (uint32_t s = 0; m_symbolStates && s < m_header.symbolCount; ++s) {
        fResEntry& e = m_symbolStates[s];
        if (!e.firstHandle) continue;
        // Binding moves handles between rings: take the ring's members first.
        uint32_t n = 0;
        fResHandle* h = e.firstHandle;
        do {
            ++n;
            h = h->GetRingNext();
        } while (h && h != e.firstHandle);
        fResHandle** ring = static_cast<fResHandle**>(MemAlloc(n * (uint32_t)sizeof(fResHandle*)));
        // If the snapshot cannot be allocated, that symbol's handles are not rebound.
        if (!ring) continue;
        h = e.firstHandle;
        for (uint32_t i = 0; i < n; ++i, h = h->GetRingNext()) ring[i] = h;
        for (uint32_t i = 0; i < n; ++i) ring[i]->Bind();
        MemFree(ring);
    }
}

// Returns 0 when no overlay has the part and 1 when one has it but has not linked it. Returns 2
// when every overlay that has it has linked it; any single 1 decides at once.
uint32_t fResOverlayData::IsPartLoaded(const fString& name) {
    uint32_t answer = 0;
    const uint32_t part = FindPart(name);
    if (part != kNoPart) {
        fResPartState* ps = GetPartState(part);
        if (!ps || ps->state != fResPartState::kLinked) return 1;
        answer = 2;
    }
    for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i) {
        fResOverlayData* d = m_dependencies[i] ? m_dependencies[i]->GetOverlay() : nullptr;
        if (!d) continue;
        const uint32_t a = d->IsPartLoaded(name);
        if (a == 1) return 1;
        if (a == 2) answer = 2;
    }
    return answer;
}

bool fResOverlayData::HasPart(const fString& name) {
    if (FindPart(name) != kNoPart) return true;
    for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i)
        if (m_dependencies[i] && m_dependencies[i]->HasPart(name)) return true;
    return false;
}

// ---- auxiliary names and the debug description ---------------------------

fString fResOverlayData::GetAuxFileNameByEntry(uint32_t* outValue, const fString& variant, const fResEntry* entry) {
    // entry must point into this overlay's symbol state array, and the pointer difference gives
    // the symbol index.
    if (!m_symbolStates || entry < m_symbolStates || entry >= m_symbolStates + m_header.symbolCount) return fString();
    const uint32_t s = (uint32_t)(entry - m_symbolStates);
    return GetAuxFileName(outValue, DataText(m_symbols[s].name), KindOf(s), variant);
}

fString fResOverlayData::GetAuxFileName(uint32_t* outValue, const fString& symbolName, const fResTypeInfo* kind,
                                        const fString& variant) {
    if (!m_symbols || !kind) return fString();
    // Symbols are hashed lower-cased; files written before that hash mixed
    // case as written.
    const uint32_t hash = HashStringNoCase(symbolName.CStr()), asWritten = HashString(symbolName.CStr());
    for (uint32_t s = 0; s < m_header.symbolCount; ++s) {
        // Only the first symbol of the kind whose hash matches either way is tried. The break
        // stops the search after that symbol's aux entries, whose variant is compared without
        // case.
        if ((m_symbols[s].nameHash != hash && m_symbols[s].nameHash != asWritten) || KindOf(s) != kind) continue;
        for (uint32_t i = 0; i < m_header.auxCount; ++i) {
            if (m_aux[i].symbol != s || variant.CompareCStrNoCase(DataText(m_aux[i].variant)) != 0) continue;
            if (outValue) *outValue = m_aux[i].value;
            fString n = symbolName;
            n += ":";
            n += kind->GetExtension();
            // The name becomes symbol:extension with every ':' turned into '_', so symbol "a:b"
            // with extension "c" becomes "a_b_c".
            n.ReplaceChar(':', '_', 0, n.Length());
            fResLock* lock = fRes::GetLock();
            fString d;
            if (lock) {
                fString aux = lock->GetAuxDirectory();
                // A leading backslash is dropped from the aux directory. Without a lock, the
                // directory is just the overlay's path.
                if (aux.Length() && aux[0] == '\\') aux = aux.SubstringCopy(1, 0xFFFFFFFFu);
                d = fResNames::KindDirectory(lock->GetRootDirectory(), aux);
            }
            d += m_path;
            return fResNames::MakeAuxFileName(d, n, variant, 256, (m_header.flags & kFlagShortenAux) != 0);
        }
        break;
    }
    return fString();
}

bool fResOverlayData::Describe(const void* address, fString& name, fString& rest, int32_t& line) {
    name = fString();
    rest = fString();
    line = -1;
    if (m_state != kStateLinked || !m_debugLoaded || !m_debugRegion) return false;
    const uint8_t* a = static_cast<const uint8_t*>(address);
    const uint8_t* lines = m_debugRegion + m_header.debugTextSize;
    // Uses the layout ComputeDebugRegionSize gives: the lines follow the text, and the entries
    // follow the index words, which are rounded up to 16 bytes.
    const uint8_t* entries = lines + (size_t)m_header.debugLineCount * 16 +
                             (((size_t)m_header.debugIndexCount * 4 + 15) & ~(size_t)15);
    for (uint32_t p = 0; p < m_header.partCount; ++p) {
        fResPartState* ps = GetPartState(p);
        if (!ps || !ps->IsLoaded() || !ps->blocks) continue;
        // The part's line records start at debugBase. Each block before the one holding the
        // address moves past its own debugCount lines.
        uint64_t lineBase = m_parts[p].debugBase;
        for (uint32_t b = 0; b < m_parts[p].blockCount; ++b) {
            const fResBlockRecord& br = ps->blocks[b];
            const uint8_t* mem = MemoryOf(br.memory);
            if (!mem || a < mem || a >= mem + br.size) {
                lineBase += br.debugCount;
                continue;
            }
            const uint32_t offset = (uint32_t)(a - mem);
            const uint8_t* chosen = nullptr;
            // Picks the last of the block's lines whose first word is at most the offset, never
            // reading past debugLineCount.
            for (uint64_t i = lineBase; i < lineBase + br.debugCount && i < m_header.debugLineCount; ++i) {
                uint32_t first;
                memcpy(&first, lines + i * 16, 4);
                if (first <= offset) chosen = lines + i * 16;
            }
            if (!chosen) return false;
            uint32_t rec[4];
            memcpy(rec, chosen, 16);
            // Word 1 of a line is its entry index and word 2 its line number. An entry index out
            // of range fails.
            if (rec[1] >= m_header2.debugEntryCount) return false;
            uint32_t textOffset;
            memcpy(&textOffset, entries + (size_t)rec[1] * 24, 4);
            const char* text = TextAt(m_debugRegion, m_header.debugTextSize, textOffset);
            // The text is split at its last ';', so "a;b;c" gives name "a;b" and rest "c". Without
            // a ';', all of it is the name.
            const char* semi = strrchr(text, ';');
            name = semi ? fString::FromBuffer(text, (uint32_t)(semi - text)) : fString(text);
            rest = semi ? fString(semi + 1) : fString();
            line = (int32_t)rec[2];
            return true;
        }
    }
    return false;
}

// ---- releasing -----------------------------------------------------------

namespace {
// No block of the heap is in use (its allocation count only ever grows).
bool HoldsNothing(fLockedHeap* h) {
    h->Lock();
    const bool empty = h->Heap().GetBytesInUse() == 0;
    h->Unlock();
    return empty;
}
}  // namespace

void fResOverlayData::FreePartState(uint32_t part, fResPartState* ps) {
    LockParts();
    // Pointers waiting on symbols leave their lists.
    for (uint32_t i = 0; ps->fixupNodes && i < ps->importCount; ++i) {
        fResFixupNode& n = ps->fixupNodes[i];
        // Nodes that were never linked have a null backLink. A linked node splices its successor
        // into whatever pointed at it.
        if (!n.backLink) continue;
        *n.backLink = n.next;
        if (n.next) n.next->backLink = n.backLink;
    }
    // Definitions leave their symbols.
    for (uint32_t i = 0; ps->links && i < ps->linkCount; ++i) {
        fResLink& l = ps->links[i];
        if (!l.entry) continue;
        // A definition at the head hands the head to its successor.
        if (l.entry->links == &l) l.entry->links = l.next;
        if (l.prev) l.prev->next = l.next;
        if (l.next) l.next->prev = l.prev;
    }
    // Blocks: own memory is freed, shared blocks released.
    if (ps->blocks && ps->groups && m_parts && ps->memoryValid) {
        const fResPartRecord& r = m_parts[part];
        uint32_t b = 0;
        fResSharedBlockTable* table = fResSharedBlockTable::Get();
        for (uint32_t g = 0; g < (uint32_t)r.ownGroupCount + r.symbolGroupCount; ++g) {
            bool previousHadMemory = false;
            if (g < r.ownGroupCount) {
                // One allocation per run of blocks laid end to end.
                const uint32_t end = b + ps->groups[g].blockCount;
                while (b < end && b < r.blockCount) {
                    // Each run that OwnRunLength finds is one allocation starting at its first
                    // block. Only that block's memory is freed, and the whole run is zeroed; the
                    // count is clamped to blockCount.
                    const uint32_t n = OwnRunLength(ps->blocks + b, (end < r.blockCount ? end : r.blockCount) - b,
                                                    ps->groups[g].alignment);
                    MemFree(MemoryOf(ps->blocks[b].memory));
                    for (uint32_t i = 0; i < n; ++i) ps->blocks[b++].memory = 0;
                }
                continue;
            }
            for (uint32_t i = 0; i < ps->groups[g].blockCount && b < r.blockCount; ++i, ++b) {
                fResBlockRecord& br = ps->blocks[b];
                const bool hasMemory = br.memory != 0;
                if (fResTypeInfo* kind = KindOf(br.symbol); kind && table) {
                    // Before the blocks are placed, a run of read blocks is one
                    // allocation that starts at its first block.
                    if (!ps->placed && hasMemory && (ps->compression || !previousHadMemory)) MemFree(MemoryOf(br.memory));
                    // The shared block is found by the symbol's name hash and a key built from the
                    // kind's type id and m_sharedSeed.
                    const uint32_t key = fRes::HashU64((uint64_t)kind->GetTypeId() << 32 | m_sharedSeed);
                    if (fResSharedBlock* s = table->Find(m_symbols[br.symbol].nameHash, key)) {
                        // When this part held the only reference and has just freed the memory,
                        // the shared pointer is cleared before the release.
                        if (!ps->placed && s->refCount == 1) s->memory = Ptr32<void>::Null();
                        table->Release(s);
                    }
                }
                previousHadMemory = hasMemory;
                br.memory = 0;
            }
        }
    }
    MemFree(ps->fixupNodes);
    MemFree(ps->links);
    MemFree(ps->linkRecords);
    MemFree(ps->structured);
    MemFree(ps->imports);
    MemFree(ps->tableBlock);
    MemFree(ps->descriptor);
    MemFree(ps->compression);
    ps->name.~fString();
    // The record leaves the part table.
    const uint32_t bucket = fRes::HashU32(part) % m_partTable.bucketCount;
    for (fResHashNode** link = &m_partTable.buckets[bucket]; *link != m_partTable.BucketEnd(bucket);
         link = &(*link)->next) {
        fResHashNodeU32* node = static_cast<fResHashNodeU32*>(*link);
        if (node->key != part) continue;
        *link = node->next;
        --m_partTable.count;
        MemFree(node);
        break;
    }
    // Part heaps that hold nothing go.
    for (uint32_t i = 0; m_partHeaps && i < m_partHeapCount; ++i) {
        fLockedHeap* h = m_partHeaps[i];
        if (h && HoldsNothing(h)) {
            h->~fLockedHeap();
            MemFree(h);
            m_partHeaps[i] = nullptr;
        }
    }
    UnlockParts();
}

void fResOverlayData::FreeTables() {
    // Parts other than the main part first, then the main part.
    for (int pass = 0; pass < 2 && m_partTable.buckets; ++pass) {
        for (uint32_t p = 0; p < m_header.partCount; ++p) {
            if ((p == m_header.mainPart) != (pass == 1)) continue;
            if (fResPartState* ps = GetPartState(p)) FreePartState(p, ps);
        }
    }
    if (m_partTable.buckets) {
        // Records of parts beyond the table (none in practice).
        m_partTable.Clear();
    }
    for (uint32_t s = 0; m_symbolStates && s < m_header.symbolCount; ++s) {
        // Each symbol state goes back to data 1 with no fixups or definitions, and any handles
        // bound to it are unbound.
        m_symbolStates[s].data = 1;
        m_symbolStates[s].fixups = nullptr;
        m_symbolStates[s].links = nullptr;
        if (m_symbolStates[s].firstHandle) m_symbolStates[s].UnbindAll();
    }
    if (m_referencesBuilt)
        for (uint32_t i = 0; i < m_header.referenceCount; ++i) m_references[i].~fResOverlayReference();
    m_referencesBuilt = false;
    if (m_typeTableRegistered) fResTypeInfo::UnregisterTypeTable(&m_typeTable);
    m_typeTableRegistered = false;
    MemFree(m_typeTable.slots);
    m_typeTable.slots = nullptr;
    m_typeTable.count = 0;
    MemFree(m_data);
    MemFree(m_metadata);
    MemFree(m_symbolStates);
    MemFree(m_references);
    MemFree(m_dependencies);
    MemFree(m_pairs);
    MemFree(m_boundaries);
    FreeDebugRegion();
    // Heaps still in use are left alive, though the array that listed them is freed.
    for (uint32_t i = 0; m_partHeaps && i < m_partHeapCount; ++i) {
        fLockedHeap* h = m_partHeaps[i];
        if (h && HoldsNothing(h)) {
            h->~fLockedHeap();
            MemFree(h);
        }
        // A heap still holding shared data other overlays use stays alive.
    }
    MemFree(m_partHeaps);
    MemFree(m_partFlags);
    m_data = m_metadata = nullptr;
    m_symbolStates = nullptr;
    m_references = nullptr;
    m_dependencies = nullptr;
    m_pairs = nullptr;
    m_pairCount = 0;
    m_boundaries = nullptr;
    m_boundaryCount = 0;
    m_boundariesDone = 0;
    m_partHeaps = nullptr;
    m_partFlags = nullptr;
    m_partHeapCount = 0;
    // These table pointers are only cleared, not freed here.
    m_types = nullptr;
    m_symbols = nullptr;
    m_pool = nullptr;
    m_parts = nullptr;
    m_depNames = nullptr;
    m_aux = nullptr;
    m_refRecords = nullptr;
    m_pointerFixups = nullptr;
    // A zeroed header makes every count read 0, so loops over the tables stop at once.
    m_header = fResOverlayHeader{};
    m_header2 = fResOverlayHeader2{};
    m_readDataSize = 0;
}
