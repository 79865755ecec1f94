// Images of failing comparisons, written as PNG files so that they can be
// looked at: RGBA, 8 bits a channel, compressed with zlib.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Writes width x height pixels of four bytes (red, green, blue, alpha),
// rows width * 4 bytes apart, as a PNG file; false when it cannot.
bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height);

// Compares two images of 32-bit pixels as a device stores A8R8G8B8
// (0xAARRGGBB): equal when no channel differs by more than tolerance. On a
// difference the actual, the expected and a difference image are written
// as PNG files into the image folder (FE_TEST_IMAGE_DIR, else test-images/
// under the working folder), named after the running test and name, and
// the message gives their paths and the first differing pixel.
::testing::AssertionResult ImagesMatch(const char* name, const std::vector<uint32_t>& actual,
                                       const std::vector<uint32_t>& expected, uint32_t width, uint32_t height,
                                       uint32_t tolerance = 0);

// The folder ImagesMatch writes into, made when missing.
std::string ImageFolder();

}  // namespace testsupport
