/*
 * Writes RGBA PNG files with zlib and compares test images pixel by pixel for GoogleTest.
 * ImagesMatch measures each pixel's largest channel difference against a tolerance. On failure it
 * names the first bad pixel and saves actual, expected and difference images, using ImageFolder
 * for the place and WritePng for the files. WritePng builds the signature and the IHDR, IDAT and
 * IEND chunks in memory through PutChunk and PutBig32, then writes the whole file in one call.
 */
#include "platform/support/PngImage.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace testsupport {

namespace {

// Appends v most significant byte first, the order PNG uses for lengths and header fields; 13
// becomes 00 00 00 0D.
void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: its length, type and data, then the CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
    PutBig32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC starts from zlib's initial value and covers only the type and data, not the length
    // written before start.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + start, static_cast<uInt>(out.size() - start));
    PutBig32(out, static_cast<uint32_t>(crc));
}

// Pixels arrive as 0xAARRGGBB words; 0x80FF2010, for example, becomes bytes FF 20 10 80, the R, G,
// B, A order the PNG header declares.
std::vector<uint8_t> ToRgba(const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); ++i) {
        rgba[i * 4 + 0] = static_cast<uint8_t>(argb[i] >> 16);
        rgba[i * 4 + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgba[i * 4 + 2] = static_cast<uint8_t>(argb[i]);
        rgba[i * 4 + 3] = static_cast<uint8_t>(argb[i] >> 24);
    }
    return rgba;
}

// Shifts 0, 8, 16 and 24 select blue, green, red and alpha of an 0xAARRGGBB pixel.
uint32_t Channel(uint32_t pixel, int shift) { return pixel >> shift & 0xFFu; }

}  // namespace

bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    // Rejects a null buffer, empty images and more than 2^24 pixels. The check divides instead of
    // multiplying so it cannot overflow; height 4096 allows a width of at most 4096.
    if (!rgba || width == 0 || height == 0 || width > (1u << 24) / height) return false;
    // Every row starts with its filter type, 0 (none).
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> raw;
    // Each row is one filter byte followed by width * 4 pixel bytes.
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba + y * rowBytes, rgba + (y + 1) * rowBytes);
    }
    // compressBound gives the worst-case deflate size, and compress2 lowers packedBytes to the
    // bytes it used, which the resize then keeps.
    uLongf packedBytes = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedBytes);
    if (compress2(packed.data(), &packedBytes, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    packed.resize(packedBytes);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, width);
    PutBig32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    PutChunk(file, "IHDR", header);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", {});

    // Owning the FILE with fclose as deleter closes it on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    // Succeeds only when every byte is written and the flush also succeeds.
    return std::fwrite(file.data(), 1, file.size(), f.get()) == file.size() && std::fflush(f.get()) == 0;
}

// A non-empty FE_TEST_IMAGE_DIR replaces the test-images folder under the working directory.
// Errors from creating the folder are ignored, and its absolute path is returned.
std::string ImageFolder() {
    const char* named = std::getenv("FE_TEST_IMAGE_DIR");
    std::filesystem::path folder = named && *named ? std::filesystem::path(named) : std::filesystem::path("test-images");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::absolute(folder, error).string();
}

::testing::AssertionResult ImagesMatch(const char* name, const std::vector<uint32_t>& actual,
                                       const std::vector<uint32_t>& expected, uint32_t width, uint32_t height,
                                       uint32_t tolerance) {
    const size_t count = static_cast<size_t>(width) * height;
    if (actual.size() != count || expected.size() != count)
        return ::testing::AssertionFailure() << name << ": images of " << actual.size() << " and " << expected.size()
                                             << " pixels for " << width << " x " << height;
    size_t differing = 0, first = count;
    std::vector<uint32_t> difference(count);
    for (size_t i = 0; i < count; ++i) {
        // diff starts opaque so the difference image is visible, and it stores only the red, green
        // and blue gaps, though an alpha gap still counts toward worst. Actual 0xFF102030 against
        // expected 0xFF10202A gives worst 6 and diff 0xFF000006.
        uint32_t worst = 0, diff = 0xFF000000u;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t a = Channel(actual[i], shift), e = Channel(expected[i], shift);
            const uint32_t d = a > e ? a - e : e - a;
            worst = d > worst ? d : worst;
            if (shift < 24) diff |= d << shift;
        }
        // Pixels within tolerance stay 0, transparent black, in the difference image.
        if (worst > tolerance) {
            if (first == count) first = i;
            ++differing;
            difference[i] = diff;
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = ImageFolder() + "/";
    // Files are named suite.test-name while a test is running, and just name otherwise.
    std::string file = test ? std::string(test->test_suite_name()) + "." + test->name() + "-" + name : name;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';  // parameterised tests have slashes in their names
    stem += file;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    char pixels[64];
    std::snprintf(pixels, sizeof(pixels), "0x%08x instead of 0x%08x", actual[first], expected[first]);
    // first is a row-major index, so with width 4 the index 9 is reported as (1, 2).
    failure << name << ": " << differing << " of " << count << " pixels differ by more than " << tolerance
            << "; first at (" << first % width << ", " << first / width << "): " << pixels << "\n";
    const struct {
        const char* suffix;
        const std::vector<uint32_t>* pixels;
    } images[] = {{"-actual.png", &actual}, {"-expected.png", &expected}, {"-difference.png", &difference}};
    for (const auto& image : images) {
        const std::string path = stem + image.suffix;
        // A failed write is only noted in the message; the comparison still fails either way.
        if (WritePng(path, ToRgba(*image.pixels).data(), width, height)) failure << "  wrote " << path << "\n";
        else failure << "  could not write " << path << "\n";
    }
    return failure;
}

}  // namespace testsupport
