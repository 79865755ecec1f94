// The application's movie control: the scripts' file names, the player it
// holds, and the movie step of the render step that drives the player and
// draws its frames full screen through the GUI renderer.
#include <cstring>

#include "core/file/fFileSystem.h"
#include "game/app/App.h"
#include "gui/display/DisplayInfo.h"
#include "gui/render/GUIRenderer.h"
#include "render/f3d/f3dTexture.h"
#include "render/movie/fMovie2.h"

namespace {

// Aspect ratios below this pick the "_43" movie and the rest the "_32" one: a 4:3 screen (1.33)
// takes "_43.wmv", while 16:10 (1.6) or 16:9 (1.78) takes "_32.wmv".
constexpr float kMovieAspectSplit = 1.4142135f;
// Fit modes read by DrawMovieFrame: cover fills the frame and may crop, stretch ignores the
// movie's aspect, and any other value fits the movie inside and shows the background colour in the
// bars.
constexpr int32_t kMovieFitCover = 3;
constexpr int32_t kMovieFitStretch = 4;

// Colours for indices 1 to 15 of MovieBackgroundColour; any other index gives the fallback
// 0xFF000000.
constexpr uint32_t kMovieBackgrounds[15] = {
    0xFF404040u, 0xFFC0C0C0u, 0xFFFFFFFFu, 0xFF7F7F7Fu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF00FFFFu,
    0xFFFFFF00u, 0xFFFF00FFu, 0xFFFF7F00u, 0xFF8F00FFu, 0xFF7F3F00u, 0x00000000u, 0xFFC3C8CCu,
};

bool MovieIsSeparator(char c) { return c == '/' || c == '\\'; }

// A name that stays inside the videos folder: not empty, no leading
// separator, no drive or other colon, no ".." component.
bool IsSafeMovieName(const char* name) {
    // Rejected examples are "", "/x", "C:x" and "a/../b"; "..x" passes, since only a component of
    // exactly two dots is refused.
    if (!name || !*name || MovieIsSeparator(name[0]) || std::strchr(name, ':')) return false;
    for (const char* p = name; *p;) {
        const char* end = p;
        while (*end && !MovieIsSeparator(*end)) ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        // Steps past the separator, or stops on the terminator, so a trailing separator ends the
        // loop.
        p = *end ? end + 1 : end;
    }
    return true;
}

bool MovieFileExists(const fString& path) {
    fFileSystem* files = fFileSystem::Get();
    return files && !path.IsEmpty() && files->FileExists(path);
}

}  // namespace

fString App::MovieFileName(const char* name, float aspect) {
    if (!IsSafeMovieName(name)) return fString();
    fString base("Videos/");
    base += name;
    fString suffixed = base;
    // Example: "Intro" on a 1.78 screen tries "Videos/Intro_32.wmv". If that file is missing,
    // "Videos/Intro.wmv" is returned without an existence check, and CanPlayMovieFile makes that
    // check.
    suffixed += aspect < kMovieAspectSplit ? "_43.wmv" : "_32.wmv";
    if (MovieFileExists(suffixed)) return suffixed;
    base += ".wmv";
    return base;
}

bool App::CanPlayMovieFile(const char* name) const { return MovieFileExists(MovieFileName(name, aspectRatio)); }

f3dColour App::MovieBackgroundColour(int32_t index) {
    return f3dColour{index >= 1 && index <= 15 ? kMovieBackgrounds[index - 1] : 0xFF000000u};
}

// Only one movie is held at a time, so a call while one is held does nothing. The unnamed flag is
// ignored. The fit mode and background are stored only once a player exists. A closed player is
// opened and an opened one gets its resources; playback starts in RunMovieStep.
void App::PlayMovieFile(const char* name, bool, int32_t fitMode, int32_t colourIndex) {
    if (moviePlayer) return;
    const fString file = MovieFileName(name, aspectRatio);
    if (file.IsEmpty()) return;
    moviePlayer = fMovie2::CreatePlayer(file, device, nullptr, effectSet);
    if (!moviePlayer) return;
    movieFitMode = fitMode;
    movieBackground = MovieBackgroundColour(colourIndex);
    if (moviePlayer->GetState() == kfMovie2Closed) moviePlayer->Open();
    if (moviePlayer->GetState() == kfMovie2Opened) moviePlayer->CreateResources();
}

void App::StopMoviePlayback() {
    // Only pauses. RunMovieStep tears the player down once it no longer reports playing.
    if (moviePlayer) moviePlayer->Pause();
}

void App::RunMovieStep() {
    fMovie2PlayerBase* player = moviePlayer;
    if (!player) return;
    // Teardown takes two steps. The step that sees the player not playing sets movieFinished. The
    // next step finishes the player if it is between opened and finished, closes it once it is
    // finished, deletes it and clears the pointer, so PlayMovieFile can start another.
    if (movieFinished) {
        const int32_t state = player->GetState();
        if (state > kfMovie2Opened && state < kfMovie2Finished) player->Finish();
        if (player->GetState() == kfMovie2Finished) player->Close();
        delete player;
        moviePlayer = nullptr;
        movieFinished = 0;
        return;
    }
    if (player->GetState() == kfMovie2Ready) player->Play();
    if (player->GetState() == kfMovie2Playing)
        if (f3dTexture* frame = player->RenderFrame()) DrawMovieFrame(frame);
    if (player->GetState() != kfMovie2Playing) movieFinished = 1;
}

void App::DrawMovieFrame(f3dTexture* frame) {
    GUIRenderer* gui = GUIRenderer::GetSystemRenderer();
    if (!gui || !frame) return;
    const DisplayInfo& display = GetDisplayInfoOrDefaults();
    ScreenRect screen;
    display.GetGuiFrame(&screen);
    ScreenRect quad = screen;
    const float frameWidth = float(frame->GetWidth()), frameHeight = float(frame->GetHeight());
    // Fitting is done in pixels (the GUI frame need not have square units),
    // then taken back to the frame's units about its centre.
    if (movieFitMode != kMovieFitStretch && frameWidth > 0.0f && frameHeight > 0.0f && display.width > 0.0f &&
        display.height > 0.0f) {
        const float sx = display.width / frameWidth, sy = display.height / frameHeight;
        // Example: a 640x480 frame on a 1920x1080 display gives sx 3 and sy 2.25. Fitting takes
        // 2.25, so fx is 0.75 and fy is 1: a centred quad three quarters as wide as the GUI frame.
        // Cover takes 3, so fx is 1 and fy is about 1.33, cropping the top and bottom.
        const float scale = movieFitMode == kMovieFitCover ? (sx > sy ? sx : sy) : (sx < sy ? sx : sy);
        const float fx = frameWidth * scale / display.width, fy = frameHeight * scale / display.height;
        const float cx = (screen.min.x + screen.max.x) * 0.5f, cy = (screen.min.y + screen.max.y) * 0.5f;
        const float hx = (screen.max.x - screen.min.x) * 0.5f * fx, hy = (screen.max.y - screen.min.y) * 0.5f * fy;
        quad.min = Vector4(cx - hx, cy - hy, 0.0f, 0.0f);
        quad.max = Vector4(cx + hx, cy + hy, 0.0f, 0.0f);
    }
    // The frame covers the screen whatever transform a player view left.
    const Matrix44 held = gui->GetTransform();
    gui->SetTransform(Matrix44::Identity());
    gui->DrawBegin();
    // The background quad is drawn under the frame only in fit mode; cover and stretch leave no
    // bars.
    if (movieFitMode != kMovieFitCover && movieFitMode != kMovieFitStretch)
        gui->SubmitQuad(screen.min, screen.max, movieBackground, nullptr);
    gui->SubmitTextureQuad(quad.min, quad.max, frame);
    gui->DrawEnd();
    // Restores the transform saved before the draw, so later GUI drawing keeps the view's
    // transform.
    gui->SetTransform(held);
}
