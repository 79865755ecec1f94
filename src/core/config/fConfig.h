// The display settings file "config.xml" and the threaded-mode switch it
// carries. The file is optional: every setting has a default. A missing file
// leaves the defaults silently; one that is there but cannot be used (not
// readable, not a regular file, not XML, truncated, another root element)
// leaves them with one line on standard error saying why. That line is no
// report: nothing shows a dialog or holds the start-up for it.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class XmlDocument;
class XmlElement;

struct fDisplaySettings {
    uint32_t width = 1280;
    uint32_t height = 720;
    bool     fullscreen = false;
    bool     vsync = true;
    uint32_t monitor = 0;  // stored, not used by the application base
    fString  title;        // the application name, put there by the caller
};

// Limits of the settings.
constexpr uint32_t kConfigMinWidth = 320, kConfigMaxWidth = 2560;
constexpr uint32_t kConfigMinHeight = 256, kConfigMaxHeight = 1600;
constexpr uint32_t kConfigMaxMonitor = 256;
// A longer "windowTitle" is cut to this many bytes, on a UTF-8 character
// boundary: X servers refuse window-name properties of many megabytes.
constexpr uint32_t kConfigMaxTitleBytes = 4096;

// Sets the defaults (all but the title), reads "config.xml" through the file
// system and fills the settings. The parsed document and its root go to the
// caller, who deletes the document; both are null when the file is missing,
// does not parse or has no root. A file that is there but unusable gives one
// line on standard error (the debug output) naming the file and the reason:
// the parser's message and line, or why it could not be opened. A folder, a
// FIFO or a device in the file's place (a link to /dev/zero) is refused
// without waiting or reading.
void ReadConfigFile(XmlDocument** outDocument, XmlElement** outRoot, fDisplaySettings* settings);

// Applies the "display" and "SRT" children of a config root to the settings.
void ReadDisplayConfig(XmlElement* root, fDisplaySettings* settings);

// While the configuration phase is open (from program start until the
// kernel starts): jobs-enabled = jobsEnabled, threaded = jobsEnabled or
// forceThreaded. Both start false.
void SetThreadedMode(bool jobsEnabled, bool forceThreaded);
bool IsJobsEnabled();
bool IsThreadedMode();
bool IsConfigurationPhaseOpen();
// Called when the kernel starts: later SetThreadedMode calls change nothing.
void CloseConfigurationPhase();
