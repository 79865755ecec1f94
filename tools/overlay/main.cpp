// overlaywrite DESCRIPTION OUTBASE: builds an overlay from a text
// description and writes OUTBASE.ovl with its part and debug files.
#include <cstdio>
#include <fstream>
#include <sstream>
#include "overlay/OverlayWriter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: overlaywrite DESCRIPTION OUTBASE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "overlaywrite: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    ovw::OverlayDesc desc;
    ovw::Built built;
    std::string error;
    if (!ovw::ParseOverlayText(text.str(), desc, error) || !ovw::BuildOverlay(desc, built, error) ||
        !ovw::WriteOverlay(built, argv[2], error)) {
        fprintf(stderr, "overlaywrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
