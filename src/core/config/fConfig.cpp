#include "core/config/fConfig.h"

#include "core/file/fFile.h"
#include "core/str/fTextUtil.h"
#include "core/xml/XmlDocument.h"

#include <atomic>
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

    fFile file("config.xml", kFileFlagRead, nullptr, 65536);
    if (!file.IsOpen()) return;

    XmlDocument* document = new XmlDocument(true);
    fString error;
    const bool parsed = document->LoadFile(file, &error, 0, kXmlWhitespaceCollapse);
    XmlElement* root = parsed ? document->GetRoot() : nullptr;
    if (root) {
        // Any other root is not a config file: the defaults stay, silently.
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
