#pragma once

#include "Foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kw::app {

class HostServices;

// Selects the U.S. physical keyboard layout while games that need it run, with one lease per
// game, and gives the user's input source back when the last lease ends. One per process, made
// in main() and handed to the application state and the quit coordinator; GUI thread only.
class GameKeyboardLayout {
public:
    static constexpr const char* usLayoutID = "com.apple.keylayout.US";

    struct Lease {
        std::string id;
        bool operator==(const Lease&) const = default;
        auto operator<=>(const Lease&) const = default;
    };

    class LayoutError : public Error {
    public:
        enum class Kind { enableFailed, selectFailed, usLayoutUnavailable };
        static LayoutError enableFailed(int32_t status);
        static LayoutError selectFailed(int32_t status);
        static LayoutError usLayoutUnavailable();
        Kind kind() const { return kind_; }

    private:
        LayoutError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
        Kind kind_;
    };

    explicit GameKeyboardLayout(HostServices& host) : host_(host) {}

    // A lease while the U.S. layout is in force; none when it already was the current source
    // (nothing to give back later). Throws LayoutError; a failed select leaves no trace.
    std::optional<Lease> beginUSPhysical();
    // Releases a lease; the last one restores the user's source. An unknown lease changes nothing.
    void end(const Lease& lease);
    // Gives the user's source back unless they switched away meanwhile, and disables a U.S.
    // layout enabled for the games; forgets the saved state.
    void restoreOriginalSource();
    // Quit: every lease is dropped and the source restored; nothing happens without a lease.
    void releaseAll();

    const std::set<Lease>& leases() const { return leases_; }

private:
    HostServices& host_;
    std::set<Lease> leases_;
    std::optional<std::string> originalSource_;
    std::optional<std::string> usSource_;
    bool enabledUSForSession_ = false;
};

}  // namespace kw::app
