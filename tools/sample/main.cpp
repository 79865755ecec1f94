// samplewrite BASE.ovd SAMPLE... OUTBASE: reads the overlay description
// BASE.ovd ("-": an empty overlay), adds the blocks the sample texts
// convert (SampleText.cpp) and writes OUTBASE.ovl with its part and debug
// files. Nothing is written when any input is malformed.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "overlay/OverlayWriter.h"
#include "sample/SampleText.h"

namespace {

bool ReadText(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: samplewrite BASE.ovd|- SAMPLE... OUTBASE\n");
        return 2;
    }
    std::string text, error;
    ovw::OverlayDesc desc;
    const bool empty = std::string(argv[1]) == "-";
    if (!empty && !ReadText(argv[1], text)) {
        fprintf(stderr, "samplewrite: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!empty && !ovw::ParseOverlayText(text, desc, error)) {
        fprintf(stderr, "samplewrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (int i = 2; i < argc - 1; ++i) {
        if (!ReadText(argv[i], text)) {
            fprintf(stderr, "samplewrite: cannot read %s\n", argv[i]);
            return 1;
        }
        if (!smp::AddSampleText(text, desc, error)) {
            fprintf(stderr, "samplewrite: %s: %s\n", argv[i], error.c_str());
            return 1;
        }
    }
    ovw::Built built;
    if (!ovw::BuildOverlay(desc, built, error) || !ovw::WriteOverlay(built, argv[argc - 1], error)) {
        fprintf(stderr, "samplewrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
