#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

// Services of the desktop the application asks for permission, input sources and opening
// things. On this platform permissions are granted and the U.S. layout is the current input
// source; tests hand in fakes that refuse, ask or switch. GUI thread only.
class HostServices {
public:
    enum class MicrophoneAuthorization { authorized, notDetermined, denied, restricted };

    // One keyboard input source: its identifier and whether it is enabled.
    struct InputSource {
        std::string id;
        bool enabled = false;
    };

    virtual ~HostServices() = default;

    // --- Input Monitoring (mouse capture) ---
    virtual bool preflightListenEventAccess() = 0;
    virtual bool requestListenEventAccess() = 0;
    // Brings the application to the front before the system asks the user.
    virtual void activateApplication() = 0;

    // --- Microphone ---
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks the user; `answer` is called once, from any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool)> answer) = 0;

    // --- Keyboard input sources (status codes: 0 is success) ---
    virtual std::optional<std::string> currentInputSourceID() = 0;
    // Installed, selectable keyboard sources, disabled ones included.
    virtual std::vector<InputSource> keyboardInputSources() = 0;
    virtual int32_t enableInputSource(const std::string& id) = 0;
    virtual int32_t selectInputSource(const std::string& id) = 0;
    virtual int32_t disableInputSource(const std::string& id) = 0;

    // --- Opening ---
    virtual void openFolder(const std::filesystem::path& folder) = 0;
    // False when nothing on this desktop can open the address (no browser, no opener): the caller
    // tells the user, who otherwise sees a link do nothing.
    virtual bool openURL(const std::string& address) = 0;

    // --- Accessibility ---
    // Whether the person asked the desktop for less motion. Blocking (it may ask a settings
    // tool) and callable on any thread: the start-up asks it before the window exists.
    virtual bool desktopReducesMotion() = 0;
};

// This desktop: permissions are granted, the U.S. layout is current, folders and addresses open
// through QDesktopServices.
class DesktopHostServices final : public HostServices {
public:
    static constexpr const char* usLayoutID = "com.apple.keylayout.US";

    bool preflightListenEventAccess() override { return true; }
    bool requestListenEventAccess() override { return true; }
    void activateApplication() override;
    MicrophoneAuthorization microphoneAuthorization() override { return MicrophoneAuthorization::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { answer(true); }
    std::optional<std::string> currentInputSourceID() override { return usLayoutID; }
    std::vector<InputSource> keyboardInputSources() override { return {{usLayoutID, true}}; }
    int32_t enableInputSource(const std::string&) override { return 0; }
    int32_t selectInputSource(const std::string&) override { return 0; }
    int32_t disableInputSource(const std::string&) override { return 0; }
    void openFolder(const std::filesystem::path& folder) override;
    bool openURL(const std::string& address) override;
    bool desktopReducesMotion() override;
};

}  // namespace kw::app
