// modelwrite: writes an overlay holding one model set under the given base
// name. "modelwrite --text <description> <base>" builds the set from a text
// description (ModelText.cpp documents it); "modelwrite <base> [set name]
// [model name]" writes the sample set (a part with a skinned mesh of one
// triangle, and a skeleton of two bones). A malformed description writes
// nothing.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "model/ModelWriter.h"
#include "render/f3d/f3dFormat.h"

namespace {

int WriteSet(const mdw::SetDesc& set, const std::string& setName, const char* base) {
    mdw::BuiltSet built;
    std::string error;
    if (!mdw::BuildModelSet(set, built, error)) {
        std::fprintf(stderr, "modelwrite: %s\n", error.c_str());
        return 1;
    }
    const ovw::OverlayDesc overlay = ovw::OnePartOneGroup([&](auto& d, auto& p, auto& g) {
        mdw::AddToOverlay(built, set, setName, d, p, g);
    });
    ovw::Built out;
    if (!ovw::BuildOverlay(overlay, out, error) || !ovw::WriteOverlay(out, base, error)) {
        std::fprintf(stderr, "modelwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int WriteText(const char* path, const char* base) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "modelwrite: cannot read %s\n", path);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    mdw::SetDesc set;
    std::string setName, error;
    if (!mdw::ParseModelText(text.str(), set, setName, error)) {
        std::fprintf(stderr, "modelwrite: %s: %s\n", path, error.c_str());
        return 1;
    }
    return WriteSet(set, setName, base);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--text") return WriteText(argv[2], argv[3]);
    if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: modelwrite --text <description> <base>\n"
                             "       modelwrite <base> [set name] [model name]\n");
        return 2;
    }
    const std::string setName = argc > 2 ? argv[2] : "models";
    mdw::SetDesc set;
    set.decls.push_back({{{"texcoord", 0, f3dFormat_R32G32f_In32}}});
    mdw::PartDesc part;
    part.vertices.assign(3 * 8, 0);
    set.parts.push_back(part);
    mdw::ModelDesc model;
    model.name = argc > 3 ? argv[3] : "model";
    model.slots.push_back({"default", 0, 0});
    model.items.push_back({0, 2, 0, 1, 1, 1});
    model.draws.push_back({0, 0});
    mdw::MeshDesc mesh;
    mesh.flags = 2;  // skinned on the CPU, layout 0
    mesh.vertexCount = 3;
    mesh.groupCounts[0] = 3;
    mesh.sections.push_back({1, -1, 0});
    mesh.batches.push_back(mdw::Batch(3));
    mesh.indices = {0, 1, 2};
    model.meshes.push_back(mesh);
    mdw::SkeletonDesc skeleton;
    skeleton.bones = {"root", "child"};
    skeleton.parents = {255, 0};
    model.skeleton = skeleton;
    set.models.push_back(model);
    return WriteSet(set, setName, argv[1]);
}
