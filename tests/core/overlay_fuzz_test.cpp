// Overlay loading over mutated writer fixtures: a fixed-seed run of at
// least 10,000 inputs (FE_OVERLAY_MUTATIONS asks for more) never crashes and
// leaves no shared block behind.
#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include "core/res/fResSharedBlockTable.h"
#include "support/OverlayFixture.h"

using namespace testsupport;

TEST_F(OverlayLoadTest, MutatedFixturesNeverCrash) {
    uint32_t count = 10000;
    if (const char* env = getenv("FE_OVERLAY_MUTATIONS")) count = (uint32_t)strtoul(env, nullptr, 10);
    // Three base fixtures: plain, byte-swapped (i == 1) and compressed (i == 2); inputs cycle
    // through them as n % 3.
    std::vector<ovw::Built> fixtures(3);
    std::string err;
    for (int i = 0; i < 3; ++i) {
        ovw::OverlayDesc d = TwoParts();
        d.swap = i == 1;
        d.compress = i == 2;
        ASSERT_TRUE(ovw::BuildOverlay(d, fixtures[i], err));
    }
    std::mt19937 rng(12345);
    uint32_t loaded = 0;
    for (uint32_t n = 0; n < count; ++n) {
        // A copy of the fixture, so edits never carry over between inputs; only the main file's
        // bytes are changed.
        ovw::Built b = fixtures[n % 3];
        std::vector<uint8_t>& bytes = b.main;
        const uint32_t edits = 1 + rng() % 4;
        for (uint32_t e = 0; e < edits; ++e) {
            // Kind 0 writes a random byte, 1 writes 0xFFFFFFFF or a value below 256 as a word at
            // the 4-aligned offset at or below at, 2 truncates, and anything else flips one bit.
            // Kind 1 falls through to the bit flip when fewer than 4 bytes follow at.
            const uint32_t kind = rng() % 4;
            const size_t at = rng() % bytes.size();
            if (kind == 0) {
                bytes[at] = (uint8_t)rng();
            } else if (kind == 1 && at + 4 <= bytes.size()) {
                const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFF : rng() % 256;
                memcpy(&bytes[at & ~size_t(3)], &v, 4);
            } else if (kind == 2) {
                bytes.resize(at);
                // Truncating at 0 would leave no bytes, and the next rng() % bytes.size() would
                // divide by zero.
                if (bytes.empty()) bytes.push_back(0);
            } else {
                bytes[at] ^= (uint8_t)(1u << (rng() % 8));
            }
        }
        ASSERT_TRUE(ovw::WriteOverlay(b, Base("mut"), err));
        fResOverlayScope* scope = Open("mut");
        if (LoadMain(scope)) {
            ++loaded;
            LoadPart(scope->GetOverlay(), "extra");
        }
        // Released whether or not the load succeeded, so the final check sees every shared block
        // freed.
        scope->Release();
    }
    // At least one mutated input must still load, so linking runs as well as rejection.
    EXPECT_GT(loaded, 0u);
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
}
