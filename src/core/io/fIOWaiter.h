// fIOWaiter: something to wait on for a file's queued requests. Attach a
// request (usually a sync point made by fAsyncFile::Sync(waiter)); the
// waiter holds a reference on it until another is attached or the waiter is
// reset, and a reference on the file's state (not a handle: dropping it
// never closes the file).
#pragma once
#include <cstdint>
#include "core/io/fAsyncFile.h"

class fIOWaiter {
public:
    fIOWaiter() = default;
    virtual ~fIOWaiter() { Reset(); }
    fIOWaiter(const fIOWaiter&) = delete;
    fIOWaiter& operator=(const fIOWaiter&) = delete;

    // Takes a reference on the request and releases the one attached before.
    void Attach(fIORequest* request, const fAsyncFile* file = nullptr);
    // Releases the attached request and the file handle.
    void Reset();

    // True while a request is attached and has not completed.
    bool IsWaiting() const { return m_request && !m_request->IsFinished(); }
    // Blocks until the attached request has completed (milliseconds 0: no
    // limit); true when it has (also when nothing is attached).
    bool Wait(uint32_t milliseconds = 0);
    // The attached request completed without failing.
    bool Succeeded() const;
    fIORequest* GetRequest() const { return m_request; }

    // A waiter from the waiter pool (null when the pool is missing or used
    // up), and its return.
    static fIOWaiter* Create();
    static void Destroy(fIOWaiter* waiter);

private:
    fIORequest*      m_request = nullptr;
    fAsyncFileState* m_file = nullptr;  // counted; keeps the file's state alive
};
