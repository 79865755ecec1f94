/*
 * Tests the PNG writer and the image comparison from the test support library. ReadChunks parses a
 * written file on its own terms, walking each chunk's length, type, data and CRC with zlib's
 * crc32, so the checks do not rely on the writer's view of the format. The fixture gives each test
 * a fresh temporary folder named by process id and points FE_TEST_IMAGE_DIR at it. ImagesMatch
 * writes its failure images into that folder, and TearDown removes both the folder and the
 * variable.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/support/PngImage.h"

using testsupport::ImagesMatch;
using testsupport::WritePng;

namespace {

// Reads four bytes as a big-endian value, the byte order PNG uses for chunk lengths, CRCs and IHDR
// sizes; for example 00 00 00 0D gives 13. The caller must have four readable bytes at p.
uint32_t Big32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// One parsed chunk: its four-character type and its data bytes, without the length and CRC fields
// around them.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// The chunks of a PNG file, each checked against its CRC; empty when the
// signature or a chunk is wrong.
std::vector<Chunk> ReadChunks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector, which then fails the size check below.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return {};
    std::vector<Chunk> chunks;
    // Each chunk takes 12 bytes of framing (length, type, CRC) plus its data. A file that stops
    // partway through a chunk gives an empty list, never a partial one.
    for (size_t at = 8; at < file.size();) {
        if (file.size() - at < 12) return {};
        const uint32_t length = Big32(&file[at]);
        // Written as a subtraction so that a huge length cannot wrap the sum; the check above
        // keeps file.size() - at - 12 from going below zero.
        if (file.size() - at - 12 < length) return {};
        const uint8_t* typeAndData = &file[at + 4];
        // The CRC covers the type and the data, length + 4 bytes, but not the length field. The
        // stored CRC follows directly after the data.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), typeAndData, length + 4);
        if (crc != Big32(typeAndData + 4 + length)) return {};
        chunks.push_back({std::string(typeAndData, typeAndData + 4), {typeAndData + 4, typeAndData + 4 + length}});
        at += 12 + length;
    }
    return chunks;
}

class PngImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart. remove_all first clears anything
        // left by an earlier run that had the same id.
        m_folder = std::filesystem::path(::testing::TempDir()) / ("png_image_test_" + std::to_string(getpid()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        setenv("FE_TEST_IMAGE_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("FE_TEST_IMAGE_DIR");
        std::filesystem::remove_all(m_folder);
    }
    std::filesystem::path m_folder;
};

}  // namespace

// The file holds IHDR (size, 8-bit RGBA), one IDAT whose zlib stream gives
// each row behind a filter byte of 0, and IEND, every chunk with its CRC.
TEST_F(PngImageTest, WritesChunksThatZlibReadsBack) {
    // Bytes follow i * 7 + 1, so neighbouring bytes differ and a shifted row or a swapped channel
    // would show in the comparison below.
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string path = (m_folder / "image.png").string();
    ASSERT_TRUE(WritePng(path, rgba.data(), w, h));

    const std::vector<Chunk> chunks = ReadChunks(path);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    EXPECT_TRUE(chunks[2].data.empty());
    // IHDR holds width, height, bit depth 8, colour type 6 (RGBA), then compression, filter and
    // interlace, all 0.
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(Big32(&chunks[0].data[0]), w);
    EXPECT_EQ(Big32(&chunks[0].data[4]), h);
    EXPECT_EQ(std::vector<uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()),
              (std::vector<uint8_t>{8, 6, 0, 0, 0}));

    // Each row is a filter byte plus w * 4 pixel bytes: 21 bytes here, 63 in all. The 16 spare
    // bytes let an overlong stream show as a size mismatch instead of a buffer error.
    std::vector<uint8_t> raw((w * 4 + 1) * h + 16);
    uLongf rawBytes = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawBytes, chunks[1].data.data(), chunks[1].data.size()), Z_OK);
    ASSERT_EQ(rawBytes, (w * 4 + 1) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Filter type 0 stores each row unchanged, so the bytes after it must equal the input row.
        EXPECT_EQ(raw[y * (w * 4 + 1)], 0) << "row " << y;
        EXPECT_TRUE(std::equal(rgba.begin() + y * w * 4, rgba.begin() + (y + 1) * w * 4, raw.begin() + y * (w * 4 + 1) + 1))
            << "row " << y;
    }
}

// Null pixels, a zero width and a folder that does not exist must each give false.
TEST_F(PngImageTest, RefusesWhatItCannotWrite) {
    const uint8_t pixel[4] = {};
    EXPECT_FALSE(WritePng((m_folder / "none.png").string(), nullptr, 1, 1));
    EXPECT_FALSE(WritePng((m_folder / "empty.png").string(), pixel, 0, 1));
    EXPECT_FALSE(WritePng((m_folder / "no-such-folder" / "x.png").string(), pixel, 1, 1));
}

// Images within the tolerance match and write nothing; a difference fails
// with the first differing pixel and writes the actual, expected and
// difference images, whose paths the message names.
TEST_F(PngImageTest, FailingComparisonWritesItsImages) {
    // close[1] differs by one in two channels (0x10 to 0x11, 0x20 to 0x21), so it matches at
    // tolerance 1 and fails at tolerance 0.
    const std::vector<uint32_t> expected = {0xFF000000u, 0xFF102030u, 0x80FFFFFFu, 0xFF000000u};
    std::vector<uint32_t> close = expected;
    close[1] = 0xFF112130u;
    EXPECT_TRUE(ImagesMatch("close", close, expected, 2, 2, 1));
    // A passing comparison must leave the image folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder));
    EXPECT_FALSE(ImagesMatch("close", close, expected, 2, 2, 0));

    std::vector<uint32_t> wrong = expected;
    // Index 3 of a 2 x 2 image is pixel (1, 1), which the message must name.
    wrong[3] = 0xFF00FF00u;
    const ::testing::AssertionResult result = ImagesMatch("wrong", wrong, expected, 2, 2, 1);
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("(1, 1): 0xff00ff00 instead of 0xff000000"), std::string::npos) << message;
    for (const char* suffix : {"actual", "expected", "difference"}) {
        // Each file name joins the suite and test name, the label passed to ImagesMatch and the
        // image kind.
        const std::string path =
            (m_folder / (std::string("PngImageTest.FailingComparisonWritesItsImages-wrong-") + suffix + ".png")).string();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(ReadChunks(path).size(), 3u) << path;
    }
    // 3 x 2 asks for six pixels while the vectors hold four, so the comparison must fail.
    EXPECT_FALSE(ImagesMatch("sizes", wrong, expected, 3, 2));
}
