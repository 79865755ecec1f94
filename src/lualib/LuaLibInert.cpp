// LuaLib functions of platform features this system does not have (photo
// album, camera, video feed, internal image library, social networks,
// rumble, timers, profiling and display toggles): they read their
// arguments and answer as if every task were done and no service there.
#include "luabind/LuaArg.h"
#include "luabind/LuaStubs.h"
#include "lualib/LuaLibFunctions.h"

namespace {

// Reads the text argument through LuaArg, as the other handlers here read theirs, then pushes
// false as the one result, so a script sees every publish attempt fail.
int PublishImageToTwitter(lua_State* L) {
    LuaArg(L, 1).String();
    lua_pushboolean(L, 0);
    return 1;
}

// Reads the numeric argument and returns no results; the value is kept nowhere, so later calls on
// the image library behave the same whatever was passed.
int SetFullImageRequiredFromInternalImageLibrary(lua_State* L) {
    LuaArg(L, 1).Number();
    return 0;
}

// Reads the tweet text and returns nothing to test; a script that checks TWIsTwitterAvailable
// first gets false and never reaches this call.
int TWPostTweet(lua_State* L) {
    LuaArg(L, 1).String();
    return 0;
}

// Name-to-handler pairs, mostly shared LuaStub handlers plus the three defined above. Task queries
// answer done (HasPhotoPickTaskCompleted, IsAddImageToInternalImageLibraryComplete) while result
// queries answer absent or failed (IsPhotoPickTaskImageValid false, zero library images), so a
// script polling for completion stops at once and takes its failure path.
const LuaLibFunction kInertTable[] = {
    {"CreateBackground2D", &LuaStubNoResults},
    {"DestroyBackground2D", &LuaStubNoResults},
    {"SuspendMainRendering", &LuaStubIgnoreBool},
    {"EnableVideoFeed", &LuaStubNoResults},
    {"DisableVideoFeed", &LuaStubNoResults},
    {"CaptureStillImageAndPauseVideoFeed", &LuaStubNoResults},
    {"ReleaseStillImageAndResumeVideoFeed", &LuaStubNoResults},
    {"PickPhotoFromExternalAlbum", &LuaStubNoResults},
    {"HasPhotoPickTaskCompleted", &LuaStubReturnTrue},
    {"IsPhotoPickTaskImageValid", &LuaStubReturnFalse},
    {"WriteImageToExternalAlbum", &LuaStubReturnFalse},
    {"PublishImageToFacebook", &LuaStubReturnFalse},
    {"PublishImageToTwitter", &PublishImageToTwitter},
    {"IsCameraAvailable", &LuaStubReturnTrue},
    {"GetNumberOfItemsInInternalImageLibrary", &LuaStubReturnZero},
    {"SetFullImageRequiredFromInternalImageLibrary", &SetFullImageRequiredFromInternalImageLibrary},
    {"AddImageToInternalImageLibrary", &LuaStubReturnTrue},
    {"IsAddImageToInternalImageLibraryComplete", &LuaStubReturnTrue},
    {"DeleteImageFromInternalImageLibrary", &LuaStubCheckNumberReturnFalse},
    {"IsInternalLibraryImagePromo", &LuaStubCheckNumberReturnFalse},
    {"IsInternalLibraryImageStockBackground", &LuaStubCheckNumberReturnFalse},
    {"IsInternalLibraryImageDeletable", &LuaStubCheckNumberReturnFalse},
    {"IsInternalLibraryImage4To3Aspect", &LuaStubCheckNumberReturnFalse},
    {"RotateImageClockwise", &LuaStubReturnTrue},
    {"RotateImageAntiClockwise", &LuaStubReturnTrue},
    {"SetRumble", &LuaStubNoResults},
    {"LuaLevelLoaded", &LuaStubNoResults},
    {"StartTimer", &LuaStubNoResults},
    {"StopTimer", &LuaStubNoResults},
    {"FBAuthenticateUser", &LuaStubNoResults},
    {"FBThereIsAuthenticatedUser", &LuaStubReturnFalse},
    {"FBLogOut", &LuaStubNoResults},
    {"FBGetLastRequestResult", &LuaStubReturnOne},
    {"TWIsTwitterAvailable", &LuaStubReturnFalse},
    {"TWPostTweet", &TWPostTweet},
    {"ToggleDebugRender", &LuaStubNoResults},
    {"ToggleFramerateDisplay", &LuaStubNoResults},
    {"OverrideResolution", &LuaStubIgnoreBool},
    {"ToggleParticles", &LuaStubNoResults},
    {"ToggleProfileDisplay", &LuaStubNoResults},
    {"ToggleProfileMode", &LuaStubNoResults},
    {"ToggleFPSCounter", &LuaStubNoResults},
};

}  // namespace

// Referenced from kLuaLibFunctionLists; Of takes the row count from the array type, so adding or
// removing a row needs no count kept by hand.
extern const LuaLibFunctionList kLuaLibInertFunctions = LuaLibFunctionList::Of(kInertTable);
