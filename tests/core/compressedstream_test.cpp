// fCompressedStream ("BILZ"): incremental inflate in pieces, skipping,
// input fed in small parts, and refusal after a zlib error.
#include <gtest/gtest.h>

#include <zlib.h>
#include <random>
#include <vector>

#include "core/io/fCompressedStream.h"
#include "core/sync/fEvent.h"

namespace {

// Text-like bytes: compressible, but not trivially.
std::vector<uint8_t> Source(size_t n, uint32_t seed) {
    // Builds n bytes from a fixed word list, with a random byte after about one word in seven; the
    // fixed seed gives the same bytes on every run.
    static const char* const kWords[] = {"stream ", "window ", "block ", "overlay ", "chunk ", "read ", "zlib ",
                                         "queue ", "thread ", "decoder "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        const char* w = kWords[rng() % 10];
        for (const char* c = w; *c && v.size() < n; ++c) v.push_back((uint8_t)*c);
        if (rng() % 7 == 0 && v.size() < n) v.push_back((uint8_t)rng());
    }
    return v;
}

// Compresses at level 6 into a compressBound-sized buffer, then trims it to the size compress2
// reports.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& src) {
    uLongf size = compressBound(src.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, src.data(), src.size(), 6), Z_OK);
    out.resize(size);
    return out;
}

// The 1 MiB source and its compressed form are built once per suite and shared by every test, none
// of which changes them; event is a fresh completion event for each test.
struct StreamFixture : ::testing::Test {
    static void SetUpTestSuite() {
        source = new std::vector<uint8_t>(Source(1 << 20, 7));
        packed = new std::vector<uint8_t>(Compress(*source));
    }
    static void TearDownTestSuite() {
        delete source;
        delete packed;
    }
    static std::vector<uint8_t>* source;
    static std::vector<uint8_t>* packed;
    fEvent event{true};
};
std::vector<uint8_t>* StreamFixture::source = nullptr;
std::vector<uint8_t>* StreamFixture::packed = nullptr;

}  // namespace

TEST_F(StreamFixture, TagAndFreshState) {
    fCompressedStream s;
    // The tag packs the four letters with 'B' in the lowest byte; the other checks pin the state
    // before any Restart.
    EXPECT_EQ(s.GetTag(), (uint32_t)('B' | 'I' << 8 | 'L' << 16 | 'Z' << 24));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateReady);
    EXPECT_EQ(s.GetMode(), 3u);
    EXPECT_EQ(s.GetWindowBits(), 15u);
    EXPECT_EQ(s.QueryValue(), -1);
}

TEST_F(StreamFixture, OutputPiecesGiveTheSameBytes) {
    // The whole input at once, the output taken in pieces of each size.
    for (uint64_t piece : {16384ull, 1ull, 100000ull}) {
        SCOPED_TRACE(piece);
        fCompressedStream s;
        ASSERT_TRUE(s.Restart(&event));
        std::vector<uint8_t> out(source->size());
        uint64_t done = 0;
        bool first = true;
        while (done < out.size()) {
            // With 100000-byte pieces the last call asks for 1048576 - 10 * 100000 = 48576 bytes.
            uint64_t n = std::min<uint64_t>(piece, out.size() - done);
            // Only the first call hands over the compressed input; later calls pass none, so the
            // stream must keep the unconsumed bytes and resume from them. The 1-byte piece walks
            // the output one byte per call.
            ASSERT_TRUE(first ? s.Decode(packed->data(), packed->size(), out.data() + done, n)
                              : s.Decode(nullptr, 0, out.data() + done, n));
            first = false;
            // A call that produced nothing would make this loop spin forever, so each one must
            // make progress.
            ASSERT_GT(s.GetProduced(), 0u);
            done += s.GetProduced();
        }
        EXPECT_EQ(out, *source);
        EXPECT_EQ(s.GetTotalOut(), source->size());
    }
}

TEST_F(StreamFixture, InputFedOneByteAtATime) {
    fCompressedStream s;
    ASSERT_TRUE(s.Restart(&event));
    // One spare byte of room, so the trailer is read with room left.
    std::vector<uint8_t> out(source->size() + 1);
    uint64_t done = 0;
    // Each call must consume its whole byte and stop in kStateNeedInput until the last byte; only
    // that final byte may reach kStateEnd.
    for (size_t i = 0; i < packed->size(); ++i) {
        ASSERT_TRUE(s.Decode(&(*packed)[i], 1, out.data() + done, out.size() - done));
        ASSERT_EQ(s.GetConsumed(), 1u);
        done += s.GetProduced();
        if (i + 1 < packed->size()) {
            ASSERT_EQ(s.GetState(), fStreamDecoder::kStateNeedInput);
        }
    }
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateEnd);
    EXPECT_EQ(done, source->size());
    EXPECT_TRUE(std::equal(source->begin(), source->end(), out.begin()));
}

TEST_F(StreamFixture, LargerOutputEndsTheStream) {
    fCompressedStream s;
    fEvent signalled(true);
    ASSERT_TRUE(s.Restart(&signalled));
    // 4096 spare bytes let one call reach the end of the stream instead of stopping with the
    // output full; it still produces exactly the 1048576 source bytes and signals the completion
    // event.
    std::vector<uint8_t> out(source->size() + 4096);
    ASSERT_TRUE(s.Decode(packed->data(), packed->size(), out.data(), out.size()));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateEnd);
    EXPECT_EQ(s.GetProduced(), 1048576u);
    EXPECT_EQ(s.GetMode(), 1u);
    EXPECT_TRUE(signalled.Wait(1));
    EXPECT_TRUE(std::equal(source->begin(), source->end(), out.begin()));
}

TEST_F(StreamFixture, SkipBeyondTheInputThenContinue) {
    fCompressedStream s;
    ASSERT_TRUE(s.Restart(&event));
    // Feed half the input and ask for more than it holds.
    size_t half = packed->size() / 2;
    // Half the input cannot yield 900000 bytes, so the skip stops in kStateNeedInput, and
    // GetTotalOut shows how far it got.
    ASSERT_TRUE(s.Skip(packed->data(), half, 900000));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateNeedInput);
    EXPECT_EQ(s.GetMode(), 0u);
    uint64_t skipped = s.GetTotalOut();
    ASSERT_LT(skipped, 900000u);
    // Count 0 continues the same skip with the rest of the input.
    ASSERT_TRUE(s.Skip(packed->data() + half, packed->size() - half, 0));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateSkipDone);
    EXPECT_EQ(s.GetTotalOut(), 900000u);
    std::vector<uint8_t> out(1000);
    // Decoding resumes at offset 900000; the 1000-byte buffer fills before the stream ends, hence
    // kStateOutputFull.
    ASSERT_TRUE(s.Decode(nullptr, 0, out.data(), out.size()));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateOutputFull);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source->begin() + 900000));
}

TEST_F(StreamFixture, BadHeaderFailsAndRefusesUntilRestart) {
    fEvent completion(false);  // auto-reset: each Wait takes one signal
    fCompressedStream s;
    ASSERT_TRUE(s.Restart(&completion));
    std::vector<uint8_t> bad = *packed;
    // Overwriting the two zlib header bytes makes the very first inflate step fail.
    bad[0] = 0x12;
    bad[1] = 0x34;
    std::vector<uint8_t> out(100);
    EXPECT_FALSE(s.Decode(bad.data(), bad.size(), out.data(), out.size()));
    EXPECT_EQ(s.GetState(), fStreamDecoder::kStateError);
    EXPECT_TRUE(completion.Wait(1));
    // Refused, even with good input; the event is still signalled.
    EXPECT_FALSE(s.Decode(packed->data(), packed->size(), out.data(), out.size()));
    EXPECT_EQ(s.GetProduced(), 0u);
    EXPECT_TRUE(completion.Wait(1));
    // Skip is refused the same way and signals the event as well.
    EXPECT_FALSE(s.Skip(packed->data(), packed->size(), 10));
    EXPECT_TRUE(completion.Wait(1));
    // A restart clears the error.
    ASSERT_TRUE(s.Restart(&completion));
    ASSERT_TRUE(s.Decode(packed->data(), packed->size(), out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), source->begin()));
}

TEST_F(StreamFixture, RunJobDecodesLikeDecode) {
    fCompressedStream s;
    ASSERT_TRUE(s.Restart(&event));
    std::vector<uint8_t> out(source->size());
    // The fields in order are stream, input, output, input size and output size.
    fCompressedStreamJob job{&s, packed->data(), out.data(), packed->size(), out.size()};
    s.RunJob(&job);
    EXPECT_EQ(out, *source);
}
