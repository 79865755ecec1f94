// Options: the player's options, read once at game start from the settings
// file "options.txt" over built-in defaults, and the installation's game id,
// which is made once and written back to the same file. Apart from the game
// id and the graphics quality level the program never changes options.txt;
// when it saves the file for one of them every other pair is written back
// as it was read.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class SettingsFile;
struct GraphicsQualityLevels;

class Options {
public:
    // The defaults: InvertY 1, EnableL1Rotate 0, DisplayMovieSubtitles the
    // language list's default, EnableControllerRumble 1, EnableTutorials 1,
    // GUIColour 7, DeadZone 0.1999, SFXVolume and MusicVolume 1.8,
    // AutosaveEnabled 0, PauseOnFocusLost 1, MouseSensitivity 1.0, no game
    // id and no web service host.
    Options();
    ~Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // Reads every key of options.txt into its field (absent or empty keys
    // give the default), then EnsureGameUUID.
    void Load();
    // Makes, stores and writes a game id when there is none; then copies
    // MouseSensitivity into both mouse scale factors.
    void EnsureGameUUID();
    // Takes the level stored under "GraphicalQuality" as the requested
    // level, clamps it to the range and makes it current; writes the level
    // back when the file lacked it or held another. Nothing happens when the
    // requested level is the current one.
    void ApplyGraphicalQuality(GraphicsQualityLevels& quality);

    // A float option into out, or the default when the key is absent or
    // empty. "SFXVolume" and "MusicVolume" hold a whole volume step n and
    // give (n x 0.1) squared, each product rounded to single precision.
    static void GetFloat(const SettingsFile* settings, const char* key, float defaultValue, float& out);
    // The volume of a step, as GetFloat computes it.
    static float VolumeFromStep(int32_t step);

    // The record the rest of the game reads; null until the game sets it.
    static Options* Get();
    static void SetGlobal(Options* options);

    uint8_t InvertY;
    uint8_t EnableL1Rotate;
    uint8_t DisplayMovieSubtitles;
    uint8_t EnableControllerRumble;
    uint8_t EnableTutorials;
    uint8_t GUIColour;
    float   DeadZone;
    float   SFXVolume;
    float   MusicVolume;
    uint8_t AutosaveEnabled;
    uint8_t PauseOnFocusLost;
    float   MouseSensitivity;
    fString GameUUID;
    // Host of the web service that the start-up request goes to; empty means
    // the request is not sent.
    fString WebServiceHost;

private:
    void ReadAll(const SettingsFile* settings);
};

// A fresh game id: 32 lowercase hexadecimal characters over the 16 bytes of
// a random UUID in memory order. Empty (with an error reported) when the
// system's random source could not be read.
fString GenerateGameUUID();
