// fCompressedStream, tagged "BILZ": an incremental zlib inflater used as a
// decoder of asynchronous files. Its input is a plain zlib stream (two-byte
// header, deflate data, Adler-32 trailer) inflated with window bits 15; it
// reads no header of its own. zlib's memory comes from MemAlloc (zeroed)
// and goes back through MemFree.
//
// Skip and Decode work in steps of 16 KiB of output and signal the
// completion event (given to Restart) at the end of every call, whether it
// succeeded or not. A zlib error puts the stream into the error state, in
// which it refuses Skip and Decode until Reset or Restart succeeds.
#pragma once
#include <cstdint>
#include "core/io/fStream.h"

struct z_stream_s;

constexpr uint32_t kCompressedStreamTag = fMakeTag("BILZ");

class fCompressedStream;

// The decode as a job record: RunJob decodes job->inputSize bytes of input
// into job->output (job->outputSize bytes) in steps of 32 KiB.
struct fCompressedStreamJob {
    fCompressedStream* decoder;
    const void*        input;
    void*              output;
    uint64_t           inputSize;
    uint64_t           outputSize;
};

class fCompressedStream : public fStreamDecoder {
public:
    fCompressedStream();
    ~fCompressedStream() override;
    fCompressedStream(const fCompressedStream&) = delete;
    fCompressedStream& operator=(const fCompressedStream&) = delete;

    bool Reset(uint32_t windowBits) override;
    bool Restart(fEvent* completion) override;
    bool Skip(const void* input, uint64_t inputSize, uint64_t count) override;
    bool Decode(const void* input, uint64_t inputSize, void* output, uint64_t outputSize) override;

    // Further operations of the stream's interface that nothing in the
    // engine calls: a release hook that does nothing on a decoder, the
    // decode as a job, an empty operation and a query without a value (-1).
    virtual void ReleaseForeign() {}
    virtual void RunJob(fCompressedStreamJob* job);
    virtual void Idle() {}
    virtual int32_t QueryValue() { return -1; }

    uint32_t GetWindowBits() const { return m_windowBits; }
    uint32_t GetMode() const { return m_mode; }

private:
    void Signal();
    // Points zlib at the input (when one is given).
    void SetInput(const void* input, uint64_t inputSize);
    // One inflate of at most step bytes into dst, or into the scratch area
    // (to be discarded) when dst is null. Returns zlib's result; *made
    // receives the bytes produced.
    int InflateStep(uint8_t* dst, uint32_t step, uint32_t* made);
    bool EndsCall(int zlibResult, bool* result);
    bool DecodeLoop(uint8_t* output, uint64_t outputSize, uint32_t stepSize);

    z_stream_s*    m_zlib = nullptr;
    bool           m_zlibLive = false;  // inflateInit2 succeeded and inflateEnd is owed
    uint32_t       m_windowBits = 15;
    const uint8_t* m_input = nullptr;   // input not yet handed to zlib
    uint64_t       m_inputLeft = 0;     // bytes of input zlib has not consumed
    uint8_t*       m_scratch = nullptr; // 32 KiB: where skipped bytes go
};
