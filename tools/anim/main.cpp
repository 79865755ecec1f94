// animwrite: "animwrite <description> <base>" writes an overlay holding one
// animation set, built from the text description (AnimText.cpp documents
// it), under the given base name. A malformed description writes nothing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "anim/AnimText.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]).rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: animwrite <description> <base>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "animwrite: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    anw::SetDesc set;
    std::string setName, error;
    if (!anw::ParseAnimText(text.str(), set, setName, error)) {
        std::fprintf(stderr, "animwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const anw::BuiltSet built = anw::BuildSet(set);
    const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        anw::AddSetToOverlay(built, set, setName, d, p, g);
    });
    ovw::Built out;
    if (!ovw::BuildOverlay(overlay, out, error) || !ovw::WriteOverlay(out, argv[2], error)) {
        std::fprintf(stderr, "animwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
