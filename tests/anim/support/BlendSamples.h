// Blend-data descriptions shared by the blend tests and the fuzz seeds: a
// hierarchy and a mapping touching every table, with empty and named rows.
#pragma once
#include "anim/AnimWriter.h"

namespace animtest {

inline anw::HierarchyDesc SampleHierarchy() {
    anw::HierarchyDesc d;
    d.aNames = {"Root Blend", "Upper Body"};
    d.b = {{{1, 2, 3}, true, "Walk Layer"}, {{}, false, ""}, {{9}, false, ""}, {{}, true, "Run Layer"}};
    d.cCount = 3;
    d.rest = {1, 2, 3, 4, 5, 6, 7};
    return d;
}

inline anw::MappingDesc SampleMapping() {
    anw::MappingDesc d;
    d.name = "Hero Mapping";
    d.p = {{"P0 a", "P0 b"}};
    d.q = {{"Q0 a", "Q0 b", "Q0 c"}, {"Q1 a", "Q1 b", ""}};
    d.r = {{"R0", {{"R0 s0 a", "R0 s0 b", "R0 s0 c", true}, {"R0 s1 a", "R0 s1 b", "R0 s1 c", false}}},
           {"R1", {}},
           {"R2", {{"R2 s0 a", "R2 s0 b", "R2 s0 c", true}}}};
    d.s = {{"S0", {"S0 s0", "S0 s1"}}, {"S1", {}}};
    d.t = {{"T0", true, "T0 b"}, {"T1", false, ""}};
    return d;
}

}  // namespace animtest
