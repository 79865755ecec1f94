// samplewrite BASE.ovd SAMPLE... OUTBASE: reads the overlay description
// BASE.ovd ("-": an empty overlay), adds the blocks the sample texts
// convert (SampleText.cpp) and writes OUTBASE.ovl with its part and debug
// files. An input named *.landscape is a landscape text (the landscape
// writer's, LandscapeText.cpp): its landscape joins the overlay's main part
// in a group of its own. Nothing is written when any input is malformed.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "landscape/LandscapeWriter.h"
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

bool IsLandscapeText(const std::string& path) {
    const std::string ext = ".landscape";
    return path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
}

// The landscape of the text, added to the overlay's main part (made when
// the overlay has none).
bool AddLandscapeText(const std::string& text, ovw::OverlayDesc& desc, std::string& error) {
    lsw::LandscapeDesc landscape;
    lsw::BuiltLandscape built;
    std::string name;
    if (!lsw::ParseLandscapeText(text, landscape, name, error) || !lsw::BuildLandscape(landscape, built, error))
        return false;
    ovw::PartDesc* main = nullptr;
    for (ovw::PartDesc& p : desc.parts)
        if (p.name == desc.mainPart) main = &p;
    if (!main && !desc.parts.empty()) main = &desc.parts.front();
    if (!main) {
        desc.parts.push_back({});
        main = &desc.parts.back();
        main->name = desc.mainPart = "main";
    }
    ovw::GroupDesc group{false, 16, {}};
    lsw::AddToOverlay(built, name, desc, *main, group);
    main->groups.push_back(std::move(group));
    return true;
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
        const bool added = IsLandscapeText(argv[i]) ? AddLandscapeText(text, desc, error)
                                                    : smp::AddSampleText(text, desc, error);
        if (!added) {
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
