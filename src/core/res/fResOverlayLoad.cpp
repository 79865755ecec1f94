// Overlay loading: the per-thread slots, the load contexts, the step chain
// (header, metadata, kinds, part tables, blocks) and the part heaps.
#include <cstring>
#include <new>
#include "core/cont/NextPrime.h"
#include "core/debug/fReport.h"
#include "core/io/fCompressedStream.h"
#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResBlockTypeInfo.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayNames.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/res/fResSharedBlockTable.h"

using namespace fResFormat;

namespace {

// Every per-thread table below has this many entries. A thread whose slot index is this value or
// higher gets null from ThreadContext and from the header-slot getters, so it cannot load.
constexpr uint32_t kThreadSlots = 32;
constexpr uint32_t kReadFlags = 129;  // read, filter
// This is the buffer size given to each fAsyncFile that OpenInPlace constructs.
constexpr uint32_t kBufferSize = 65536;
constexpr size_t   kResourceHeapReserve = 0x10000000;  // 256 MiB, committed on demand

// Raw per-thread header buffers. ReadHeader fills them, and CheckHeader converts them in place and
// copies them into the overlay. Both steps must therefore run on the same thread slot.
alignas(16) uint8_t g_headerSlots[kThreadSlots][sizeof(fResOverlayHeader)];
alignas(16) uint8_t g_header2Slots[kThreadSlots][sizeof(fResOverlayHeader2)];
// Contexts are constructed lazily in ThreadContext, and g_contextMade records which slots hold a
// live object. ResetLoadContexts only visits slots that are marked.
alignas(fResLoadContext) uint8_t g_contextStorage[kThreadSlots][sizeof(fResLoadContext)];
bool g_contextMade[kThreadSlots];

// Static storage for the shared resource heap, which GetResourceHeap constructs on its first call.
alignas(fLockedHeap) uint8_t g_resourceHeapStorage[sizeof(fLockedHeap)];
fLockedHeap* g_resourceHeap = nullptr;
// The constructor increments this count and the destructor decrements it. LiveCount reports it.
uint32_t g_liveOverlays = 0;

// Returns the calling thread's context and constructs it on first use. It returns null when the
// thread slot is out of range. One context is shared by all overlays on a thread, and TakeContext
// moves it between them.
fResLoadContext* ThreadContext() {
    const uint32_t slot = GetThreadSlot();
    if (slot >= kThreadSlots) return nullptr;
    if (!g_contextMade[slot]) {
        new (g_contextStorage[slot]) fResLoadContext();
        g_contextMade[slot] = true;
    }
    return reinterpret_cast<fResLoadContext*>(g_contextStorage[slot]);
}

// A static empty string is needed as the fallback because the result is returned by reference and
// must outlive the call.
const fString& RootDirectory() {
    static const fString empty;
    fResLock* lock = fRes::GetLock();
    return lock ? lock->GetRootDirectory() : empty;
}

// For objects built with placement new in MemAlloc memory: it runs the destructor, then frees the
// memory. A null pointer is ignored.
template <class T>
void DeleteKit(T* p) {
    if (!p) return;
    p->~T();
    MemFree(p);
}

// Opens a file into a handle in place: a handle copied from a temporary
// would close the shared file when the temporary goes.
void OpenInPlace(fAsyncFile& file, const fString& path) {
    // The old handle is released before the new handle is constructed over the same storage, so no
    // open file is left behind.
    file.Release();
    new (&file) fAsyncFile(path, kReadFlags, nullptr, kBufferSize);
}

// The calling thread's current heap is the resource heap while a step runs.
struct ResourceHeapScope {
    // Pushing in the constructor and popping in the destructor restores the previous heap on every
    // return path, including early failure returns.
    ResourceHeapScope() { PushHeap(fResOverlayData::GetResourceHeap()); }
    ~ResourceHeapScope() { PopHeap(); }
};

// A hash node keyed by part index that carries that part's state. CreatePartState allocates it and
// zeroes it.
struct PartNode : fResHashNodeU32 {
    fResPartState state;
};

}  // namespace

// ---- thread slots and heaps ----------------------------------------------

uint8_t* fResOverlayData::ThreadHeaderSlot() {
    // Null for threads outside the slot range. ReadHeader and CheckHeader then fail.
    const uint32_t slot = GetThreadSlot();
    return slot < kThreadSlots ? g_headerSlots[slot] : nullptr;
}

uint8_t* fResOverlayData::ThreadHeader2Slot() {
    const uint32_t slot = GetThreadSlot();
    return slot < kThreadSlots ? g_header2Slots[slot] : nullptr;
}

// Built on the first call, in static storage, with a 256 MiB virtual reservation. Later calls
// return the same heap.
fLockedHeap* fResOverlayData::GetResourceHeap() {
    if (!g_resourceHeap) {
        g_resourceHeap = new (g_resourceHeapStorage)
            fLockedHeap(kResourceHeapReserve, nullptr, kMemSpaceVirtual | kMemSpaceArena | kMemSpaceSmallPools);
    }
    return g_resourceHeap;
}

// Only parts other than the main part, and only indices below m_partHeapCount, can have their own
// heap. The main part, out-of-range parts and overlays with no heap array all get null.
fLockedHeap* fResOverlayData::GetOwnPartHeap(uint32_t part) const {
    if (part >= m_partHeapCount || part == m_header.mainPart || !m_partHeaps) return nullptr;
    return m_partHeaps[part];
}

// Falls back to the current heap. Inside a step, ResourceHeapScope makes that the resource heap,
// so parts without a budget heap allocate there.
fLockedHeap* fResOverlayData::GetPartHeap(uint32_t part) {
    fLockedHeap* own = GetOwnPartHeap(part);
    return own ? own : GetCurrentHeap();
}

// ---- construction --------------------------------------------------------

fResOverlayData::fResOverlayData(fResOverlayScope* owner, const fString& path, fResScope* registeredIn)
    : m_owner(owner), m_path(path), m_registeredIn(registeredIn) {
    // The type table stays empty until StepResolveTypes fills it. KindOf returns null until then.
    ++g_liveOverlays;
    m_typeTable.slots = nullptr;
    m_typeTable.count = 0;
}

uint32_t fResOverlayData::LiveCount() { return g_liveOverlays; }

// The object is unlinked from its three lists before anything is freed, so no list can reach a
// half-destroyed overlay.
fResOverlayData::~fResOverlayData() {
    --g_liveOverlays;
    m_transitionNode.Unlink();
    m_stackNode.Unlink();
    m_managerNode.Unlink();
    // The frees below run with the resource heap current, which matches the heap that was current
    // when the steps allocated.
    ResourceHeapScope heap;
    if (m_context) DropContext();
    FreeTables();
    if (m_partTable.buckets) m_partTable.FreeBuckets();
    if (m_scopeSet) m_scopeSet->Release();
}

// A count above 1 is only decremented. A count of 1 or 0 destroys the overlay. The object lives in
// MemAlloc memory, so it is destroyed explicitly and then freed. After a true return the caller
// must not touch it.
bool fResOverlayData::Release() {
    if (m_refCount > 1) {
        --m_refCount;
        return false;
    }
    m_refCount = 0;
    this->~fResOverlayData();
    MemFree(this);
    return true;
}

// The seed is a case-insensitive hash of the group name. ReadSymbolGroups mixes it into the
// shared-block key, so overlays whose group names differ only by case produce the same keys.
void fResOverlayData::SetGroupName(const fString& name) {
    m_groupName = name;
    m_sharedSeed = HashStringNoCase(name.CStr());
}

// Maps a symbol through its record's type index to the overlay's type-table slot. It returns null
// for an out-of-range symbol or type, before the table exists, or when StepResolveTypes could not
// resolve the kind.
fResTypeInfo* fResOverlayData::KindOf(uint32_t symbol) const {
    if (!m_symbols || symbol >= m_header.symbolCount) return nullptr;
    const uint32_t t = m_symbols[symbol].type;
    return (m_typeTable.slots && t < m_typeTable.count) ? m_typeTable.slots[t] : nullptr;
}

// Returns the text only when a terminating zero lies inside the read data. Otherwise it returns
// the empty string at m_data[m_readDataSize]. For example, with 100 bytes read and nonzero bytes
// at offsets 98 and 99, offset 98 yields "", and so does offset 100.
const char* fResOverlayData::DataText(uint32_t offset) const {
    if (!m_data) return "";
    // m_data[m_readDataSize] is 0: the empty string of this overlay, in the arena.
    return offset < m_readDataSize && memchr(m_data + offset, 0, m_readDataSize - offset)
               ? reinterpret_cast<const char*>(m_data + offset)
               : reinterpret_cast<const char*>(m_data + m_readDataSize);
}

// Bounded by the string pool size; TextAt does the range handling.
const char* fResOverlayData::PoolText(uint32_t offset) const {
    return TextAt(reinterpret_cast<const uint8_t*>(m_pool), m_header2.stringPoolSize, offset);
}

// Returns kNoPart until Load has set m_parts.
uint32_t fResOverlayData::FindPart(const fString& name) const {
    if (!m_parts) return kNoPart;
    return FindPartByName(m_parts, m_header.partCount, m_pool, m_header2.stringPoolSize, name.CStr());
}

// The main part, and every part of an overlay without part files, lives in the main file. For
// word-address overlays the boundaries are built once, with partCount+1 entries. If the allocation
// fails, 0 is returned and m_boundariesDone stays clear, so a later call tries again.
uint32_t fResOverlayData::GetPartFileNumber(uint32_t part) {
    if (part == m_header.mainPart || !(m_header.flags & kFlagPartFiles)) return kMainFileNumber;
    if (!m_boundariesDone && (m_header.flags & kFlagWordAddresses)) {
        m_boundaries = static_cast<uint32_t*>(MemAlloc((m_header.partCount + 1) * 4));
        if (!m_boundaries) return 0;
        m_boundaryCount = BuildPartFileBoundaries(m_parts, m_header.partCount, m_header.mainPart, m_boundaries);
        m_boundariesDone = 1;
    }
    return PartFileNumber(part, m_header.mainPart, m_header.flags, m_boundaries, m_boundaryCount);
}

// The base name comes from the lock's root directory and the overlay path. The main file and the
// numbered part files are named differently.
fString fResOverlayData::MakeFileName(uint32_t fileNumber) const {
    const fString base = fResNames::ResolveBase(RootDirectory(), m_path);
    if (fileNumber == kMainFileNumber) return fResNames::MainFileName(base);
    return fResNames::PartFileName(base, fileNumber);
}

// ---- part table ----------------------------------------------------------

fResPartState* fResOverlayData::GetPartState(uint32_t part) {
    // Null until the first CreatePartState. Bucket chains end at BucketEnd(b), not at null, and
    // the search runs under the parts lock.
    if (!m_partTable.buckets) return nullptr;
    LockParts();
    fResPartState* found = nullptr;
    const uint32_t b = fRes::HashU32(part) % m_partTable.bucketCount;
    for (fResHashNode* n = m_partTable.buckets[b]; n != m_partTable.BucketEnd(b); n = n->next)
        if (static_cast<PartNode*>(n)->key == part) {
            found = &static_cast<PartNode*>(n)->state;
            break;
        }
    UnlockParts();
    return found;
}

// Does not look for an existing node. StartPartLoad calls GetPartState first and only creates a
// node when none is found.
fResPartState* fResOverlayData::CreatePartState(uint32_t part) {
    LockParts();
    fResPartState* result = nullptr;
    // The first insertion sets up 17 buckets. If that fails, nothing is inserted.
    if (!m_partTable.buckets && !m_partTable.Rehash(17)) {
        UnlockParts();
        return nullptr;
    }
    // The table grows when one more node would reach the bucket count. For example, with 17
    // buckets and 16 nodes, 17 >= 17, so it rehashes to NextPrime(17 + 8 = 25). A failed Rehash
    // here is not checked, and the node goes into the current buckets.
    if (m_partTable.count + 1 >= m_partTable.bucketCount) {
        const uint32_t grown = m_partTable.bucketCount + m_partTable.bucketCount / 2;
        m_partTable.Rehash(NextPrime(grown > 16 ? grown : 16));
    }
    if (PartNode* node = static_cast<PartNode*>(MemAlloc(sizeof(PartNode)))) {
        // Every state field is zeroed, then the fString member is constructed in place so it is a
        // live object before it is assigned.
        memset(static_cast<void*>(node), 0, sizeof(PartNode));
        new (&node->state.name) fString();
        node->key = part;
        const uint32_t b = fRes::HashU32(part) % m_partTable.bucketCount;
        node->next = m_partTable.buckets[b];
        m_partTable.buckets[b] = node;
        ++m_partTable.count;
        result = &node->state;
    }
    UnlockParts();
    return result;
}

// ---- contexts ------------------------------------------------------------

void fResOverlayData::ResetLoadContexts() {
    for (uint32_t i = 0; i < kThreadSlots; ++i) {
        if (!g_contextMade[i]) continue;
        fResLoadContext* c = reinterpret_cast<fResLoadContext*>(g_contextStorage[i]);
        if (c->owner) c->owner->DropContext();
    }
}

// Does nothing if this overlay already holds a context. Otherwise it takes the thread's context,
// dropping another owner's chain if there is one. pass starts at -1 so that the first increment in
// StepStreamPass gives pass 0.
bool fResOverlayData::TakeContext() {
    if (m_context) return true;
    fResLoadContext* c = ThreadContext();
    if (!c) return false;
    if (c->owner && c->owner != this) c->owner->DropContext();
    c->owner = this;
    c->next = nullptr;
    c->part = kNoPart;
    c->fileNumber = 0;
    c->pass = -1;
    m_context = c;
    return true;
}

// m_context is cleared first, so a repeated call returns at once. The context object stays in its
// thread slot. m_pairs belongs to the overlay but is freed here too, because it only lives as long
// as one part load.
void fResOverlayData::DropContext() {
    fResLoadContext* c = m_context;
    if (!c) return;
    m_context = nullptr;
    c->file.Release();
    c->next = nullptr;
    // Uses c->part's stream count, so this must happen while part still names the part whose
    // loaders were made.
    DestroyStreamLoaders(static_cast<fResStreamPair*>(c->streamPairs), StreamCount(c->part));
    c->streamPairs = nullptr;
    MemFree(c->locals);
    c->locals = nullptr;
    DeleteKit(c->tag);
    c->tag = nullptr;
    c->tagName = fString();
    c->owner = nullptr;
    MemFree(m_pairs);
    m_pairs = nullptr;
    m_pairCount = 0;
}

// ---- starting a chain ----------------------------------------------------

bool fResOverlayData::RequestPart(const fString& partName, const fString& requestName, uint64_t deadline,
                                  uint32_t budget) {
    if (budget == kBudgetComputed) budget = 0;  // the dependencies' sizes add nothing of this overlay
    // A nonzero budget is rounded up to a multiple of kBudgetRounding. For example, 1 becomes
    // kBudgetRounding, and an exact multiple is unchanged. A result above 32 bits is clamped to
    // 0xFFF80000.
    if (budget) {
        const uint64_t r = ((uint64_t)budget + kBudgetRounding - 1) / kBudgetRounding * kBudgetRounding;
        budget = r > 0xFFFFFFFFull ? 0xFFF80000u : (uint32_t)r;
    }
    // A part this overlay does not have is requested from each dependency that has an overlay,
    // with budget 0. The call succeeds if any dependency accepts.
    const uint32_t part = FindPart(partName);
    if (part == kNoPart) {
        bool any = false;
        for (uint32_t i = 0; m_dependencies && i < m_header.dependencyCount; ++i)
            if (m_dependencies[i] && m_dependencies[i]->GetOverlay())
                any |= m_dependencies[i]->GetOverlay()->RequestPart(partName, requestName, deadline, 0);
        return any;
    }
    ResourceHeapScope heap;
    // The request is created while the resource heap is current and appended to the global list of
    // new requests. No file work starts here.
    fResLoadRequest* r = fResLoadRequest::Create(this, part, requestName, deadline, budget);
    if (!r) return false;
    fResLoadRequest::NewRequests().Append(&r->node);
    return true;
}

// Only a queued overlay can start. A failed tag allocation is tolerated and leaves the tag null.
// The chain begins at StepLoadHeader with part set to kNoPart, which RunStep treats as the main
// chain.
bool fResOverlayData::StartMainLoad(const fString& requestName) {
    if (m_state != kStateQueued) return false;
    ResourceHeapScope heap;
    if (m_context) DropContext();
    if (!TakeContext()) return false;
    fResLoadContext* c = m_context;
    c->tagName = requestName;
    if (void* mem = MemAlloc(sizeof(fResBlockTypeInfo))) c->tag = new (mem) fResBlockTypeInfo(requestName);
    OpenInPlace(c->file, MakeFileName(kMainFileNumber));
    c->next = &fResOverlayData::StepLoadHeader;
    c->part = kNoPart;
    c->fileNumber = kMainFileNumber;
    m_state = kStateLoading;
    return true;
}

// Fails for an unknown part, or for one whose state says it is already loaded.
bool fResOverlayData::StartPartLoad(uint32_t part, const fString& requestName, uint32_t budget) {
    if (!m_parts || part >= m_header.partCount) return false;
    ResourceHeapScope heap;
    fResPartState* ps = GetPartState(part);
    if (ps && ps->IsLoaded()) return false;
    const uint32_t fileNumber = GetPartFileNumber(part);
    // An open file for a different file number cannot serve this part, so the whole context is
    // dropped and the file is reopened below. A file with the same number is reused as it is.
    if (m_context && m_context->file.IsValid() && m_context->fileNumber != fileNumber) DropContext();
    if (!TakeContext()) return false;
    fResLoadContext* c = m_context;
    if (!c->file.IsValid()) OpenInPlace(c->file, MakeFileName(fileNumber));
    c->tagName = requestName;
    DeleteKit(c->tag);
    c->tag = nullptr;
    if (void* mem = MemAlloc(sizeof(fResBlockTypeInfo))) c->tag = new (mem) fResBlockTypeInfo(requestName);
    c->next = &fResOverlayData::StepPositionPart;
    c->part = part;
    c->fileNumber = fileNumber;
    // A budget heap is made only once per part, and never for the main part. It reserves exactly
    // the rounded budget, so the part's tables and blocks must fit inside it.
    if (budget && part < m_partHeapCount && part != m_header.mainPart && !m_partHeaps[part]) {
        if (void* mem = MemAlloc(sizeof(fLockedHeap)))
            m_partHeaps[part] = new (mem) fLockedHeap(budget, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    }
    // If no state can be made, the context just taken is dropped, so nothing is left half-started.
    if (!ps) ps = CreatePartState(part);
    if (!ps) {
        DropContext();
        return false;
    }
    // Sizes are reset for each new load of the part.
    ps->sizes[0] = ps->sizes[1] = 0;
    return true;
}

// Allowed only on a linked overlay whose debug data is not yet loaded. The file name uses the
// lock's root and debug directories, or empty strings when there is no lock.
bool fResOverlayData::StartDebugLoad() {
    if (m_state != kStateLinked || m_debugLoaded) return false;
    ResourceHeapScope heap;
    if (m_context) DropContext();
    if (!TakeContext()) return false;
    fResLock* lock = fRes::GetLock();
    const fString none;
    OpenInPlace(m_context->file, fResNames::DebugFileName(lock ? lock->GetRootDirectory() : none,
                                                          lock ? lock->GetDebugDirectory() : none, m_path));
    m_context->next = &fResOverlayData::StepLoadDebug;
    m_context->part = kDebugPartIndex;
    return true;
}

// Runs one step through the member-function pointer in the context; each step sets the next one.
// Waiting means a file Sync or loader wait is pending, Continue means run again now, and Complete
// ends the chain. Failure cleans up here.
int32_t fResOverlayData::RunStep(fIOWaiter* waiter) {
    if (!m_context || !m_context->next) {
        DropContext();
        return kResStepFailed;
    }
    // Computed before the step runs, because steps change part (StepLoadMetadata sets it to the
    // main part) and may drop the context.
    const bool mainChain = m_state == kStateLoading && m_context->part == kNoPart;
    const bool mainPart = m_parts && m_context->part == m_header.mainPart && m_state == kStateLoading;
    int32_t r;
    {
        ResourceHeapScope heap;
        const fResStepFn step = m_context->next;
        r = (this->*step)(waiter);
        if (r == kResStepFailed) {
            // Read before DropContext, because DropContext clears m_context.
            const uint32_t part = m_context ? m_context->part : kNoPart;
            // Reads still in flight write into buffers about to be freed.
            if (m_context && m_context->file.IsValid()) m_context->file.Wait();
            ReleaseTakenChunks();
            DropContext();
            // A failure in the main chain or the main part returns the overlay to idle with its
            // tables freed. Other parts lose only their own state.
            if (mainChain || mainPart) {
                // The overlay could not be set up: back to nothing loaded.
                FreeTables();
                m_state = kStateIdle;
            } else if (part < m_header.partCount) {
                if (fResPartState* ps = GetPartState(part)) FreePartState(part, ps);
            }
        }
    }
    // Done last and outside the heap scope, because it may delete this overlay. Only the local r
    // is used afterwards.
    if (r == kResStepFailed && (mainChain || mainPart) && m_owner) m_owner->Release();  // may delete this
    return r;
}

// ---- steps ---------------------------------------------------------------

int32_t fResOverlayData::FailHeaderStep(const char* check) {
    // Uses the caller's check text, or else the first reason recorded by Refuse. Each overlay
    // reports at most once. With no text at all, the step still fails, but silently.
    if (!check) check = m_failedCheck;
    if (check && !m_failureReported) {
        m_failureReported = true;
        ReportMessage(kReportError, nullptr,
                      TempFormat("The overlay file %s.ovl is damaged: %s", m_path.CStr(), check), "_fRes", 0,
                      __FILE__, __LINE__, "fResOverlayData::RunStep");
    }
    m_failedCheck = nullptr;
    return kResStepFailed;
}

bool fResOverlayData::Refuse(const char* check) {
    // Keeps only the first reason, so a later generic failure still reports the root cause. It
    // returns false so callers can write return Refuse(...).
    if (!m_failedCheck) m_failedCheck = check;
    return false;
}

// Zeroes both per-thread slots and queues two reads from offset 0. StepLoadHeader passes
// wait=false, so the bytes are only guaranteed after the Sync, which is when StepLoadMetadata
// reads them through CheckHeader.
bool fResOverlayData::ReadHeader(fAsyncFile& file, bool wait) {
    uint8_t* h = ThreadHeaderSlot();
    uint8_t* h2 = ThreadHeader2Slot();
    if (!h || !h2) return false;
    memset(h, 0, sizeof(fResOverlayHeader));
    memset(h2, 0, sizeof(fResOverlayHeader2));
    file.SetPosition(0);
    file.Read(h, sizeof(fResOverlayHeader));
    if (wait) file.Wait();
    file.Read(h2, sizeof(fResOverlayHeader2));
    if (wait) file.Wait();
    return true;
}

bool fResOverlayData::CheckHeader(int32_t minimumVersion) {
    uint8_t* slot = ThreadHeaderSlot();
    uint8_t* slot2 = ThreadHeader2Slot();
    if (!slot || !slot2) return false;
    fResOverlayHeader& h = *reinterpret_cast<fResOverlayHeader*>(slot);
    fResOverlayHeader2& h2 = *reinterpret_cast<fResOverlayHeader2*>(slot2);
    // A nonzero byteOrder means both headers are swapped in place, before any field is used.
    if (h.byteOrder) {
        SwapHeader(h);
        SwapHeader2(h2);
    }
    if (memcmp(h.magic, "FRES", 4) != 0) return Refuse("wrong magic (not FRES)");
    // The header is copied before the version check, so m_header is set even when the version is
    // refused. Header2 is copied field by field.
    m_header = h;
    memcpy(m_header2.reserved, h2.reserved, sizeof h2.reserved);
    m_header2.stringPoolSize = h2.stringPoolSize;
    m_header2.debugEntryCount = h2.debugEntryCount;
    m_header2.keptDataSize = h2.keptDataSize;
    // Starts at the declared dependency count. StepDone in a dependency's main-part chain lowers
    // it on the overlay waiting for it.
    m_dependenciesPending = h.dependencyCount;
    if ((int32_t)h.version < minimumVersion) return Refuse("version too old");
    return true;
}

// Only queues the header reads. The next step runs after the Sync.
int32_t fResOverlayData::StepLoadHeader(fIOWaiter* waiter) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk()) return FailHeaderStep();
    ReadHeader(file, false);
    m_context->next = &fResOverlayData::StepLoadMetadata;
    file.Sync(waiter);
    return kResStepWaiting;
}

int32_t fResOverlayData::StepLoadMetadata(fIOWaiter* waiter) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk()) return FailHeaderStep();
    // Both sizes are taken from the main file here. StepPositionPart later overwrites m_fileSize
    // with the size of whichever file is open.
    m_fileSize = m_mainFileSize = file.GetSize();
    if (m_fileSize < kHeadersSize) return FailHeaderStep("the file is shorter than its headers");
    if (!Load(file, kLoadVersion)) return FailHeaderStep();
    // From here on, RunStep's mainPart test treats a failure as a main-part failure.
    m_context->part = m_header.mainPart;
    m_context->next = &fResOverlayData::StepResolveTypes;
    file.Sync(waiter);
    return kResStepWaiting;
}

// Checks run in this order: header, compression, table layout, data size, file size, main part
// index. Only then are the buffers allocated and the data and metadata reads queued.
bool fResOverlayData::Load(fAsyncFile& file, int32_t minimumVersion) {
    if (!file.IsOk() || !CheckHeader(minimumVersion)) return false;
    // Only compression 1 has a decoder: any other value would leave coded
    // regions to be read as they are stored.
    if (m_header.Compression() > 1) return Refuse("unknown compression");
    // Table offsets and the total metadata size are derived from the header counts. This is
    // refused when any table falls out of bounds.
    if (!ComputeMetadataLayout(m_header, m_header2, m_layout)) return Refuse("a table out of bounds");
    fResLock* lock = fRes::GetLock();
    const bool strip = lock && lock->GetStripFlag();
    // With the strip flag, version 13 or later, and a smaller kept size, only the kept prefix is
    // read. For example, with dataSize 1000 and keptDataSize 600, 600 bytes are read and the
    // position then skips to start+1000.
    m_readDataSize = m_header.dataSize;
    if (m_header.version >= 13 && m_header2.keptDataSize && strip && m_header2.keptDataSize < m_header.dataSize)
        m_readDataSize = m_header2.keptDataSize;
    // Summed in 64 bits, so large header values cannot wrap past the file-size check.
    if ((uint64_t)kHeadersSize + m_header.dataSize + m_layout.total > m_fileSize)
        return Refuse("the data and tables reach past the end of the file");
    if (m_header.mainPart >= m_header.partCount) return Refuse("the main part out of bounds");

    // The part records lie inside the file, so this count is bounded by its size.
    m_partHeapCount = m_header.partCount + 1;
    m_partHeaps = static_cast<fLockedHeap**>(MemAlloc(m_partHeapCount * (uint32_t)sizeof(fLockedHeap*)));
    m_partFlags = static_cast<uint8_t*>(MemAlloc(m_partHeapCount));
    if (!m_partHeaps || !m_partFlags) return false;
    memset(m_partHeaps, 0, m_partHeapCount * sizeof(fLockedHeap*));
    memset(m_partFlags, 0, m_partHeapCount);
    // Marks in the shared block table are cleared before this overlay's part loads begin.
    if (fResSharedBlockTable* t = fResSharedBlockTable::Get()) t->ClearMarks();

    // One extra byte holds the terminating zero that DataText returns as this overlay's empty
    // string.
    m_data = static_cast<uint8_t*>(MemAllocAligned(16, m_readDataSize + 1, 0));
    // At least one byte is requested, so empty tables still give a non-null buffer.
    m_metadata = static_cast<uint8_t*>(MemAllocAligned(16, m_layout.total ? m_layout.total : 1, 0));
    if (!m_data || !m_metadata) return false;
    m_data[m_readDataSize] = 0;
    // Byte counts are computed in 64 bits and capped below 4 GiB before the 32-bit MemAlloc calls.
    const uint64_t stateBytes = (uint64_t)m_header.symbolCount * sizeof(fResEntry);
    const uint64_t refBytes = (uint64_t)m_header.referenceCount * sizeof(fResOverlayReference);
    if (stateBytes > 0xFFFFFFF0u || refBytes > 0xFFFFFFF0u) return false;
    m_symbolStates = static_cast<fResEntry*>(MemAlloc((uint32_t)stateBytes));
    m_references = static_cast<fResOverlayReference*>(MemAlloc((uint32_t)refBytes));
    m_dependencies = static_cast<fResOverlayScope**>(MemAlloc(m_header.dependencyCount * (uint32_t)sizeof(void*)));
    if (!m_symbolStates || !m_references || !m_dependencies) return false;
    for (uint32_t i = 0; i < m_header.symbolCount; ++i) m_symbolStates[i] = fResEntry{nullptr, 1, nullptr, nullptr, nullptr};
    memset(static_cast<void*>(m_references), 0, (size_t)refBytes);
    memset(static_cast<void*>(m_dependencies), 0, m_header.dependencyCount * sizeof(void*));

    // Whatever is allocated between Begin and End, starting with the main part's state node, is
    // recorded as the main part's sizes[0].
    const uint32_t track = MemTrackBegin();
    fResPartState* mainState = CreatePartState(m_header.mainPart);
    if (!mainState) return false;
    LockParts();
    mainState->name = m_name;
    // These point into the metadata buffer, whose read is only queued below. The contents are
    // valid only after the Sync, and after the byte swap in StepResolveTypes.
    m_types = reinterpret_cast<fResTypeRecord*>(m_metadata + m_layout.types);
    m_symbols = reinterpret_cast<fResSymbolRecord*>(m_metadata + m_layout.symbols);
    m_pool = reinterpret_cast<const char*>(m_metadata + m_layout.pool);
    m_parts = reinterpret_cast<fResPartRecord*>(m_metadata + m_layout.parts);
    m_depNames = reinterpret_cast<const uint32_t*>(m_metadata + m_layout.dependencies);
    m_aux = reinterpret_cast<fResAuxEntry*>(m_metadata + m_layout.aux);
    m_refRecords = reinterpret_cast<fResReferenceRecord*>(m_metadata + m_layout.references);
    m_pointerFixups = reinterpret_cast<fResPointerFixup*>(m_metadata + m_layout.pointerFixups);
    mainState->sizes[0] = MemTrackEnd(track);

    const uint64_t start = file.GetPosition64();
    file.Read(m_data, m_readDataSize);
    // Skips by the full dataSize rather than the bytes read, so the metadata is read from its real
    // offset even when data was stripped.
    file.SetPosition((uint32_t)(start + m_header.dataSize));
    file.Read(m_metadata, m_layout.total);
    UnlockParts();
    return file.IsOk();
}

// Checks the metadata tables once they are in (and converted).
bool fResOverlayData::CheckMetadata() {
    // Every sum is taken in 64 bits. For example, firstSymbol 0xFFFFFFF0 plus count 0x20 would
    // wrap to 0x10 in 32 bits, but is rejected here.
    const fResOverlayHeader& h = m_header;
    for (uint32_t t = 0; t < h.typeCount; ++t)
        if ((uint64_t)m_types[t].firstSymbol + m_types[t].symbolCount > h.symbolCount) return false;
    for (uint32_t s = 0; s < h.symbolCount; ++s)
        if (m_symbols[s].type >= h.typeCount) return false;
    uint64_t blocks = 0;
    for (uint32_t p = 0; p < h.partCount; ++p) {
        const fResPartRecord& r = m_parts[p];
        if ((uint64_t)r.firstBlock + r.blockCount > h.blockTotal) return false;
        // A part's first pointer fixup may not pass the start of the next part's fixups, as
        // clamped by PointerFixupEnd.
        if (r.firstPointerFixup > PointerFixupEnd(p)) return false;
        blocks += r.blockCount;
    }
    if (blocks > h.blockTotal) return false;
    for (uint32_t i = 0; i < h.referenceCount; ++i)
        if (m_refRecords[i].block >= h.blockTotal) return false;
    for (uint32_t i = 0; i < h.auxCount; ++i)
        if (m_aux[i].symbol >= h.symbolCount) return false;
    return true;
}

uint32_t fResOverlayData::PointerFixupEnd(uint32_t part) const {
    // For the last part the end is the total fixup count. For others it is the next part's start,
    // clamped to the total. With 3 parts, part 2 ends at pointerFixupCount.
    const uint32_t end = part + 1 < m_header.partCount ? m_parts[part + 1].firstPointerFixup : m_header.pointerFixupCount;
    return end > m_header.pointerFixupCount ? m_header.pointerFixupCount : end;
}

// Runs after the metadata reads have completed. It swaps and validates the tables, then resolves
// each type's text into a kind.
int32_t fResOverlayData::StepResolveTypes(fIOWaiter*) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk()) return FailHeaderStep();
    if (m_header.byteOrder) SwapMetadata(m_metadata, m_header, m_layout);
    if (!CheckMetadata()) return FailHeaderStep("a table out of bounds");
    m_typeTable.count = m_header.typeCount;
    // typeCount+1 slots are allocated, but only the first count slots are filled and read.
    m_typeTable.slots = static_cast<fResTypeInfo**>(MemAlloc((m_header.typeCount + 1) * (uint32_t)sizeof(void*)));
    if (!m_typeTable.slots) return FailHeaderStep();
    for (uint32_t t = 0; t < m_header.typeCount; ++t) {
        // The text is split at the first and last colon. For example, "a:b:c" gives "a", "b" and
        // "c". Text with no colon or a single colon gets a null kind, and "a::c" gives an empty
        // middle part.
        const fString text(DataText(m_types[t].type));
        const int32_t first = text.Find(":");
        int32_t last = -1;
        for (uint32_t i = 0; i < text.Length(); ++i)
            if (text[i] == ':') last = (int32_t)i;
        fResTypeInfo* kind = nullptr;
        if (first >= 0 && last > first) {
            kind = fResTypeInfo::FindType(text.SubstringCopy(0, (uint32_t)first),
                                          text.SubstringCopy((uint32_t)first + 1, (uint32_t)(last - first - 1)),
                                          m_types[t].version, text.SubstringCopy((uint32_t)last + 1, 0xFFFFFFFFu));
        }
        m_typeTable.slots[t] = kind;
        // This overwrites the text offset after it has been read, so later code can only reach the
        // kind through the table slot.
        m_types[t].type = t;  // the kind lives in the overlay's type table slot t
    }
    fResTypeInfo::RegisterTypeTable(&m_typeTable);
    m_typeTableRegistered = true;
    // The main chain goes straight on to position the main part. The file position is now just
    // past the metadata.
    m_context->next = &fResOverlayData::StepPositionPart;
    return kResStepContinue;
}

bool fResOverlayData::SeekTo(uint64_t position) {
    // Positions beyond 32 bits or beyond the open file's size are refused before SetPosition.
    if (position > 0xFFFFFFFFull || position > m_fileSize) return false;
    return m_context->file.SetPosition((uint32_t)position);
}

// A main part records the current position as m_mainBase. Parts stored in the main file are offset
// from that base; parts in their own files are offset from 0. This requires the main part to have
// been positioned before any other part in the main file.
int32_t fResOverlayData::StepPositionPart(fIOWaiter* waiter) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk()) return kResStepFailed;
    m_fileSize = file.GetSize();
    const uint32_t part = m_context->part;
    if (part >= m_header.partCount) return kResStepFailed;
    if (part == m_header.mainPart) m_mainBase = file.GetPosition64();
    const fResPartRecord& r = m_parts[part];
    const uint64_t base = (!(m_header.flags & kFlagPartFiles) || part == m_header.mainPart) ? m_mainBase : 0;
    if (m_header.Compression() == 1) {
        file.AddDecoder(new fCompressedStream());  // the file owns it (and deletes a second one)
    }
    // A part-bounds message is given only while the file is still good. An I/O failure reports any
    // reason that was recorded earlier.
    if (!SeekTo(base + r.dataOffset) || !ReadPartTables(part))
        return FailHeaderStep(file.IsOk() ? "a part out of bounds" : nullptr);
    m_context->next = &fResOverlayData::StepLoadPart;
    file.Sync(waiter);
    return kResStepWaiting;
}

// Checks that everything this part reads fits in the file before allocating anything. It then
// reads in file order: tables, imports, link records, local fixups, structured data, descriptor.
// There are no seeks between these reads, so their order must match the file.
bool fResOverlayData::ReadPartTables(uint32_t part) {
    fResPartState* ps = GetPartState(part);
    if (!ps) return false;
    const fResPartRecord& r = m_parts[part];
    fAsyncFile& file = m_context->file;
    PartTableLayout l;
    if (!ComputePartTableLayout(r, l) || r.importFixupSize % sizeof(fResImportFixup) != 0) return false;
    const bool compressed = m_header.Compression() != 0;
    // A compressed part's descriptor must at least hold its head, which CheckPartTables relies on
    // when counting regions.
    if (compressed && r.descriptorSize && r.descriptorSize < sizeof(fResCompressionHead)) return false;
    uint64_t extent = (uint64_t)l.total + r.importFixupSize + (uint64_t)r.linkCount * sizeof(fResLinkRecord) +
                      (uint64_t)r.localFixupCount * sizeof(fResLocalFixup);
    if (r.HasStructuredData()) extent += r.structuredDataSize;
    if (compressed) extent += r.descriptorSize;
    if (file.GetPosition64() + extent > m_fileSize) return false;
    const uint64_t linkBytes = (uint64_t)r.linkCount * sizeof(fResLink);
    if (linkBytes > 0xFFFFFFF0u) return false;

    LockParts();
    fLockedHeap* heap = GetPartHeap(part);
    bool ok = true;
    // At least one byte is requested, so a part with empty tables still gets a buffer.
    ps->tableBlock = static_cast<uint8_t*>(heap->Alloc(16, l.total ? l.total : 1, 0));
    ok = ps->tableBlock != nullptr;
    if (ok) {
        file.Read(ps->tableBlock, l.total);
        const uint32_t groups = r.ownGroupCount + r.symbolGroupCount;
        // These point into the table block and stay null when their count is 0.
        ps->groups = groups ? reinterpret_cast<fResBlockGroup*>(ps->tableBlock + l.groups) : nullptr;
        ps->blocks = r.blockCount ? reinterpret_cast<fResBlockRecord*>(ps->tableBlock + l.blocks) : nullptr;
        ps->streams = r.streamCount ? reinterpret_cast<fResStreamRecord*>(ps->tableBlock + l.streams) : nullptr;
        ps->chunks = r.chunkCount ? reinterpret_cast<fResStreamChunk*>(ps->tableBlock + l.chunks) : nullptr;
        ps->importCount = r.importFixupSize / sizeof(fResImportFixup);
        if (ps->importCount) {
            ps->imports = static_cast<fResImportFixup*>(heap->Alloc(16, r.importFixupSize, 0));
            ok = ps->imports != nullptr;
            if (ok) file.Read(ps->imports, r.importFixupSize);
        }
    }
    if (ok && r.linkCount) {
        // Links are zeroed and filled later. Link records come from MemAlloc while the links come
        // from the part heap.
        ps->links = static_cast<fResLink*>(heap->Alloc(16, (uint32_t)linkBytes, 0));
        ps->linkRecords = static_cast<fResLinkRecord*>(MemAlloc(r.linkCount * (uint32_t)sizeof(fResLinkRecord)));
        ok = ps->links && ps->linkRecords;
        if (ok) {
            memset(static_cast<void*>(ps->links), 0, (size_t)linkBytes);
            ps->linkCount = r.linkCount;
            file.Read(ps->linkRecords, r.linkCount * (uint32_t)sizeof(fResLinkRecord));
        }
    }
    if (ok && r.localFixupCount) {
        // Local fixups are kept in the context only for this load. StepFinalise or DropContext
        // frees them.
        m_context->locals = static_cast<fResLocalFixup*>(MemAlloc(r.localFixupCount * (uint32_t)sizeof(fResLocalFixup)));
        ok = m_context->locals != nullptr;
        if (ok) file.Read(m_context->locals, r.localFixupCount * (uint32_t)sizeof(fResLocalFixup));
    }
    if (ok && r.HasStructuredData()) {
        ps->structured = static_cast<uint8_t*>(heap->Alloc(16, r.structuredDataSize, 0));
        ok = ps->structured != nullptr;
        if (ok) {
            ps->structuredSize = r.structuredDataSize;
            file.Read(ps->structured, r.structuredDataSize);
        }
    }
    if (ok && compressed && r.descriptorSize) {
        ps->descriptor = static_cast<uint8_t*>(MemAllocAligned(16, r.descriptorSize, 0));
        ok = ps->descriptor != nullptr;
        if (ok) file.Read(ps->descriptor, r.descriptorSize);
    }
    UnlockParts();
    return ok && file.IsOk();
}

// Runs after the part tables have arrived. It swaps, checks and reads the blocks, then waits for
// those reads.
int32_t fResOverlayData::StepLoadPart(fIOWaiter* waiter) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk() || !LoadPart(m_context->part)) return FailHeaderStep();
    m_context->next = &fResOverlayData::StepFinalise;
    file.Sync(waiter);
    return kResStepWaiting;
}

// Checks what the part tables say before anything is written.
bool fResOverlayData::CheckPartTables(uint32_t part, fResPartState& ps) {
    const fResPartRecord& r = m_parts[part];
    uint64_t blocks = 0;
    for (uint32_t g = 0; g < (uint32_t)r.ownGroupCount + r.symbolGroupCount; ++g) {
        blocks += ps.groups[g].blockCount;
        if (g < r.ownGroupCount) {
            const uint32_t a = ps.groups[g].alignment;
            if (a & (a - 1)) return false;
        } else if ((ps.groups[g].alignment & 31) > 16) {
            return false;
        }
    }
    // The groups must cover exactly the part's blocks.
    if (blocks != r.blockCount) return false;
    uint32_t own = 0;
    for (uint32_t g = 0; g < r.ownGroupCount; ++g) own += ps.groups[g].blockCount;
    // Only blocks after the own groups name a symbol, so only those indices are checked.
    for (uint32_t b = own; b < r.blockCount; ++b)
        if (ps.blocks[b].symbol >= m_header.symbolCount) return false;
    uint64_t chunks = 0;
    for (uint32_t s = 0; s < r.streamCount; ++s) {
        if (ps.streams[s].symbol >= m_header.symbolCount) return false;
        chunks += ps.streams[s].chunkCount;
    }
    if (chunks > r.chunkCount) return false;
    // Checks the block index and that offset+width fits the block, in 64 bits. A width of 0 allows
    // a target exactly at the block's end.
    auto inside = [&](uint32_t block, uint32_t offset, uint32_t width) {
        return block < r.blockCount && (uint64_t)offset + width <= ps.blocks[block].size;
    };
    for (uint32_t i = 0; i < ps.importCount; ++i)
        if (!inside(ps.imports[i].block, ps.imports[i].offset, 4) || ps.imports[i].symbol >= m_header.symbolCount)
            return false;
    for (uint32_t i = 0; i < r.localFixupCount; ++i) {
        const fResLocalFixup& f = m_context->locals[i];
        if (!inside(f.sourceBlock, f.sourceOffset, 4) || !inside(f.targetBlock, f.targetOffset, 0)) return false;
    }
    if (ps.structured) {
        if (!CheckStructuredData(ps.structured, ps.structuredSize)) return false;
        const fResStructuredHead* head = reinterpret_cast<const fResStructuredHead*>(ps.structured);
        const fResRunRecord* runs = reinterpret_cast<const fResRunRecord*>(ps.structured + sizeof *head);
        const fResStructuredEntry* entries = reinterpret_cast<const fResStructuredEntry*>(runs + head->runCount);
        for (uint32_t i = 0; i < head->runCount; ++i)
            if (runs[i].firstEntry > head->entryCount) return false;
        for (uint32_t i = 0; i < head->entryCount; ++i) {
            // Copied as two words: the first is a symbol index, the second a link index.
            uint32_t w[2];
            memcpy(w, &entries[i], 8);
            if (w[0] >= m_header.symbolCount || w[1] >= ps.linkCount) return false;
        }
    }
    const bool words = (m_header.flags & kFlagWordAddresses) != 0;
    // Only references in this part's block range are checked. With word addresses the offset is
    // scaled, so offset 10 means byte 40 and the block must hold at least 44 bytes.
    for (uint32_t i = 0; i < m_header.referenceCount; ++i) {
        const fResReferenceRecord& ref = m_refRecords[i];
        if (ref.block < r.firstBlock || ref.block - r.firstBlock >= r.blockCount) continue;
        const uint64_t off = words ? (uint64_t)ref.offset * 4 : ref.offset;
        if (off + 4 > ps.blocks[ref.block - r.firstBlock].size) return false;
    }
    if (ps.descriptor) {
        // The subtraction cannot underflow, because ReadPartTables refused descriptors smaller
        // than the head.
        const uint32_t regions = (m_parts[part].descriptorSize - sizeof(fResCompressionHead)) / sizeof(fResRegionRecord);
        const fResRegionRecord* rr = reinterpret_cast<const fResRegionRecord*>(ps.descriptor + sizeof(fResCompressionHead));
        for (uint32_t i = 0; i < regions; ++i)
            if ((uint64_t)rr[i].offset + rr[i].compressedSize > m_fileSize) return false;
    }
    return true;
}

// Deflate codes at most 258 bytes in a little over 2 bits: no zlib stream
// inflates to more than 1032 times its size.
constexpr uint64_t kInflateRatioLimit = 1032;

// Without a region, the bytes must fit between the current position and the end of the file. A
// compressed region may claim at most 1032 times its compressed size (100 compressed bytes allow
// 103200). An uncompressed region must lie inside the file.
bool fResOverlayData::CanSupply(const fResRegionRecord* r, uint64_t bytes) {
    if (!r) return m_context->file.GetPosition64() + bytes <= m_fileSize;
    if (bytes > r->size) return false;
    if (r->compressedSize) return r->size <= (uint64_t)r->compressedSize * kInflateRatioLimit;
    return (uint64_t)r->offset + r->size <= m_fileSize;
}

// An uncompressed region is just a seek. A compressed one installs a single chunk entry that maps
// its compressed bytes to the inflated size, then positions the file at its offset.
bool fResOverlayData::OpenRegion(const fResRegionRecord& r) {
    if (r.compressedSize == 0) return SeekTo(r.offset);
    fChunkEntry e{r.offset, r.compressedSize, r.offset, r.size, kCompressedStreamTag};
    if (!m_context->file.SetChunkTable(&e, 1)) return false;
    return m_context->file.SetPosition(r.offset);
}

// Removes the chunk table and positions the file after the compressed bytes, where the next data
// starts.
void fResOverlayData::CloseRegion(const fResRegionRecord& r) {
    if (r.compressedSize == 0) return;
    m_context->file.SetChunkTable(nullptr, 0);
    SeekTo((uint64_t)r.offset + r.compressedSize);
}

// Swaps and validates the tables, sets up compression, then reads the own blocks from region 0 or
// the current position. The symbol groups follow on from there.
bool fResOverlayData::LoadPart(uint32_t part) {
    fResPartState* ps = GetPartState(part);
    if (!ps) return false;
    const fResPartRecord& r = m_parts[part];
    fAsyncFile& file = m_context->file;
    LockParts();
    bool ok = true;
    if (m_header.byteOrder) {
        PartTableLayout l;
        ComputePartTableLayout(r, l);
        SwapPartTables(ps->tableBlock, r, l);
        // Imports and link records are 3 words per entry; local fixups are 4.
        SwapU32s(ps->imports, (size_t)ps->importCount * 3);
        SwapU32s(ps->linkRecords, (size_t)ps->linkCount * 3);
        SwapU32s(m_context->locals, (size_t)r.localFixupCount * 4);
        if (ps->structured && !SwapStructuredData(ps->structured, ps->structuredSize)) ok = false;
        if (ps->descriptor) SwapU32s(ps->descriptor, r.descriptorSize / 4);
    }
    // The memory words are the loader's, whatever the file holds.
    for (uint32_t i = 0; i < r.blockCount; ++i) ps->blocks[i].memory = 0;
    // Set after every memory word has been cleared, before any block is read.
    ps->memoryValid = 1;
    ok = ok && CheckPartTables(part, *ps);
    if (ok && ps->descriptor) {
        ps->compression = static_cast<fResCompression*>(MemAlloc(sizeof(fResCompression)));
        ok = ps->compression != nullptr;
        if (ok) {
            fResCompression& c = *ps->compression;
            // head and head2 both point at the same descriptor head. Regions follow it directly.
            c.head = c.head2 = reinterpret_cast<const fResCompressionHead*>(ps->descriptor);
            c.regions = reinterpret_cast<const fResRegionRecord*>(ps->descriptor + sizeof(fResCompressionHead));
            c.regionState = 0;
            c.regionCount = (r.descriptorSize - sizeof(fResCompressionHead)) / sizeof(fResRegionRecord);
        }
    }
    if (!ok) {
        UnlockParts();
        return false;
    }
    // Own-block allocations carry the request name's hash as their memory tag until PopMemTag.
    PushMemTag(m_context->tagName.Hash());
    fLockedHeap* heap = GetPartHeap(part);
    fResCompression* c = ps->compression;
    // Region 0 holds the own blocks. Symbol block k uses region 1+k in ReadSymbolGroups.
    if (c && c->regionCount) ok = OpenRegion(c->regions[0]);
    uint32_t b = 0;
    uint64_t ownBytes = 0;
    // Own groups of 2 and 3 blocks sum the sizes of blocks 0 to 4.
    for (uint32_t g = 0, at = 0; g < r.ownGroupCount; ++g)
        for (uint32_t i = 0; i < ps->groups[g].blockCount; ++i, ++at) ownBytes += ps->blocks[at].size;
    // Blocks are made at their declared sizes: only as large as the file
    // (or the region they are inflated from) can fill.
    const fResRegionRecord* ownRegion = c && c->regionCount ? &c->regions[0] : nullptr;
    if (ok && !CanSupply(ownRegion, ownBytes)) ok = Refuse("blocks larger than the data that fills them");
    // Consecutive blocks that stay aligned when laid end to end share one
    // allocation and one read (OwnRunLength); the file holds them that way.
    for (uint32_t g = 0; ok && g < r.ownGroupCount; ++g) {
        const uint32_t align = ps->groups[g].alignment;
        // Allocations are at least 16-byte aligned, even when the group asks for less.
        const uint32_t a = align < 16 ? 16 : align;
        const uint32_t end = b + ps->groups[g].blockCount;
        while (ok && b < end) {
            // A run of n blocks gets one allocation, flagged NoPool when n>1. For example, blocks
            // of 32 and 48 bytes share an 80-byte buffer, and the second starts at mem+32.
            const uint32_t n = OwnRunLength(ps->blocks + b, end - b, align);
            uint64_t bytes = 0;
            for (uint32_t i = 0; i < n; ++i) bytes += ps->blocks[b + i].size;
            uint8_t* mem = static_cast<uint8_t*>(heap->Alloc(a, (uint32_t)bytes, n > 1 ? (uint32_t)kMemFlagNoPool : 0u));
            ok = mem != nullptr;
            if (!ok) break;
            file.Read(mem, (uint32_t)bytes);
            for (uint32_t i = 0; i < n; ++i, ++b) {
                // Each block stores its memory as a Ptr32 offset, not as a native pointer.
                ps->blocks[b].memory = Ptr32<void>::Make(mem).offset;
                mem += ps->blocks[b].size;
            }
        }
    }
    PopMemTag();
    if (ok && c && c->regionCount && c->regions[0].compressedSize) CloseRegion(c->regions[0]);
    // Symbol groups are read from where the own blocks ended.
    ok = ok && ReadSymbolGroups(part, *ps);
    UnlockParts();
    return ok && file.IsOk();
}

// For each symbol block, finds or creates a shared block keyed by the symbol's name hash and by a
// key built from the kind and group seed. Only the overlay that creates it reads the data, and
// others skip those bytes. m_pairs records each block's shared entry and its offset inside a run.
bool fResOverlayData::ReadSymbolGroups(uint32_t part, fResPartState& ps) {
    const fResPartRecord& r = m_parts[part];
    fAsyncFile& file = m_context->file;
    fResSharedBlockTable* table = fResSharedBlockTable::Get();
    if (!table) return false;
    uint32_t first = 0;
    for (uint32_t g = 0; g < r.ownGroupCount; ++g) first += ps.groups[g].blockCount;
    m_pairCount = r.blockCount - first;
    MemFree(m_pairs);
    m_pairs = m_pairCount ? static_cast<SharedPair*>(MemAlloc(m_pairCount * (uint32_t)sizeof(SharedPair))) : nullptr;
    if (m_pairCount && !m_pairs) return false;
    // The offset 0xFFFFFFFF means the block was not read into a run.
    for (uint32_t i = 0; i < m_pairCount; ++i) m_pairs[i] = SharedPair{nullptr, 0xFFFFFFFF};
    fLockedHeap* heap = GetPartHeap(part);
    fResCompression* c = ps.compression;
    // The number of symbol blocks that may use their own compressed region.
    const uint32_t n = c ? c->head->symbolBlockRecords : 0;
    uint32_t b = first, k = 0;
    for (uint32_t g = r.ownGroupCount; g < (uint32_t)r.ownGroupCount + r.symbolGroupCount; ++g) {
        // The low 5 bits are a shift, so 4 means 16-byte alignment.
        const uint32_t a = 1u << (ps.groups[g].alignment & 31);
        const uint64_t groupStart = file.GetPosition64();
        uint64_t groupBytes = 0;
        uint32_t runFirst = 0, runCount = 0;
        uint64_t runStart = 0, runBytes = 0;
        // For uncompressed parts only: it allocates one buffer for the pending run, seeks back to
        // where the run starts, reads it, and points each block at buffer plus its recorded
        // offset.
        auto flush = [&]() {
            if (!runCount) return true;
            if (runStart + runBytes > m_fileSize) return Refuse("blocks larger than the data that fills them");
            void* mem = heap->Alloc(a < 16 ? 16 : a, (uint32_t)runBytes, kMemFlagNoPool);
            if (!mem || !SeekTo(runStart)) return false;
            file.Read(mem, (uint32_t)runBytes);
            for (uint32_t i = runFirst; i < runFirst + runCount; ++i) {
                const uint32_t off = m_pairs[i - first].offset;
                ps.blocks[i].memory = Ptr32<void>::Make(static_cast<uint8_t*>(mem) + off).offset;
            }
            runCount = 0;
            runBytes = 0;
            return true;
        };
        for (uint32_t i = 0; i < ps.groups[g].blockCount; ++i, ++b, ++k) {
            fResBlockRecord& br = ps.blocks[b];
            uint32_t readSize;
            // groupBytes grows by readSize for every block, read or skipped, so file positions are
            // computed rather than taken from reads that have not happened yet.
            if (!SymbolBlockReadSize(br.size, a, readSize)) return false;
            const uint32_t sym = br.symbol;
            fResTypeInfo* kind = KindOf(sym);
            fResSharedBlock* shared = nullptr;
            bool created = false;
            if (kind) {
                // The kind's type id fills the high word and the group seed the low word, so the
                // same symbol shares a block only across overlays with the same kind and group
                // name.
                const uint32_t key = fRes::HashU64((uint64_t)kind->GetTypeId() << 32 | m_sharedSeed);
                shared = table->FindOrCreate(m_symbols[sym].nameHash, key, kind, a, br.size, &created);
            }
            m_pairs[k].block = shared;
            // An existing shared block means another load supplied the data. Its flag is cleared
            // and its bytes are skipped.
            const bool read = shared && created;
            if (read)
                m_symbols[sym].flags |= kSymbolRead;
            else
                m_symbols[sym].flags &= (uint16_t)~kSymbolRead;
            // A block beyond the region records, or beyond the region count, gets no region and is
            // read from the current position.
            const fResRegionRecord* region = (c && k < n && 1 + k < c->regionCount) ? &c->regions[1 + k] : nullptr;
            if (c) {
                // One block at a time, each in its own allocation.
                if (read) {
                    if (!CanSupply(region, region ? br.size : readSize))
                        return Refuse("blocks larger than the data that fills them");
                    void* mem = heap->Alloc(a < 16 ? 16 : a, readSize, 0);
                    if (!mem) return false;
                    m_pairs[k].offset = 0;
                    br.memory = Ptr32<void>::Make(mem).offset;
                    if (region && !OpenRegion(*region)) return false;
                    // Reads at most the region's inflated size into the readSize buffer.
                    file.Read(mem, region && region->size < readSize ? region->size : readSize);
                    if (region) CloseRegion(*region);
                } else {
                    // Skips the compressed size, the region size, or readSize, in that order of
                    // preference.
                    const uint64_t skip = region ? (region->compressedSize ? region->compressedSize : region->size) : readSize;
                    if (!SeekTo(file.GetPosition64() + skip)) return false;
                }
                continue;
            }
            // Runs of consecutive blocks to read share one allocation.
            if (read) {
                if (!runCount) {
                    runFirst = b;
                    // A run's file start is computed from groupStart, because the file has not
                    // moved yet.
                    runStart = groupStart + groupBytes;
                }
                m_pairs[k].offset = (uint32_t)runBytes;
                runBytes += readSize;
                ++runCount;
                if (runBytes > 0xFFFFFFF0u) return false;
            } else if (!flush()) {
                return false;
            }
            groupBytes += readSize;
        }
        // The trailing run is read, then the file is positioned at the group's end, where the next
        // group starts.
        if (!c) {
            if (groupStart + groupBytes > m_fileSize) return Refuse("blocks larger than the data that fills them");
            if (!flush() || !SeekTo(groupStart + groupBytes)) return false;
        }
    }
    return true;
}

// Runs after the block reads. It finalises the structured data, frees the local fixups, and builds
// this part's stream loaders before the chunk passes.
int32_t fResOverlayData::StepFinalise(fIOWaiter*) {
    if (!m_context->file.IsOk()) return kResStepFailed;
    if (!FinaliseStructuredData_RL(m_context->part)) return kResStepFailed;
    MemFree(m_context->locals);
    m_context->locals = nullptr;
    m_context->pass = -1;
    m_context->streamPairs = MakeStreamLoaders(m_context->part, true, m_context->present);
    m_context->next = &fResOverlayData::StepStreamPass;
    return kResStepContinue;
}

// Each pass moves through StreamPass, FilePass and TimedPass and back again. The first increment
// turns -1 into pass 0. Once PrepareChunks reports nothing left, the step waits on each loader's
// completion and then moves to StepComplete.
int32_t fResOverlayData::StepStreamPass(fIOWaiter*) {
    fResLoadContext* c = m_context;
    ++c->pass;
    if (PrepareChunks(c->part, (uint32_t)c->pass)) {
        c->next = &fResOverlayData::StepFilePass;
        return kResStepContinue;
    }
    // Every chunk is in: the part completes once every loader is done.
    auto* pairs = static_cast<fResStreamPair*>(c->streamPairs);
    for (uint32_t i = 0; pairs && i < StreamCount(c->part); ++i)
        if (pairs[i].loader)
            if (fResLoaderCompletion* done = pairs[i].loader->GetCompletion()) fResManager::WaitFor(done);
    c->next = &fResOverlayData::StepComplete;
    return kResStepWaiting;
}

// Queues this pass's chunk reads and resets the cursors that StepTimedPass resumes from.
int32_t fResOverlayData::StepFilePass(fIOWaiter* waiter) {
    fResLoadContext* c = m_context;
    ReadChunks(c->file, c->part, (uint32_t)c->pass);
    c->streamCursor = 0;
    c->chunkCursor = 0;
    c->next = &fResOverlayData::StepTimedPass;
    c->file.Sync(waiter);
    return kResStepWaiting;
}

int32_t fResOverlayData::StepTimedPass(fIOWaiter*) {
    fResLoadContext* c = m_context;
    if (!c->file.IsOk()) return kResStepFailed;
    // Unfinished work leaves next unchanged, so the same step runs again from the saved cursors.
    if (!FinishChunks(c->part, (uint32_t)c->pass, c->streamCursor, c->chunkCursor)) return kResStepWaiting;
    c->next = &fResOverlayData::StepStreamPass;
    return kResStepContinue;
}

// Frees the pairs and loaders, then marks the part read and gives it the request's name.
int32_t fResOverlayData::StepComplete(fIOWaiter*) {
    MemFree(m_pairs);
    m_pairs = nullptr;
    m_pairCount = 0;
    DestroyStreamLoaders(static_cast<fResStreamPair*>(m_context->streamPairs), StreamCount(m_context->part));
    m_context->streamPairs = nullptr;
    if (fResPartState* ps = GetPartState(m_context->part)) {
        ps->state = fResPartState::kRead;
        ps->name = m_context->tagName;
    }
    m_context->next = &fResOverlayData::StepDone;
    return kResStepContinue;
}

// The main part's completion decrements the waiting overlay's pending dependency count once, never
// below zero, and then forgets that overlay.
int32_t fResOverlayData::StepDone(fIOWaiter*) {
    const bool mainPart = m_context->part == m_header.mainPart;
    DropContext();
    if (mainPart && m_waitingScope) {
        if (fResOverlayData* w = m_waitingScope->GetOverlay())
            if (w->m_dependenciesPending) --w->m_dependenciesPending;
        m_waitingScope = nullptr;
    }
    return kResStepComplete;
}

// The debug region's size comes from the two headers. It is read in one piece from offset 0 and
// must fit in the open file.
int32_t fResOverlayData::StepLoadDebug(fIOWaiter* waiter) {
    fAsyncFile& file = m_context->file;
    if (!file.IsOk()) return kResStepFailed;
    m_fileSize = file.GetSize();
    uint32_t size;
    if (!ComputeDebugRegionSize(m_header, m_header2, size) || size > m_fileSize) return kResStepFailed;
    m_debugRegion = static_cast<uint8_t*>(MemAllocAligned(16, size ? size : 1, 0));
    if (!m_debugRegion) return kResStepFailed;
    file.SetPosition(0);
    file.Read(m_debugRegion, size);
    m_context->next = &fResOverlayData::StepDebugRead;
    file.Sync(waiter);
    return kResStepWaiting;
}

// Byte order follows the overlay's main header. A failed read frees the region.
int32_t fResOverlayData::StepDebugRead(fIOWaiter*) {
    if (!m_context->file.IsOk()) {
        FreeDebugRegion();
        return kResStepFailed;
    }
    if (m_header.byteOrder) SwapDebugRegion(m_debugRegion, m_header, m_header2);
    m_debugLoaded = 1;
    DropContext();
    return kResStepComplete;
}

// Clearing the flag lets StartDebugLoad run again.
void fResOverlayData::FreeDebugRegion() {
    MemFree(m_debugRegion);
    m_debugRegion = nullptr;
    m_debugLoaded = 0;
}
