/*
 * Keeps one process-wide vector of level pointers, which Level's constructor adds to and
 * Level::Release removes from. EndFrames, TestCameras and Render each forward to every level in
 * insertion order. Add ignores null and duplicates, and Remove ignores levels not in the list.
 */
#include "game/level/LevelList.h"

#include <algorithm>
#include <new>

#include "game/level/Level.h"

namespace {
LevelList* g_levelList = nullptr;
}  // namespace

LevelList* LevelList::Create() {
    if (!g_levelList) g_levelList = new (std::nothrow) LevelList();
    return g_levelList;
}

void LevelList::Destroy() {
    delete g_levelList;
    g_levelList = nullptr;
}

LevelList* LevelList::Get() { return g_levelList; }

void LevelList::Add(Level* level) {
    if (level && std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
}

void LevelList::Remove(Level* level) {
    auto it = std::find(levels.begin(), levels.end(), level);
    if (it != levels.end()) levels.erase(it);
}

void LevelList::EndFrames() {
    for (Level* level : levels) level->EndFrame();
}

void LevelList::TestCameras(fRenderView* view) {
    if (!view) return;
    for (Level* level : levels) level->TestCamera(view, Level::kAllGroups);
}

void LevelList::Render(fRenderView* view, bool mainView) {
    for (Level* level : levels) level->Render(view, mainView);
}
