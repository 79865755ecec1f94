/*
 * Implements the zlib-backed stream decoder. The constructor and Reset build an inflater whose
 * memory comes from MemAlloc, and Restart rewinds it for a new pass and records the completion
 * event. Skip, Decode and RunJob each clear the per-call counters and refuse work in the error or
 * busy state. They then call InflateStep in bounded steps until the output is satisfied, the input
 * runs out, the stream ends or zlib fails. Every exit sets the resulting state and signals the
 * completion event before returning. Skip keeps its remaining count between calls, so a skip can
 * resume once more input is fed.
 */
#include "core/io/fCompressedStream.h"

#include <zlib.h>
#include <cstring>
#include "core/io/fIOPools.h"
#include "core/mem/fMemory.h"
#include "core/sync/fEvent.h"

namespace {

// Output bytes per inflate call in Skip and Decode: a skip of 40000 bytes runs as steps of 16384,
// 16384 and 7232.
constexpr uint32_t kStep = 16384;
// Output bytes per inflate call in RunJob.
constexpr uint32_t kJobStep = 32768;
// A skip step never asks for more than kStep bytes, so the scratch area needs only one step's
// worth.
constexpr uint32_t kScratchBytes = kStep;
// Input larger than this is fed in 1 GiB slices over several loop turns, because InflateStep
// advances m_input by what zlib consumed.
constexpr uint64_t kMaxFeed = 1u << 30;  // zlib counts its input in 32 bits

// zlib's allocation hook. The product is computed in 64 bits so items * size cannot wrap, a zero
// or oversized request returns null, and the memory handed back is zeroed.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    uint64_t bytes = (uint64_t)items * size;
    if (bytes == 0 || bytes > 0xFFFFFFF0ull) return nullptr;
    fIOPools::DefaultHeapScope heap;  // the decoder's state lives with its file
    void* p = MemAlloc((uint32_t)bytes);
    if (p) memset(p, 0, (size_t)bytes);
    return p;
}

void ZFree(voidpf, voidpf p) { MemFree(p); }

}  // namespace

// If either allocation fails the state is error and m_zlibLive stays false, so the destructor
// skips inflateEnd and Reset fails on the same null check.
fCompressedStream::fCompressedStream() {
    fIOPools::DefaultHeapScope heap;  // the file that owns the decoder frees these
    m_tag = kCompressedStreamTag;
    m_mode = 3;
    m_scratch = static_cast<uint8_t*>(MemAlloc(kScratchBytes));
    m_zlib = static_cast<z_stream*>(MemAlloc(sizeof(z_stream)));
    if (!m_zlib || !m_scratch) {
        m_state = kStateError;
        return;
    }
    memset(m_zlib, 0, sizeof(z_stream));
    m_zlib->zalloc = ZAlloc;
    m_zlib->zfree = ZFree;
    m_zlib->opaque = nullptr;
    // With the default of 15 window bits, inflateInit2 expects a zlib header and trailer around
    // the deflate data.
    m_zlibLive = inflateInit2(m_zlib, (int)m_windowBits) == Z_OK;
    m_state = m_zlibLive ? kStateReady : kStateError;
}

fCompressedStream::~fCompressedStream() {
    if (m_zlibLive) inflateEnd(m_zlib);
    MemFree(m_zlib);
    MemFree(m_scratch);
}

void fCompressedStream::Signal() {
    if (m_completion) m_completion->Set();
}

// Ends the previous inflater before re-initialising it with the new window bits, so zlib's old
// memory is released. It also drops any pending input and clears the counters, including a skip in
// progress.
bool fCompressedStream::Reset(uint32_t windowBits) {
    m_windowBits = windowBits;
    m_totalOut = m_produced = m_consumed = m_skipRemaining = 0;
    m_input = nullptr;
    m_inputLeft = 0;
    m_mode = 3;
    if (!m_zlib || !m_scratch) {
        m_state = kStateError;
        return false;
    }
    if (m_zlibLive) inflateEnd(m_zlib);
    m_zlib->zalloc = ZAlloc;
    m_zlib->zfree = ZFree;
    m_zlib->opaque = nullptr;
    m_zlib->next_in = nullptr;
    m_zlib->avail_in = 0;
    m_zlibLive = inflateInit2(m_zlib, (int)windowBits) == Z_OK;
    m_state = m_zlibLive ? kStateReady : kStateError;
    return m_zlibLive;
}

// Keeps the window bits and zlib's allocations and rewinds with inflateReset. It stores the event
// that every later Skip, Decode and RunJob call signals, and fails when no inflater was ever
// initialised.
bool fCompressedStream::Restart(fEvent* completion) {
    m_completion = completion;
    m_totalOut = m_produced = m_consumed = m_skipRemaining = 0;
    m_input = nullptr;
    m_inputLeft = 0;
    m_mode = 3;
    if (!m_zlibLive || inflateReset(m_zlib) != Z_OK) {
        m_state = kStateError;
        return false;
    }
    m_state = kStateReady;
    return true;
}

void fCompressedStream::SetInput(const void* input, uint64_t inputSize) {
    // Null or empty input leaves the earlier pointer and remainder in place, so a call without new
    // input continues on what zlib has not yet consumed.
    if (!input || inputSize == 0) return;
    m_input = static_cast<const uint8_t*>(input);
    m_inputLeft = inputSize;
}

int fCompressedStream::InflateStep(uint8_t* dst, uint32_t step, uint32_t* made) {
    // Decoding inflates straight into the destination; skipping into the
    // scratch area, whose bytes are thrown away.
    uint8_t* scratch = dst ? dst : m_scratch;
    uint32_t feed = (uint32_t)(m_inputLeft < kMaxFeed ? m_inputLeft : kMaxFeed);
    m_zlib->next_in = const_cast<Bytef*>(m_input);
    m_zlib->avail_in = feed;
    m_zlib->next_out = scratch;
    m_zlib->avail_out = step;
    int r = inflate(m_zlib, Z_SYNC_FLUSH);
    // For example, with 1000 bytes fed and 200 left in avail_in, 800 were used: m_input moves on
    // 800 and m_inputLeft drops by 800.
    uint32_t used = feed - m_zlib->avail_in;
    *made = step - m_zlib->avail_out;
    m_input += used;
    m_inputLeft -= used;
    m_consumed += used;
    m_produced += *made;
    m_totalOut = m_zlib->total_out;
    return r;
}

// zlib's end of stream or a hard error ends the current call: sets the
// state, signals and gives the call's result. False when the call goes on.
bool fCompressedStream::EndsCall(int zlibResult, bool* result) {
    // Z_BUF_ERROR only means no progress was possible in this step and is not fatal. The calling
    // loop decides from the byte counts whether input has run out.
    if (zlibResult == Z_STREAM_END) {
        m_state = kStateEnd;
        *result = true;
    } else if (zlibResult != Z_OK && zlibResult != Z_BUF_ERROR) {
        m_state = kStateError;
        *result = false;
    } else {
        return false;
    }
    Signal();
    return true;
}

// A count of 0 resumes the earlier remainder. For example, if Skip(…, 50000) runs out of input
// after 30000 bytes of output, the state is NeedInput with 20000 pending, and Skip(more, size, 0)
// continues from there.
bool fCompressedStream::Skip(const void* input, uint64_t inputSize, uint64_t count) {
    m_mode = 0;
    m_produced = m_consumed = 0;
    if (m_state == kStateError || m_state == kStateBusy) {
        Signal();
        return false;
    }
    if (count != 0) m_skipRemaining = count;
    SetInput(input, inputSize);
    while (m_skipRemaining != 0) {
        uint32_t step = (uint32_t)(m_skipRemaining < kStep ? m_skipRemaining : kStep);
        uint32_t made = 0;
        uint64_t before = m_inputLeft;
        int r = InflateStep(nullptr, step, &made);
        m_skipRemaining -= made;
        bool result;
        if (EndsCall(r, &result)) return result;
        // No progress: the input is used up (zlib holds no further output).
        if (made == 0 && before == m_inputLeft) break;
    }
    // SkipDone only when the whole count was discarded; otherwise NeedInput, with the remainder
    // kept for the next call.
    m_state = m_skipRemaining == 0 ? kStateSkipDone : kStateNeedInput;
    Signal();
    return true;
}

bool fCompressedStream::Decode(const void* input, uint64_t inputSize, void* output, uint64_t outputSize) {
    m_mode = 1;
    m_produced = m_consumed = 0;
    if (m_state == kStateError || m_state == kStateBusy) {
        Signal();
        return false;
    }
    SetInput(input, inputSize);
    // A null output forces outputSize to 0, so DecodeLoop returns at once with NeedInput or
    // OutputFull and inflates nothing.
    return DecodeLoop(static_cast<uint8_t*>(output), output ? outputSize : 0, kStep);
}

bool fCompressedStream::DecodeLoop(uint8_t* output, uint64_t outputSize, uint32_t stepSize) {
    for (;;) {
        if (m_produced == outputSize) {
            // Output is full: NeedInput if the input happens to be used up too, otherwise
            // OutputFull, with the rest of the input kept for the next call.
            m_state = m_inputLeft == 0 ? kStateNeedInput : kStateOutputFull;
            Signal();
            return true;
        }
        uint64_t room = outputSize - m_produced;
        uint32_t step = (uint32_t)(room < stepSize ? room : stepSize);
        uint32_t made = 0;
        uint64_t before = m_inputLeft;
        int r = InflateStep(output + m_produced, step, &made);
        bool result;
        if (EndsCall(r, &result)) return result;
        // Input used up: zlib can make no more output without more input.
        if (m_inputLeft == 0 && (made < step || (made == 0 && before == 0))) {
            // Reached when the input is gone and the step came back short, or when nothing at all
            // was fed.
            m_state = kStateNeedInput;
            Signal();
            return true;
        }
        if (made == 0 && before == m_inputLeft) {
            // Input left, room left and no progress: zlib refuses the data.
            m_state = kStateError;
            Signal();
            return false;
        }
    }
}

// Decode driven by a job record in 32 KiB steps, with the result discarded. A null job returns
// without signalling the event.
void fCompressedStream::RunJob(fCompressedStreamJob* job) {
    if (!job) return;
    m_mode = 1;
    m_produced = m_consumed = 0;
    if (m_state == kStateError || m_state == kStateBusy) {
        Signal();
        return;
    }
    SetInput(job->input, job->inputSize);
    DecodeLoop(static_cast<uint8_t*>(job->output), job->output ? job->outputSize : 0, kJobStep);
}
