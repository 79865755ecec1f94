// An in-memory save store for the save manager's tests: slot folders and
// their files in a map, the protocol of the store's requests (list, save,
// load) run either inline on the submitting thread or on a worker thread of
// its own, and a gate that keeps a request in flight until it is opened.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file/fFileInfo.h"
#include "services/save/fSaveContent.h"

namespace gametest {

// Shared by the store and the test. The mutex guards slots, while the counters are atomic, so a
// test can read them while the worker thread runs.
struct MemoryFiles {
    std::mutex mutex;
    // slot folder path ("folder\\slot") -> file name -> bytes
    std::map<std::string, std::map<std::string, std::vector<uint8_t>>> slots;
    std::atomic<uint32_t> saves{0}, loads{0}, lists{0}, writes{0};
};

// Takes one request at a time. Submit refuses a new one until the current one has run all its
// client callbacks, either inline or on the worker.
class MemorySaveStore : public fSaveContentService {
public:
    MemorySaveStore(MemoryFiles* files, bool threaded) : m_files(files), m_threaded(threaded) {
        // The worker runs only in threaded mode. In inline mode, Submit runs each request itself.
        if (m_threaded) m_worker = std::thread([this] { Work(); });
    }
    ~MemorySaveStore() override {
        // The gate is opened first, so a request held at a closed gate can finish before the
        // worker is joined.
        OpenGate();
        if (m_threaded) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_all();
            m_worker.join();
        }
    }

    bool SetClient(fSaveContentClient* client) override {
        // Only one client may be set at a time. Setting null answers false and leaves no client.
        if (m_client) return false;
        m_client = client;
        return client != nullptr;
    }
    void RemoveClient(fSaveContentClient* client) override {
        if (m_client == client) m_client = nullptr;
    }
    // Busy from a successful Submit until the request's callbacks are done, including while it
    // waits at a closed gate.
    bool IsBusy() const override { return m_inFlight.load(std::memory_order_acquire); }

    // The pattern is stored as the record path; List uses only its parent folder. The middle
    // arguments are ignored.
    bool SubmitEnumerate(const char* pattern, uint32_t, uint32_t, uint32_t userValue, uint32_t tag) override {
        fSaveContentFileRecord record;
        record.path = pattern;
        return Submit(kSaveContentOpList, record, userValue, tag);
    }
    bool SubmitSave(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) override {
        return Submit(kSaveContentOpSave, record, userValue, tag);
    }
    bool SubmitLoad(const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) override {
        return Submit(kSaveContentOpLoad, record, userValue, tag);
    }

    // Requests wait at the gate while it is closed.
    void CloseGate() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gateClosed = true;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_gateClosed = false;
        }
        m_gateCv.notify_all();
    }

private:
    bool Submit(uint32_t op, const fSaveContentFileRecord& record, uint32_t userValue, uint32_t tag) {
        // A Submit from inside a client callback is refused, because m_inFlight is still set while
        // the callbacks run.
        if (!m_client || m_inFlight.load(std::memory_order_acquire)) return false;
        auto request = std::make_unique<fSaveContentRequest>();
        request->op = op;
        request->record = record;
        request->userValue = userValue;
        request->tag = tag;
        // Set before the request is handed over, so a second Submit fails even before the worker
        // takes the first one.
        m_inFlight.store(true, std::memory_order_release);
        if (!m_threaded) {
            Run(request.get());
            m_inFlight.store(false, std::memory_order_release);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending = std::move(request);
        }
        m_wake.notify_all();
        return true;
    }

    void Work() {
        for (;;) {
            std::unique_ptr<fSaveContentRequest> request;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_pending; });
                // The worker returns only when nothing is pending, so a request submitted before
                // stop is still run.
                if (!m_pending) return;
                request = std::move(m_pending);
            }
            Run(request.get());
            request.reset();
            // Cleared only after the request is freed, so IsBusy stays true until the worker is
            // completely done with it.
            m_inFlight.store(false, std::memory_order_release);
        }
    }

    void WaitAtGate() {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        m_gateCv.wait(lock, [this] { return !m_gateClosed; });
    }

    // Returns the text before the last backslash, e.g. "saves\\one" gives "saves"; a path with no
    // backslash gives an empty string.
    static std::string Parent(const std::string& path) {
        const size_t at = path.rfind('\\');
        return at == std::string::npos ? std::string() : path.substr(0, at);
    }

    void Run(fSaveContentRequest* r) {
        // Blocks here while the gate is closed, with inProgress still 0. After the operation, Run
        // reports the outcome to the client through OnSucceeded or OnFailed.
        WaitAtGate();
        r->inProgress = 1;
        bool ok = false;
        if (r->op == kSaveContentOpList)
            ok = List(r);
        else
            ok = Transfer(r);
        r->inProgress = 0;
        if (ok)
            m_client->OnSucceeded(r);
        else
            m_client->OnFailed(r);
    }

    // Lists every slot whose parent matches the pattern's parent. For example, pattern "saves\\*"
    // and slot "saves\\one" give the name "one". The records only live until OnListed returns.
    bool List(fSaveContentRequest* r) {
        ++m_files->lists;
        const std::string parent = Parent(r->record.path.CStr());
        std::vector<fSaveContentFileRecord> found;
        {
            std::lock_guard<std::mutex> lock(m_files->mutex);
            for (const auto& slot : m_files->slots) {
                if (Parent(slot.first) != parent) continue;
                found.emplace_back();
                found.back().path = slot.first.c_str();
                found.back().name = slot.first.substr(parent.size() + 1).c_str();
                found.back().isNew = 0;
            }
        }
        m_client->OnListed(r, (uint32_t)found.size(), found.data());
        r->result = kSaveContentDone;
        return true;
    }

    // Stores the result code, tells the client through OnFailed and answers false.
    bool Fail(fSaveContentRequest* r, uint32_t result) {
        r->result = result;
        m_client->OnFailed(r);
        return false;
    }

    bool Transfer(fSaveContentRequest* r) {
        const bool save = r->op == kSaveContentOpSave;
        (save ? m_files->saves : m_files->loads)++;
        const std::string slot = r->record.path.CStr();
        bool exists;
        {
            std::lock_guard<std::mutex> lock(m_files->mutex);
            exists = m_files->slots.count(slot) != 0;
            // A save creates the empty slot entry at once, before the client is asked anything.
            if (save && !exists) m_files->slots[slot];
        }
        // Loading a missing slot fails unless the record is marked new.
        if (!exists && !save && !r->record.isNew) return Fail(r, kSaveContentMissing);
        // When a new-slot save finds the slot already there, the client hears SlotExists through
        // OnFailed. A nonzero answer aborts; zero continues as an overwrite with isNew cleared.
        if (save && exists && r->record.isNew) {
            r->result = kSaveContentSlotExists;
            if (m_client->OnFailed(r) != 0) return false;
            r->record.isNew = 0;
        }
        fSaveContentSlotInfo info;
        info.path = r->record.path;
        info.isNew = (!exists && !save) ? 1 : 0;
        std::vector<fFileInfo> entries;
        std::vector<fString> names;
        {
            std::lock_guard<std::mutex> lock(m_files->mutex);
            // Each listed file name is the full slot path plus the file name, and totalSize sums
            // the file sizes. For a new slot being loaded, operator[] creates an empty entry here.
            for (const auto& file : m_files->slots[slot]) {
                names.push_back(fString((slot + "\\" + file.first).c_str()));
                entries.push_back(fFileInfo{});
                entries.back().type = kFileTypeFile;
                entries.back().size = file.second.size();
                info.totalSize += file.second.size();
            }
        }
        info.count = (uint32_t)entries.size();
        info.entries = entries.empty() ? nullptr : entries.data();
        info.names = names.empty() ? nullptr : names.data();
        uint32_t needed = 0;
        r->result = m_client->OnPrepare(r, &needed, &info);
        if (r->result != 0) return Fail(r, r->result);
        r->neededBytes = needed;
        r->result = m_client->OnBegin(r, 0);
        if (r->result != 0) return Fail(r, r->result);
        fSaveContentCommand last, next;
        uint32_t progress = 0;
        for (;;) {
            // An answer of 1 ends the loop with success, 0 runs next, and any other value fails
            // with that value. last carries the previous command back with its transferred count.
            const uint32_t answer = m_client->NextFileCommand(r, &last, &next, &progress);
            if (answer == 1) break;
            if (answer != 0) return Fail(r, answer);
            const std::string name = next.fileName.CStr();
            std::lock_guard<std::mutex> lock(m_files->mutex);
            auto& files = m_files->slots[slot];
            if (next.kind == kSaveCommandCreateOrReplace) {
                ++m_files->writes;
                // Replaces the whole file with the buffer's bytes.
                files[name].assign(static_cast<const uint8_t*>(next.buffer),
                                   static_cast<const uint8_t*>(next.buffer) + next.size);
                next.transferred = (int64_t)next.size;
            } else if (next.kind == kSaveCommandRead) {
                auto f = files.find(name);
                if (f == files.end()) {
                    next.transferred = -1;
                } else {
                    // The read is clamped to the file's end: a 10-byte file read at offset 6 for 8
                    // bytes gives 4 bytes. An offset at or past the end gives 0, and a missing
                    // file gives -1.
                    const size_t n = f->second.size() > next.offset
                                         ? std::min<size_t>(f->second.size() - next.offset, next.size)
                                         : 0;
                    memcpy(next.buffer, f->second.data() + next.offset, n);
                    next.transferred = (int64_t)n;
                }
            } else {
                return Fail(r, kSaveContentBadCommand);
            }
            last = next;
            next = fSaveContentCommand();
        }
        r->result = kSaveContentDone;
        return true;
    }

    MemoryFiles*        m_files;
    bool                m_threaded;
    fSaveContentClient* m_client = nullptr;
    std::atomic<bool>   m_inFlight{false};

    // Guards m_pending and m_stop between Submit, the worker and the destructor.
    std::mutex                           m_mutex;
    std::condition_variable              m_wake;
    std::unique_ptr<fSaveContentRequest> m_pending;
    bool                                 m_stop = false;
    std::thread                          m_worker;

    // The gate has its own mutex, so closing or opening it never waits on the request queue.
    std::mutex              m_gateMutex;
    std::condition_variable m_gateCv;
    bool                    m_gateClosed = false;
};

}  // namespace gametest
