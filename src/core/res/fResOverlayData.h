// fResOverlayData: one loaded overlay. It turns the bytes of an overlay file
// (fResOverlayFormat.h) into live resources: a chain of steps reads the
// header and the metadata, resolves the kinds, then reads a part's tables
// and blocks; finalising places the shared symbol blocks, applies the local,
// import and pointer fixups and sets up the links; finishing activates the
// links and binds the references. Every value written into a 4-byte slot of
// loaded data is an arena offset (Ptr32), so every allocation made while a
// load runs comes from arena heaps: the steps push the resource heap, and a
// part requested with a budget gets its own locked heap in the arena.
//
// Everything here runs on the thread that pumps the loads, under the
// resource lock; part state records are also guarded by the overlay's own
// critical section. File-supplied indices, offsets and counts are checked:
// bad input fails the load (step answer 0), never writes outside a block.
#pragma once
#include <cstdint>
#include "core/cont/fSentinelList.h"
#include "core/io/fAsyncFile.h"
#include "core/io/fIOWaiter.h"
#include "core/res/fResEntry.h"
#include "core/res/fResHashTable.h"
#include "core/res/fResHandle.h"
#include "core/res/fResOverlayFormat.h"
#include "core/res/fResTypeInfo.h"
#include "core/str/fString.h"
#include "core/sync/fCriticalSection.h"

class fLockedHeap;
class fResBlockTypeInfo;
class fResOverlayData;
class fResOverlayScope;
class fResScope;
class fResScopeSet;
class fResOverlayVisitor;
class fResEntryVisitor;
struct fResSharedBlock;

// A pointer in loaded data that waits for a symbol's value.
struct fResFixupNode {
    uint8_t*        pointer;   // the 4-byte slot to patch
    fResFixupNode*  next;
    fResFixupNode** backLink;  // the previous node's next, or the list head
};

// The compression descriptor of a part being read.
struct fResCompression {
    const fResFormat::fResCompressionHead* head;
    const fResFormat::fResCompressionHead* head2;
    const fResFormat::fResRegionRecord*    regions;
    uint32_t regionState;  // 0 none open, 1 pass region open, 2 stream region open
    uint32_t regionCount;
};

// One part that is loading or loaded.
struct fResPartState {
    enum : uint32_t { kLoading = 0, kRead = 3, kLinked = 4 };

    fResLink*                   links;
    uint32_t                    linkCount;
    fResFormat::fResLinkRecord* linkRecords;
    uint8_t*                    structured;
    uint32_t                    structuredSize;
    fResFormat::fResRunRecord*  runs;
    fResEntryRecord*            entries;
    uint32_t                    importCount;
    fResFormat::fResImportFixup* imports;
    fResFixupNode*              fixupNodes;
    fString                     name;
    uint32_t                    sizes[2];
    uint64_t                    queueWait;
    uint64_t                    loadDuration;
    uint8_t*                    tableBlock;
    fResFormat::fResBlockGroup*  groups;
    fResFormat::fResBlockRecord* blocks;
    fResFormat::fResStreamRecord* streams;
    fResFormat::fResStreamChunk* chunks;
    uint8_t*                    descriptor;  // the raw descriptor bytes
    fResCompression*            compression;
    uint32_t                    state;
    uint8_t                     placed;       // the symbol-group blocks have their final memory
    uint8_t                     memoryValid;  // the blocks' memory words are the loader's
    uint32_t                    holds;        // HoldPart count: a held part is not unloaded

    bool IsLoaded() const { return state == kRead || state == kLinked; }
};

// Answers of a step.
enum : int32_t {
    kResStepFailed   = 0,
    kResStepContinue = 1,
    kResStepWaiting  = 2,
    kResStepComplete = 3,
};

using fResStepFn = int32_t (fResOverlayData::*)(fIOWaiter* waiter);

// The state of one running load (one per thread slot, reused).
struct fResLoadContext {
    fAsyncFile         file;
    fResStepFn         next;
    uint32_t           part;
    uint32_t           fileNumber;
    int32_t            pass;
    fResFormat::fResLocalFixup* locals;
    fString            tagName;
    fResBlockTypeInfo* tag;
    fIOWaiter*         waiter;
    void*              streamPairs;  // fResStreamPair[stream count]
    uint32_t           streamCursor; // the timed hand-over's cursors
    uint32_t           chunkCursor;
    uint8_t*           present;
    fResOverlayData*   owner;  // the overlay using the slot, null when free
};

// A reference record of the overlay: a handle named by the record, whose
// binding is written into the record's slot of loaded data.
class fResLoader;
struct fResLoaderCompletion;
struct fResStreamPair {
    fResLoader*      loader;  // null: the stream gets none
    fResSharedBlock* shared;  // the symbol's shared block, or null
};

class fResOverlayReference : public fResHandleListener {
public:
    void OnHandleChanged() override;
    fResHandle                        handle;
    fResOverlayData*                  overlay = nullptr;
    const fResFormat::fResReferenceRecord* record = nullptr;
};

class fResOverlayData {
public:
    enum : uint32_t {
        kStateIdle = 0,
        kStateQueued = 1,
        kStateLoading = 2,
        kStateCompleted = 3,
        kStateLinked = 4,
        kStateUnloadQueued = 5,
    };
    static constexpr uint32_t kBudgetComputed = 0xFFFFFFFE;
    static constexpr uint32_t kBudgetRounding = 0x80000;
    static constexpr uint32_t kMainFileNumber = 0xFFFFFFFF;  // the context's file is the main ".ovl"

    fResOverlayData(fResOverlayScope* owner, const fString& path, fResScope* registeredIn);
    fResOverlayData(const fResOverlayData&) = delete;
    fResOverlayData& operator=(const fResOverlayData&) = delete;

    // Slot 0.
    virtual ~fResOverlayData();
    // Slot 1: the symbol state for (plain name, extension, name hash), or null.
    virtual fResEntry* FindSymbol(const fString& name, const fString& extension, uint32_t nameHash);
    // Slot 2: the visitor with this overlay and its dependencies, when linked.
    virtual void VisitOverlays(fResOverlayVisitor* visitor);
    // Slot 3: every handle bound to one of the symbol states looks its name up again.
    virtual void RebindHandles();
    // Slot 4 (the definitions report) is the manager's.
    // Slot 5: the auxiliary file name of a symbol (name, kind) and variant.
    virtual fString GetAuxFileName(uint32_t* outValue, const fString& symbolName, const fResTypeInfo* kind,
                                   const fString& variant);
    // Slot 6: the same for a symbol state of this overlay.
    virtual fString GetAuxFileNameByEntry(uint32_t* outValue, const fString& variant, const fResEntry* entry);
    // Slot 8, 9.
    virtual fResOverlayScope* GetScope() const { return m_owner; }
    virtual fString GetPath() const { return m_path; }

    // Reference count (the scope holds one, each request one).
    void AddRef() { ++m_refCount; }
    // Deletes the overlay at zero; true when it did.
    bool Release();
    uint32_t GetRefCount() const { return m_refCount; }

    uint32_t GetState() const { return m_state; }
    // The manager moves the state (queued, completed, unload queued).
    void SetState(uint32_t state) { m_state = state; }

    // Request of a part by name (Algorithms of the loader): true when this
    // overlay or a dependency queued it. The budget is rounded up to 512 KiB.
    bool RequestPart(const fString& partName, const fString& requestName, uint64_t deadline, uint32_t budget);
    // Beginning of a step chain; false when there is nothing to do.
    bool StartMainLoad(const fString& requestName);
    bool StartPartLoad(uint32_t part, const fString& requestName, uint32_t budget);
    bool StartDebugLoad();
    // Runs the next step of the current chain with the resource heap pushed;
    // the step's answer (kResStep...). Without a chain: kResStepFailed.
    int32_t RunStep(fIOWaiter* waiter);
    // The part's request completed: activate, tell the kinds, bind.
    void FinishPartLoad(uint32_t part);
    // 0 absent, 1 present but not linked somewhere, 2 linked.
    uint32_t IsPartLoaded(const fString& name);
    bool HasPart(const fString& name);
    // Part index by name (kNoPart when absent).
    uint32_t FindPart(const fString& name) const;
    // The loaded part whose block holds the address; kNoPart when none.
    uint32_t PartOfAddress(const void* address);
    // Holds of a loaded part (code that lives on points into its blocks):
    // while any stands, a queued unload of the part is refused with a report.
    // False when the part is not loaded. Under the resource lock.
    bool HoldPart(uint32_t part);
    void ReleasePart(uint32_t part);
    bool IsPartHeld(uint32_t part);
    // Frees the debug region (unloading part 65533).
    void FreeDebugRegion();
    // The debug description of an address in a loaded block: false, with
    // empty text and line -1, when none.
    bool Describe(const void* address, fString& name, fString& rest, int32_t& line);

    // Header slots of the calling thread (80 and 64 bytes), null without a slot.
    static uint8_t* ThreadHeaderSlot();
    static uint8_t* ThreadHeader2Slot();
    // The heap every load pushes (arena memory).
    static fLockedHeap* GetResourceHeap();

    // Reads of the header: 80 + 64 bytes at offset 0 into the thread slots.
    bool ReadHeader(fAsyncFile& file, bool wait);
    // Converts and checks the thread's header slots; copies them in.
    bool CheckHeader(int32_t minimumVersion);

    // Tables (valid from the metadata load on).
    const fResFormat::fResOverlayHeader& Header() const { return m_header; }
    const fResFormat::fResOverlayHeader2& Header2() const { return m_header2; }
    const fResFormat::fResPartRecord* Parts() const { return m_parts; }
    const fResFormat::fResSymbolRecord* Symbols() const { return m_symbols; }
    fResEntry* SymbolStates() const { return m_symbolStates; }
    fResTypeInfo* KindOf(uint32_t symbol) const;
    const char* DataText(uint32_t offset) const;
    const char* PoolText(uint32_t offset) const;
    // Part state, null when the part has no record.
    fResPartState* GetPartState(uint32_t part);
    // The memory address of a virtual address (null when its block has none).
    uint8_t* AddressToMemory(uint32_t address);
    uint8_t* GetBlockMemory(uint32_t globalBlock);
    // Bytes from address to the end of the block of a loaded part whose
    // memory holds it; 0 when no such block does. Under the resource lock.
    uint32_t BlockBytesFrom(const void* address);
    uint32_t GetPartFileNumber(uint32_t part);
    fString MakeFileName(uint32_t fileNumber) const;
    fLockedHeap* GetPartHeap(uint32_t part);
    fLockedHeap* GetOwnPartHeap(uint32_t part) const;
    uint32_t GetSharedSeed() const { return m_sharedSeed; }
    uint64_t GetPriorityKey() const { return m_priorityKey; }
    void SetGroupName(const fString& name);
    bool IsDebugLoaded() const { return m_debugLoaded != 0; }
    fResScope* GetRegisteredScope() const { return m_registeredIn; }
    fResOverlayScope** Dependencies() const { return m_dependencies; }
    fResLoadContext* GetLoadContext() const { return m_context; }

    // ---- wants (fResWants.cpp) -------------------------------------------
    // The overlay is wanted while the sum of its two want counters (modulo
    // 65536) is nonzero. Each counter stops at 65535 and at 0.
    uint16_t GetRequestWants() const { return m_requestWants; }
    uint16_t GetDependencyWants() const { return m_dependencyWants; }
    bool IsWanted() const { return (uint16_t)(m_requestWants + m_dependencyWants) != 0; }
    uint16_t GetDependenciesPending() const { return m_dependenciesPending; }
    // A want of outside code with a deadline (ms of the kit clock) and the
    // name its main load is tagged with; the first want queues a transition.
    void AddRequestWant(uint64_t deadline, const fString& name);
    // True when it was the last want (the overlay is now unwanted).
    bool ReleaseRequestWant();
    // A want of the overlay of `waiting`; with a list, a first want pushes
    // the overlay on it in state 1 (the manager's dependency stack).
    void AddDependencyWant(fResOverlayScope* waiting, const fString& name, fSentinelList* list);
    bool ReleaseDependencyWant();
    // The transition for changed wants; true when loading work was queued.
    bool ApplyWants();
    // Registers and wants every dependency (after the main part was read).
    void LoadDependencies(fSentinelList* list);
    void ReleaseDependencies();
    // The path of dependency i: canonical, inside the resource root; empty
    // when the name is missing or would leave the root.
    fString DependencyPath(uint32_t index) const;
    // First stage of unloading a part (deactivate its links, rebind).
    void BeginPartUnload(uint32_t part);
    // Second stage: release the part's data and its state record.
    void UnloadPart(uint32_t part);
    // Unloads every part, frees the tables and returns to state 0.
    void ForceUnload();
    fListNode& TransitionNode() { return m_transitionNode; }
    fListNode& StackNode() { return m_stackNode; }
    const fString& GetName() const { return m_name; }
    fListNode& ManagerNode() { return m_managerNode; }
    // Takes the part's import fixups out of their symbols' lists, lets the
    // kinds' loaders release every chunk and destroys the loaders.
    void ReleaseStreams(uint32_t part);
    // One {loader, shared block} pair per stream of the part, in stream
    // order (null without streams). The first load makes a loader for a
    // shared symbol only when this overlay read its block; a release makes
    // one unless another overlay still holds the block.
    fResStreamPair* MakeStreamLoaders(uint32_t part, bool firstLoad, const uint8_t* present);
    static void DestroyStreamLoaders(fResStreamPair* pairs, uint32_t count);
    // A part load that fails while its loaders hold chunks: each loader
    // releases the chunks it took (newest first), as at an unload.
    void ReleaseTakenChunks();
    // Hands chunk `pass` of every stream to its loader in memory; false
    // when no stream has such a chunk.
    bool PrepareChunks(uint32_t part, uint32_t pass);
    // Lets the loaders queue the reads of chunk `pass`; chunks without a
    // loader are skipped by moving the file position.
    void ReadChunks(fAsyncFile& file, uint32_t part, uint32_t pass);
    // The timed hand-over from the cursors on; true when every stream was
    // visited. Stops once a stream was not ready and the lock's time budget
    // has passed.
    bool FinishChunks(uint32_t part, uint32_t pass, uint32_t& stream, uint32_t& chunk);
    uint32_t StreamCount(uint32_t part) const;
    // The owning scope is going: the overlay no longer refers to it.
    void DetachOwner() { m_owner = nullptr; }
    // Overlays that exist now.
    static uint32_t LiveCount();
    // Frees the load contexts of every thread slot (a new resource system).
    static void ResetLoadContexts();

private:
    friend class fResOverlayReference;

    // Steps.
    int32_t StepLoadHeader(fIOWaiter* waiter);
    int32_t StepLoadMetadata(fIOWaiter* waiter);
    int32_t StepResolveTypes(fIOWaiter* waiter);
    int32_t StepPositionPart(fIOWaiter* waiter);
    int32_t StepLoadPart(fIOWaiter* waiter);
    int32_t StepFinalise(fIOWaiter* waiter);
    int32_t StepStreamPass(fIOWaiter* waiter);
    int32_t StepFilePass(fIOWaiter* waiter);
    int32_t StepTimedPass(fIOWaiter* waiter);
    int32_t StepComplete(fIOWaiter* waiter);
    const fResFormat::fResRegionRecord* PassRegion(const fResPartState& ps, uint32_t pass) const;
    const fResFormat::fResRegionRecord* StreamRegion(const fResPartState& ps, uint32_t stream, uint32_t pass) const;
    static void RecordRun(fResSharedBlock* shared, const fResEntryRecord* entries, uint32_t count);
    static void CopyRecordedRun(const fResSharedBlock* shared, fResEntryRecord* entries, uint32_t count);
    int32_t StepDone(fIOWaiter* waiter);
    int32_t StepLoadDebug(fIOWaiter* waiter);
    int32_t StepDebugRead(fIOWaiter* waiter);
    // A failed load step; a load that failed on a check of the file's
    // content says which, once per overlay (a missing file stays silent).
    int32_t FailHeaderStep(const char* check = nullptr);
    // Records the first failed check of the file (for FailHeaderStep); false.
    bool Refuse(const char* check);

    bool Load(fAsyncFile& file, int32_t minimumVersion);
    bool CheckMetadata();
    bool ReadPartTables(uint32_t part);
    bool LoadPart(uint32_t part);
    bool CheckPartTables(uint32_t part, fResPartState& ps);
    bool ReadSymbolGroups(uint32_t part, fResPartState& ps);
    bool FinaliseStructuredData_RL(uint32_t part);
    bool CheckPointerFixups(uint32_t part);
    void SetUpMainPart();
    void SetUpLinks(uint32_t part, fResPartState& ps);
    void ActivateLinks(fResPartState& ps);
    void ApplyPointerFixups(uint32_t first, uint32_t end, uint32_t minTarget, uint32_t maxTarget);
    void RefreshPointersInto(uint32_t part);
    void TellKinds(uint32_t code, uint32_t part);
    void BindReferences();
    void WriteReference(fResOverlayReference& ref);

    bool TakeContext();
    void DropContext();
    fResPartState* CreatePartState(uint32_t part);
    void FreePartState(uint32_t part, fResPartState* ps);
    void FreeTables();
    // Whether `bytes` of block data can come from the region (null: from
    // the file at its position): a region gives at most its size, which a
    // stored region's place in the file or a zlib region's compressed size
    // bounds.
    bool CanSupply(const fResFormat::fResRegionRecord* r, uint64_t bytes);
    bool OpenRegion(const fResFormat::fResRegionRecord& r);
    void CloseRegion(const fResFormat::fResRegionRecord& r);
    bool SeekTo(uint64_t position);
    uint32_t PointerFixupEnd(uint32_t part) const;
    void LockParts() { m_partLock.Enter(); ++m_partLockDepth; }
    void UnlockParts() { --m_partLockDepth; m_partLock.Leave(); }

    // identity
    uint32_t          m_refCount = 1;
    uint32_t          m_state = kStateIdle;
    uint16_t          m_requestWants = 0;
    uint16_t          m_dependencyWants = 0;
    uint16_t          m_dependenciesPending = 0;
    fResOverlayScope* m_owner;
    fString           m_path;
    fResScope*        m_registeredIn;
    fString           m_name;
    fString           m_debugName;
    fResOverlayScope* m_waitingScope = nullptr;
    fListNode         m_transitionNode{this};  // in the manager's transition list
    fListNode         m_stackNode{this};       // on the manager's dependency stack
    fListNode         m_managerNode{this};     // in the manager's overlay list

    void FirstWant(fResOverlayScope* waiting, const fString& name, fSentinelList* list);
    void LastWant();
    void DeactivateLinks(uint32_t part);

    // shared-pair scratch
    struct SharedPair {
        fResSharedBlock* block;
        uint32_t         offset;  // inside its run, 0xFFFFFFFF when skipped
    };
    uint32_t    m_pairCount = 0;
    SharedPair* m_pairs = nullptr;

    // header copy
    fResFormat::fResOverlayHeader  m_header{};
    fResFormat::fResOverlayHeader2 m_header2{};
    uint32_t m_readDataSize = 0;
    uint64_t m_mainFileSize = 0;

    // tables
    uint8_t*  m_data = nullptr;      // data block (+1 terminating byte)
    uint8_t*  m_metadata = nullptr;
    fResFormat::MetadataLayout m_layout{};
    fResEntry* m_symbolStates = nullptr;
    fResOverlayReference* m_references = nullptr;
    bool m_referencesBuilt = false;
    fResOverlayScope** m_dependencies = nullptr;
    fResFormat::fResTypeRecord*   m_types = nullptr;
    fResFormat::fResSymbolRecord* m_symbols = nullptr;
    const char*                   m_pool = nullptr;
    fResFormat::fResPartRecord*   m_parts = nullptr;
    const uint32_t*               m_depNames = nullptr;
    fResFormat::fResAuxEntry*     m_aux = nullptr;
    fResFormat::fResReferenceRecord* m_refRecords = nullptr;
    fResFormat::fResPointerFixup* m_pointerFixups = nullptr;
    fResTypeTable m_typeTable;
    bool m_typeTableRegistered = false;

    // part table
    fCriticalSection m_partLock;
    uint32_t         m_partLockDepth = 0;
    fResHashTable    m_partTable;

    // debug
    uint8_t* m_debugRegion = nullptr;
    uint8_t  m_debugLoaded = 0;

    // links
    fString       m_groupName;
    uint32_t      m_sharedSeed = 5381;
    uint64_t      m_mainBase = 0;
    uint64_t      m_priorityKey = 0xFFFFFFFFFFFFFFFEull;
    fLockedHeap** m_partHeaps = nullptr;
    uint8_t*      m_partFlags = nullptr;
    uint32_t      m_partHeapCount = 0;
    fResScopeSet* m_scopeSet = nullptr;
    uint32_t*     m_boundaries = nullptr;
    uint32_t      m_boundaryCount = 0;
    uint8_t       m_boundariesDone = 0;

    // loading
    fResLoadContext* m_context = nullptr;
    uint64_t         m_fileSize = 0;  // of the context's file
    const char*      m_failedCheck = nullptr;
    bool             m_failureReported = false;
};
