#include "Platform/HostSessionEnvironment.hpp"

namespace kw::platform {

// A desktop session is reached through its environment. The X server checks the cookie in the
// XAUTHORITY file (X11 and XWayland sessions, xvfb-run), so DISPLAY alone opens no window there.
// XDG_RUNTIME_DIR holds the sockets of the sound server (PulseAudio or PipeWire's PulseAudio
// socket, which Wine's audio driver speaks), the Wayland compositor and the bus; PULSE_SERVER names
// a sound server elsewhere; WAYLAND_DISPLAY names the compositor for a Wine that draws there;
// DBUS_SESSION_BUS_ADDRESS is the session bus, for the desktop services the native libraries under
// Wine may ask; XMODIFIERS names the X input method through which a user types in their own script.
// Left out: names that describe the session rather than reach it (XDG_SESSION_TYPE,
// XDG_CURRENT_DESKTOP), native toolkits' modules (GTK_IM_MODULE, QT_IM_MODULE), and anything that
// changes what the loader or the search path finds.
std::span<const char* const> hostSessionEnvironmentNames() {
    static constexpr const char* names[] = {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR",
                                            "LANG", "LC_ALL", "SSL_CERT_FILE", "TERM", "DISPLAY",
                                            "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                            "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "XMODIFIERS"};
    return names;
}

} // namespace kw::platform
