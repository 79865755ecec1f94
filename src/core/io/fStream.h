// The kit's stream interfaces.
//
// fStream is the root of the kit's streams and of the I/O completion
// interface: it only gives them a virtual destructor.
//
// fStreamDecoder is a decoder attached to an asynchronous file: the I/O
// thread feeds it the stored bytes of a coded chunk entry and takes the
// entry's logical bytes out (see fAsyncFile.h, fIOQueue.h). A decoder is
// registered on a file under its four-byte tag and only moves forward: to
// go back it must be restarted and fed from the stream's first byte.
#pragma once
#include <cstddef>
#include <cstdint>

class fEvent;

class fStream {
public:
    virtual ~fStream() = default;
};

// Four bytes read as a little-endian word: "BILZ" is 'B' | 'I' << 8 | ...
constexpr uint32_t fMakeTag(const char (&text)[5]) {
    return (uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[1] << 8 | (uint32_t)(uint8_t)text[2] << 16 |
           (uint32_t)(uint8_t)text[3] << 24;
}

// A file owns the decoders handed to it and may release them on its I/O
// thread after the caller's own heap is gone: the decoder object therefore
// comes from the default heap whatever heap the caller has pushed, and a
// decoder makes its own blocks under fIOPools::DefaultHeapScope (as
// fCompressedStream does).
class fStreamDecoder : public fStream {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // States after each operation.
    enum State : uint32_t {
        kStateReady      = 0,  // fresh: constructed, reset or restarted
        kStateError      = 1,  // refuses Skip and Decode until Reset or Restart succeeds
        kStateEnd        = 2,  // the end of the coded stream was reached
        kStateNeedInput  = 3,  // the input is used up
        kStateOutputFull = 4,  // the output is full and input is left over
        kStateSkipDone   = 5,  // Skip discarded every byte it was asked to
        kStateBusy       = 6,  // set by no operation of a decoder; refused like an error
    };

    // Ends and re-creates the decoder with these window bits; false (state
    // error) when that fails.
    virtual bool Reset(uint32_t windowBits) = 0;
    // Starts a new stream; the completion event is signalled at the end of
    // every later Skip and Decode. False (state error) when that fails.
    virtual bool Restart(fEvent* completion) = 0;
    // Decodes and discards: count bytes, or with count 0 whatever an earlier
    // Skip still had to discard. The input is (input, inputSize).
    virtual bool Skip(const void* input, uint64_t inputSize, uint64_t count) = 0;
    // Decodes into the output. With no input (null or size 0) it goes on with
    // the input left from the previous call.
    virtual bool Decode(const void* input, uint64_t inputSize, void* output, uint64_t outputSize) = 0;

    uint32_t GetTag() const { return m_tag; }
    uint32_t GetState() const { return m_state; }
    // The decoder's total output since the last Reset or Restart, what the
    // last call produced (Skip: decoded and discarded) and the input it consumed.
    uint64_t GetTotalOut() const { return m_totalOut; }
    uint64_t GetProduced() const { return m_produced; }
    uint64_t GetConsumed() const { return m_consumed; }

protected:
    uint32_t m_mode = 3;     // 0 while skipping, 1 while decoding, 3 when fresh
    uint32_t m_tag = 0;
    fEvent*  m_completion = nullptr;
    uint64_t m_totalOut = 0;
    uint64_t m_produced = 0;
    uint64_t m_consumed = 0;
    uint64_t m_skipRemaining = 0;
    uint32_t m_state = kStateReady;
};
