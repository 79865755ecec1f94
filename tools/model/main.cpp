// modelwrite: writes an overlay holding one sample model set (a part with a
// skinned mesh of one triangle, and a skeleton of two bones) under the given
// base name: modelwrite <base> [set name] [model name].
#include <cstdio>
#include <string>

#include "model/ModelWriter.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: modelwrite <base> [set name] [model name]\n");
        return 2;
    }
    const std::string setName = argc > 2 ? argv[2] : "models";
    mdw::SetDesc set;
    set.decls.push_back({{{"texcoord", 0, 1}}});  // two floats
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

    mdw::BuiltSet built;
    std::string error;
    if (!mdw::BuildModelSet(set, built, error)) {
        std::fprintf(stderr, "modelwrite: %s\n", error.c_str());
        return 1;
    }
    ovw::OverlayDesc overlay;
    ovw::PartDesc main;
    main.name = "main";
    ovw::GroupDesc group{false, 16, {}};
    mdw::AddToOverlay(built, set, setName, overlay, main, group);
    main.groups = {group};
    overlay.parts = {main};
    ovw::Built out;
    if (!ovw::BuildOverlay(overlay, out, error) || !ovw::WriteOverlay(out, argv[1], error)) {
        std::fprintf(stderr, "modelwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
