// One HTTP transfer of a connection: what was asked, the libcurl easy handle
// that carries it and what came back. The sending thread makes it (state 0,
// queued), a pump thread runs it (1) and finishes it (2 done, 3 failed);
// the state is written last, so once it reads 2 or above nothing else of
// the request changes and the connection may free it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/cont/fStringHashTable.h"
#include "core/str/fString.h"

class fHTTPConnection;
class fHTTPPump;
struct curl_slist;

// Appends size bytes; false (array unchanged) when out of memory.
bool AppendBytes(fShortArray<uint8_t>& array, const void* bytes, uint32_t size);

class fHTTPRequest {
public:
    enum State : int32_t { kQueued = 0, kRunning = 1, kDone = 2, kFailed = 3 };
    static constexpr uint32_t kErrorBufferSize = 256;

    fHTTPRequest() = default;
    // Frees the easy handle, the header list, the texts and arrays, and
    // releases the pump reference. Only for a request that is finished or
    // was never queued.
    ~fHTTPRequest();
    fHTTPRequest(const fHTTPRequest&) = delete;
    fHTTPRequest& operator=(const fHTTPRequest&) = delete;

    int32_t GetState() const { return state.load(std::memory_order_acquire); }
    bool IsFinished() const { return GetState() >= kDone; }

    // Marks the request cancelled: a running transfer aborts at its next
    // progress check, a queued one fails without a transfer.
    void Cancel() { cancelled.store(true, std::memory_order_seq_cst); }
    bool IsCancelled() const { return cancelled.load(std::memory_order_seq_cst); }

    // libcurl's callbacks; user is the request. The header callback takes
    // every line (a line without ':' is ignored; the name is the text before
    // the first ':', the value the rest with white space trimmed at both
    // ends; an empty value is ignored; a later line replaces the value; a
    // reply whose headers never reach their blank line is incomplete). The
    // write callback refuses a body growing past the limit as it arrives.
    static int ProgressCallback(void* user, int64_t downloadTotal, int64_t downloadNow, int64_t uploadTotal,
                                int64_t uploadNow);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);

    // The progress check at now (GetTimeMilliseconds): true (abort) when the
    // request was cancelled, when the time-out is above 0 and more of it has
    // passed since the start (queueing included), or when the body holds
    // more than the limit. A time-out that is not a finite number above 0
    // never aborts. Times are the 64-bit millisecond count, so a time-out
    // holds across the 32-bit timer's wrap and keeps millisecond precision.
    bool ShouldAbort(uint64_t nowMilliseconds) const;

    // Finishes with libcurl's result code (a body past the limit is "too
    // large" whatever the code; a reply cut inside its headers is
    // incomplete); the state is written last and the pump thread does not
    // touch the request afterwards.
    void Finish(int curlCode);

    fHTTPConnection* connection = nullptr;
    uint32_t         id = 0;
    fString          url;
    fHTTPPump*       pump = nullptr;  // one counted reference
    fShortArray<uint8_t> body;
    uint8_t          fireAndForget = 0;
    uint32_t         limit = 0;
    float            timeout = 0.0f;
    void*            easy = nullptr;  // the libcurl easy handle
    curl_slist*      headerList = nullptr;
    char             errorBuffer[kErrorBufferSize] = {};
    std::atomic<int32_t> state{kQueued};
    uint64_t         startMilliseconds = 0;
    int32_t          responseCode = 0;
    fShortArray<uint8_t> responseBody;
    fStringHashTable<fString> responseHeaders{17};
    fString          errorText;
    std::atomic<bool> cancelled{false};
    bool             tooLarge = false;      // the body passed the limit as it arrived
    bool             headersEnded = false;  // the last header block reached its blank line
};
