// landscapewrite DESCRIPTION OUTPUT: builds the landscape of the text
// description (LandscapeText.cpp) into the overlay OUTPUT.ovl. Height
// pictures it names are read from the description's folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "landscape/LandscapeWriter.h"

// Reads the description file whole, parses it (height pictures it names are read from the file's
// own folder), builds the landscape's bytes, then adds them to a one-part, one-group overlay and
// writes that to OUTPUT. Exits with 2 on a wrong argument count, 1 with a message on stderr when
// any step fails, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: landscapewrite DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "landscapewrite: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    lsw::LandscapeDesc desc;
    lsw::BuiltLandscape built;
    std::string name, error;
    // The || short-circuits, so BuildLandscape runs only once parsing succeeds, and the shared
    // error string holds the failing step's message.
    if (!lsw::ParseLandscapeText(text.str(), desc, name, error,
                                 lsw::FolderReader(std::filesystem::path(argv[1]).parent_path().string())) || !lsw::BuildLandscape(desc, built, error)) {
        std::fprintf(stderr, "landscapewrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        lsw::AddToOverlay(built, name, d, p, g);
    });
    ovw::Built bytes;
    if (!ovw::BuildOverlay(overlay, bytes, error) || !ovw::WriteOverlay(bytes, argv[2], error)) {
        std::fprintf(stderr, "landscapewrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
