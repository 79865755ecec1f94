// The libFuzzer entry of one harness (FE_FUZZ_FUNCTION names it).
#include "FuzzHarness.h"

int FE_FUZZ_FUNCTION(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FE_FUZZ_FUNCTION(data, size); }
