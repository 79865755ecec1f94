#include "core/config/fConfig.h"

#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/str/fTextUtil.h"
#include "core/xml/XmlDocument.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

std::atomic<bool> g_configPhaseOpen{true};
std::atomic<bool> g_jobsEnabled{false};
std::atomic<bool> g_threaded{false};

uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

bool NameIs(const fString& name, const char* wanted) { return strcasecmp(name.CStr(), wanted) == 0; }

void ReadDisplayElement(const XmlElement* display, fDisplaySettings* s) {
    const XmlAttributeList& attributes = display->GetAttributes();
    for (uint32_t i = 0; i < attributes.Count(); ++i) {
        const XmlAttribute* a = attributes.At(i);
        const fString& name = a->GetName();
        if (NameIs(name, "width")) s->width = Clamp(a->ToUInt(), kConfigMinWidth, kConfigMaxWidth);
        else if (NameIs(name, "height")) s->height = Clamp(a->ToUInt(), kConfigMinHeight, kConfigMaxHeight);
        else if (NameIs(name, "fullscreen")) s->fullscreen = a->ToBool();
        else if (NameIs(name, "vsync")) s->vsync = a->ToBool();
        else if (NameIs(name, "monitor")) {
            uint32_t m = a->ToUInt();
            s->monitor = m > kConfigMaxMonitor ? kConfigMaxMonitor : m;
        } else if (NameIs(name, "windowTitle")) {
            const fString& title = a->GetValue();
            const uint32_t kept = Utf8PrefixLength(title.CStr(), title.Length(), kConfigMaxTitleBytes);
            s->title = kept == title.Length() ? title : title.SubstringCopy(0, kept);
        }
    }
}

// One line on standard error saying why the file's settings were not
// applied: the reason's first line (a parser message may carry a second
// one). It is not a report: a broken settings file is no fault of the
// program, and nothing may stop the start-up for it.
void WarnUnusable(const char* reason) {
    const size_t length = std::strcspn(reason, "\n");
    WriteDebugOutput(TempFormat("config.xml: %.*s; the default display settings are used", (int)length, reason));
}

}  // namespace

void SetThreadedMode(bool jobsEnabled, bool forceThreaded) {
    if (!g_configPhaseOpen.load()) return;
    g_jobsEnabled.store(jobsEnabled);
    g_threaded.store(jobsEnabled || forceThreaded);
}

bool IsJobsEnabled() { return g_jobsEnabled.load(); }
bool IsThreadedMode() { return g_threaded.load(); }
bool IsConfigurationPhaseOpen() { return g_configPhaseOpen.load(); }
void CloseConfigurationPhase() { g_configPhaseOpen.store(false); }

void ReadDisplayConfig(XmlElement* root, fDisplaySettings* settings) {
    if (!root || !settings) return;
    const XmlNodeList& children = root->GetChildren();
    for (uint32_t i = 0; i < children.Count(); ++i) {
        XmlElement* child = children.At(i);
        if (NameIs(child->GetName(), "display")) {
            ReadDisplayElement(child, settings);
        } else if (NameIs(child->GetName(), "SRT")) {
            XmlAttribute* on = nullptr;
            if (child->FindAttribute("on", &on, false, true)) SetThreadedMode(on->ToBool(), true);
        }
    }
}

void ReadConfigFile(XmlDocument** outDocument, XmlElement** outRoot, fDisplaySettings* settings) {
    if (outDocument) *outDocument = nullptr;
    if (outRoot) *outRoot = nullptr;
    if (!settings) return;
    settings->width = 1280;
    settings->height = 720;
    settings->fullscreen = false;
    settings->vsync = true;
    settings->monitor = 0;

    errno = 0;
    fFile file("config.xml", kFileFlagRead, nullptr, 65536);
    if (!file.IsOpen()) {
        // A missing file is silent. A folder, FIFO or device in its place is
        // refused by the file layer at once (nothing waits or reads), and
        // said like a file the user may not read.
        if (errno == EACCES || errno == EPERM) WarnUnusable(std::strerror(errno));
        else if (errno == EISDIR) WarnUnusable("it is a folder, not a file");
        else if (errno == ENXIO) WarnUnusable("it is not a regular file");
        return;
    }

    XmlDocument* document = new XmlDocument(true);
    fString error;
    const bool parsed = document->LoadFile(file, &error, 0, kXmlWhitespaceCollapse);
    XmlElement* root = parsed ? document->GetRoot() : nullptr;
    if (!parsed) {
        const char* reason = error.CStr();
        if (!reason || reason[0] == '\0' || reason[0] == '\n')
            reason = file.GetSize() == 0 ? "the file is empty" : "the file holds no readable XML document";
        WarnUnusable(reason);
    } else if (root && !NameIs(root->GetName(), "config")) {
        fString reason = fString::ConcatToCString("the root element is <", root->GetName());
        reason.AppendCStr(">, not <config>");
        WarnUnusable(reason.CStr());
    }
    if (root) {
        // Any other root is not a config file: the defaults stay.
        if (NameIs(root->GetName(), "config")) ReadDisplayConfig(root, settings);
        if (outDocument) {
            *outDocument = document;
            if (outRoot) *outRoot = root;
        } else {
            delete document;
        }
    } else {
        delete document;
    }
    file.Close();
}
