// LevelList: every level that exists, in the order they were made; made
// and destroyed with the application's render objects. It runs the
// per-frame drawing steps over each level's current season.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

class Level;
class fRenderView;

class LevelList {
public:
    // Makes the list (once); Destroy frees it (levels are not freed).
    static LevelList* Create();
    static void Destroy();
    static LevelList* Get();

    void Add(Level* level);
    void Remove(Level* level);
    uint32_t Count() const { return uint32_t(levels.size()); }
    Level* At(uint32_t i) const { return i < levels.size() ? levels[i] : nullptr; }

    // Every level's tracker ends its frame.
    void EndFrames();
    // Every level's tracker tests the view's camera.
    void TestCameras(fRenderView* view);
    // Every level's landscape into the view.
    void Render(fRenderView* view, bool mainView);

private:
    std::vector<Level*> levels;
};
