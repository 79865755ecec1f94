#include "services/http/fHTTPRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/time/fTime.h"
#include "services/http/fHTTPPump.h"

static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback's counts are 64-bit");
static_assert(fHTTPRequest::kErrorBufferSize >= CURL_ERROR_SIZE, "libcurl's error buffer size");

namespace {
bool IsHeaderBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text of bytes [first, last), up to a NUL byte inside it.
fString HeaderTextOf(const char* first, const char* last) {
    const size_t n = (size_t)(last - first);
    return fString::FromBuffer(first, n > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)n);
}
}  // namespace

bool AppendBytes(fShortArray<uint8_t>& array, const void* bytes, uint32_t size) {
    if (size == 0) return true;
    uint8_t* slots = array.AppendZeroed(size);
    if (!slots) return false;
    memcpy(slots, bytes, size);
    return true;
}

fHTTPRequest::~fHTTPRequest() {
    if (easy) curl_easy_cleanup(static_cast<CURL*>(easy));
    if (headerList) curl_slist_free_all(headerList);
    if (pump) pump->Release();
}

bool fHTTPRequest::ShouldAbort(uint64_t nowMilliseconds) const {
    if (IsCancelled()) return true;
    // A time-out of 0 or below, one that is not a number and an infinite one
    // never abort.
    if (timeout > 0.0f && std::isfinite(timeout) && nowMilliseconds >= startMilliseconds &&
        double(nowMilliseconds - startMilliseconds) > double(timeout) * 1000.0)
        return true;
    return responseBody.Count() > limit;
}

int fHTTPRequest::ProgressCallback(void* user, int64_t, int64_t, int64_t, int64_t) {
    return static_cast<fHTTPRequest*>(user)->ShouldAbort(GetTimeMilliseconds()) ? 1 : 0;
}

size_t fHTTPRequest::WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<fHTTPRequest*>(user);
    const size_t bytes = size * count;
    if (bytes == 0) return 0;
    // A body past the limit ends the transfer as it arrives, as does one
    // that cannot grow (both a write error).
    if (bytes > request->limit - std::min<uint32_t>(request->limit, request->responseBody.Count())) {
        request->tooLarge = true;
        return 0;
    }
    if (!AppendBytes(request->responseBody, data, (uint32_t)bytes)) return 0;
    return bytes;
}

size_t fHTTPRequest::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<fHTTPRequest*>(user);
    const size_t bytes = size * count;
    if (!data || bytes == 0) return bytes;
    // A status line opens a header block (one per interim reply as well),
    // a blank line closes it.
    if (bytes >= 5 && memcmp(data, "HTTP/", 5) == 0) request->headersEnded = false;
    if ((bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n'))
        request->headersEnded = true;
    const char* end = data + bytes;
    const char* colon = static_cast<const char*>(memchr(data, ':', bytes));
    if (!colon) return bytes;  // the status line and the closing blank line
    const char* first = colon + 1;
    const char* last = end;
    while (first < last && IsHeaderBlank(*first)) ++first;
    while (last > first && IsHeaderBlank(last[-1])) --last;
    fString value = HeaderTextOf(first, last);
    if (value.IsEmpty()) return bytes;
    if (auto* node = request->responseHeaders.FindOrInsert(HeaderTextOf(data, colon))) node->value = value;
    return bytes;
}

void fHTTPRequest::Finish(int curlCode) {
    int32_t final = kFailed;
    if (tooLarge || responseBody.Count() > limit) {
        errorText = fString("HTTP response too large - request cancelled");
    } else if (curlCode != CURLE_OK) {
        char text[96];
        snprintf(text, sizeof text, "send response code %d(", curlCode);
        errorText = fString::ConcatCString(fString(text), curl_easy_strerror(static_cast<CURLcode>(curlCode)));
        errorText.AppendChar(')');
    } else if (!headersEnded) {
        // The connection closed inside the headers: no reply to trust.
        errorText = fString("Incomplete server response");
    } else {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &status);
        responseCode = (int32_t)status;
        if ((status >= 200 && status <= 299) || status == 304) {
            final = kDone;
        } else {
            char text[64];
            snprintf(text, sizeof text, "Bad server response %d", responseCode);
            errorText = fString(text);
        }
    }
    state.store(final, std::memory_order_release);
}
