// The game save manager: moves the save snapshot of the game data record
// between memory and one save file through the save store. It finds the
// save file at start-up (EnumerateSlots), loads it once (StartLoad) and
// writes the whole snapshot back on autosave. Its client callbacks run on
// the store's thread; the main thread sees their results once IsBusy has
// answered false, and reports what went wrong from there.
//
// The slot is the folder named like `file`; its data file is the entry named
// like `title`, whatever else the folder holds (found by name when the
// folder holds more entries than the store lists). A data file that is there
// but cannot be read is kept: it is reported, and no autosave of the run
// replaces it. One that is read but damaged gives a fresh snapshot; the
// first autosave sets that very file aside as `title` + ".damaged"
// (replacing an older one), writes the new file and says so in one report.
// A save that fails is reported with its cause; the file keeps its previous
// content and the next autosave tries again.
#pragma once
#include <cstdint>
#include <string>

#include "core/str/fString.h"
#include "platform/fs/FileIdentity.h"
#include "services/save/fSaveContent.h"

class GameSaveManager : public fSaveContentClient {
public:
    // Creates the holder and the manager, creates the store when this is
    // its first user and registers the manager as its client. A second
    // Create only counts one more user. False when out of memory or when
    // the store cannot be made.
    static bool Create();
    // Undoes one Create: the last one unregisters the client, shuts the
    // store down and deletes the manager.
    static void Destroy();
    static GameSaveManager* Get();

    // The game folder, the slot folder inside it and the data file that
    // every file command names.
    static void SetNames(const char* folder, const char* file, const char* title);
    // Clears the started flag (and a kept data file's mark: the run's load
    // decides again) and lists folder + "\" + file: the slot folder named
    // like `file` (without regard to case) becomes the manager's record,
    // however many other folders lie beside it.
    static void EnumerateSlots();
    // False when a load was already started; otherwise marks it started,
    // submits a load of the file record when it is valid, and answers true.
    static bool StartLoad();
    // The store has a request in flight. When it has none, what the last
    // request left to report is reported.
    static bool IsBusy();
    // True at once while the store is busy. Otherwise builds the file
    // record's path when there is none yet, submits a save of the snapshot,
    // waits (yielding the thread) until the store is idle, reports a failed
    // save and answers false. Nothing is written while the data file is
    // kept (IsFileKept).
    static bool Autosave();

    bool IsRecordValid() const { return m_recordValid != 0; }
    bool IsLoadStarted() const { return m_started != 0; }
    const fSaveContentFileRecord& GetRecord() const { return m_record; }
    // The load found the data file but could not read it.
    bool IsFileKept() const { return m_fileKept != 0; }
    // The suffix of a damaged data file set aside.
    static constexpr const char* kDamagedSuffix = ".damaged";

    // ---- the store's client, on the store's thread ----------------------
    uint32_t OnListed(fSaveContentRequest* request, uint32_t count, const fSaveContentFileRecord* records) override;
    // 0 for request kinds 1 to 4, 15 otherwise.
    uint32_t OnBegin(fSaveContentRequest* request, uint32_t unused) override;
    // Kinds 1 and 3 (saves) need 1024 bytes; kinds 2 and 4 (loads) none,
    // and answer 9 when the slot holds no entry named like the title (10,
    // the file kept, when that entry is a folder). After a listing cut at
    // the store's limit the entry is looked up in the slot folder; only
    // when that look-up fails for another reason than a missing file does
    // the read decide.
    uint32_t OnPrepare(fSaveContentRequest* request, uint32_t* neededBytes, const fSaveContentSlotInfo* slot) override;
    // Saves write the snapshot copy with one create-or-replace command;
    // loads read 8196 bytes with one read command and take them over.
    uint32_t NextFileCommand(fSaveContentRequest* request, const fSaveContentCommand* last,
                             fSaveContentCommand* next, uint32_t* progress) override;
    // 0 when the store reports 11, else 15. A load that fails with 10 keeps
    // the data file; a save that fails is noted for its report.
    uint32_t OnFailed(fSaveContentRequest* request) override;
    void OnSucceeded(fSaveContentRequest* request) override;
    ~GameSaveManager() override;

private:
    GameSaveManager() = default;
    void FreeCommandBuffer();
    // Puts the command of the given kind over a new snapshot-sized buffer,
    // holding a copy of source (zeros when source is null), into next.
    uint32_t IssueSnapshotCommand(fSaveContentCommand* next, uint32_t kind, const void* source);
    // On the main thread with the store idle: reports what the callbacks
    // noted, once each.
    void ReportNoted();
    // The data file's path for reports.
    fString DataFilePath() const;
    // On the main thread with the store idle: gives the damaged data file
    // (for a link, the file it ends at) its name with kDamagedSuffix as
    // well, replacing an older one, and puts that name in *keptIn; the save
    // then replaces the data file's own name. Only the file the load judged
    // is set aside: when the name holds another file by now (or none, or an
    // empty one) nothing is, and nothing is reported. A read-only one waits
    // until it may be written. False, the file then kept, when it could not
    // be set aside.
    bool KeepDamagedFile(std::string* keptIn);
    // The line of a damaged file set aside as keptIn, by whether this
    // run's save then replaced it.
    void ReportSetAside(const std::string& keptIn, bool replaced);

    uint8_t                m_started = 0;
    uint8_t                m_recordValid = 0;
    fSaveContentFileRecord m_record;
    uint8_t                m_pathBuilt = 0;
    fString                m_folder;
    fString                m_file;
    fString                m_title;
    void*                  m_commandBuffer = nullptr;  // the buffer of the command in flight
    uint8_t                m_fileKept = 0;      // the data file could not be read: never written
    uint8_t                m_keptToReport = 0;  // m_fileKept not reported yet
    const char*            m_keptReason = nullptr;
    uint32_t               m_saveFailure = 0;   // result of the last failed save, not reported yet
    int32_t                m_saveError = 0;     // its system cause, 0 when unknown
    uint8_t                m_saveSucceeded = 0;    // a save succeeded since the last report
    uint8_t                m_failureReported = 0;  // the last save report was a failure
    uint8_t                m_damaged = 0;       // the load found the data file damaged: set it aside before a save
    plat::FileIdentity     m_readFrom;          // the data file as the load's read began
    plat::FileIdentity     m_judged;            // the damaged file (invalid when it changed while it was read)
};
