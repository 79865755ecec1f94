// A sound test's world: the offline device with the main window focused,
// the sound resource types, an options record, and writer-built sounds
// loaded as one overlay into the game resource scope. Header only.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "audio/support/AudioDeviceReset.h"
#include "audio/support/SoundOverlayBuilder.h"
#include "audio/voice/AudioVoice.h"
#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "core/win/fWin32Utils.h"
#include "services/options/Options.h"

namespace soundtest {

inline void FocusMainWindow(bool focused) {
    fWin32Utils::WindowProc(fWin32Utils::GetMainWindow(), focused ? 7u : 8u, 0, 0);
}

class SoundScope {
public:
    using Log = std::vector<std::string>;

    // Starts the offline device and registers the sound types.
    SoundScope() {
        ResetAudioDeviceForTests();
        setenv("FE_AUDIO_DRIVER", "offline", 1);
        Audio_InternalInitialise();
        FocusMainWindow(true);
        fFileSystem::Init();
        BVAudio::Register();
        SoundEffectDesc::Initialise();
        s_scope = fResScopeSet::Create(1);
        SetGameResourceScopeHook(&Scope);
        m_options = std::make_unique<Options>();
        m_options->SFXVolume = 1.0f;
        m_options->MusicVolume = 1.0f;
        Options::SetGlobal(m_options.get());
    }
    // Owners of voices are gone by now: the marked voices are freed, then
    // the sounds unloaded and the device released.
    ~SoundScope() {
        AudioVoice::UpdateAll(0.0f);
        Unload();
        SetGameResourceScopeHook(nullptr);
        {
            fResEnterGuard guard;
            s_scope->Release();
            s_scope = nullptr;
        }
        SoundEffectDesc::Shutdown();
        BVAudio::Unregister();
        Options::SetGlobal(nullptr);
        ResetAudioDeviceForTests();
        fFileSystem::Release();
    }

    // Writes and loads the overlay; expectLink false for overlays that are
    // meant to fail their link (damaged sounds).
    bool Load(const ovw::OverlayDesc& d, bool expectLink = true) {
        Unload();
        const std::string base = m_dir.Abs() + "/s" + std::to_string(m_count++);
        fResOverlayScope* scope = testsupport::WriteAndWant(d, base, nullptr, expectLink);
        if (!scope) return false;
        m_scope = scope;
        fResEnterGuard guard;
        s_scope->SetMember(0, scope);
        return true;
    }
    void Unload() {
        if (!m_scope) return;
        {
            fResEnterGuard guard;
            s_scope->SetMember(0, nullptr);
        }
        m_scope->ReleaseWant();
        m_scope->Release();
        m_scope = nullptr;
    }

    static SoundEffectDesc* Effect(const char* name) { return SoundEffectDesc::FindSoundEffectDesc(fString(name)); }
    static Log TakeLog() {
        Log log = off().log;
        off().log.clear();
        return log;
    }
    // Mixes frames of output; appended to out when given.
    static void Mix(uint32_t frames, std::vector<int16_t>* out = nullptr) {
        std::vector<int16_t> block(size_t(frames) * 2);
        off().Mix(block.data(), frames);
        if (out) out->insert(out->end(), block.begin(), block.end());
    }
    static size_t Count(const Log& log, const std::string& prefix) {
        size_t n = 0;
        for (const std::string& s : log)
            if (s.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    Options& options() { return *m_options; }

private:
    static platform::audio::offline::OfflineDevice& off() { return *platform::audio::offline::CurrentDevice(); }
    static fResScopeSet* Scope() { return s_scope; }

    static inline fResScopeSet* s_scope = nullptr;
    testsupport::TempDir        m_dir;
    fResOverlayScope*           m_scope = nullptr;
    uint32_t                    m_count = 0;
    std::unique_ptr<Options>    m_options;
};

}  // namespace soundtest
