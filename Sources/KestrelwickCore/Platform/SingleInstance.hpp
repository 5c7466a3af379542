#pragma once

// One program at a time for one person's data. Two copies of the application on one support
// folder and one preferences file would be two writers of one bottle and one file, so the first
// program to start holds a lock for as long as it runs and listens on a local endpoint beside
// it; a later start finds the lock held, asks the first through the endpoint to show its window
// and ends. Both live in a folder only the user may enter; the endpoint still checks who is on
// the other end, since any program of the machine may try a local socket.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/FileDescriptor.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw::platform {

// No private place for the lock and the endpoint could be had (a folder of another user, one
// open to others, a link, a path too long for a socket), or the endpoint could not be opened.
class InstanceError : public Error {
public:
    using Error::Error;
};

// Where the programs that share one support folder and one preferences folder meet.
struct InstancePlace {
    std::filesystem::path lockFile;
    std::filesystem::path endpoint;  // a Unix socket
};

// The place of the programs writing `supportRoot` and `preferencesFolder` (each taken as the
// path it resolves to), in a folder of ours beneath `parent` that only the user may enter, made
// when missing. Throws InstanceError.
InstancePlace instancePlaceIn(const std::filesystem::path& parent, const std::filesystem::path& supportRoot,
                              const std::filesystem::path& preferencesFolder);
// The same beneath the user's runtime folder (XDG_RUNTIME_DIR), else the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache). Throws InstanceError.
InstancePlace instancePlace(const std::filesystem::path& supportRoot, const std::filesystem::path& preferencesFolder);

// What the program that holds the place answered a later start.
enum class HandOver {
    shown,     // its window is shown and raised
    quitting,  // it is on its way out
    noAnswer,  // it did not answer in time, or refused the asker
};

// The first program's hold: the lock, held until the object goes, and the endpoint listening.
// Both are non-blocking and closed on exec, so no program started from here (Wine, a game)
// keeps them after this process has ended.
class FirstInstance {
public:
    FirstInstance(FileLock lock, FileDescriptor endpoint, std::filesystem::path endpointPath, uid_t owner);
    ~FirstInstance();
    FirstInstance(FirstInstance&&) noexcept = default;
    FirstInstance& operator=(FirstInstance&&) = delete;
    FirstInstance(const FirstInstance&) = delete;
    FirstInstance& operator=(const FirstInstance&) = delete;

    // The listening socket, for an event loop to watch; -1 once closed.
    int endpointDescriptor() const { return endpoint_.get(); }
    // A peer waiting on the endpoint, accepted without waiting; none when nobody waits. A peer
    // whose user is not the owner is closed unheard and the next one is looked at.
    std::optional<FileDescriptor> acceptPeer();
    // How many peers were closed unheard for being another user's.
    int refusedPeers() const { return refused_; }
    // Stops listening (the endpoint is removed) while the lock stays held: a start from now on
    // waits for this program's end and then takes the place.
    void closeEndpoint();

private:
    FileLock lock_;
    FileDescriptor endpoint_;
    std::filesystem::path endpointPath_;
    uid_t owner_;
    int refused_ = 0;
};

// What a start found: the place is its own, or the answer of the program that holds it.
struct InstanceStart {
    std::optional<FirstInstance> first;
    HandOver handOver = HandOver::noAnswer;  // when not first
};

// Takes the place, or asks the program that holds it to show its window. Blocking while another
// program holds the place: for at most `answerLimit` until its answer, or until it has ended (a
// program on its way out closes its endpoint first), and then this one takes the place. A program
// that answers it is quitting is waited for up to `endLimit` more, so that a start during a quit
// (the relaunch after an update) follows it; quitting is answered only when it outlasts that. A
// stale endpoint left by a program that was killed is replaced. Peers are the user `owner`'s (the
// process's own user; tests name another). Throws InstanceError when the endpoint cannot be
// opened.
InstanceStart startInstance(const InstancePlace& place, std::chrono::milliseconds answerLimit,
                            std::chrono::milliseconds endLimit, uid_t owner = ::getuid());

// --- What is said on the endpoint (pure) ---

// A later start's one request, and the longest a request may grow before it is refused.
inline constexpr std::string_view showWindowRequest = "show-window\n";
inline constexpr size_t longestInstanceRequest = 64;

enum class InstanceRequest { incomplete, showWindow, refused };
// What the bytes received so far ask: more to come, the request, or anything else (refused).
InstanceRequest readInstanceRequest(std::string_view received);
// The answer line to `answer` ("shown\n", "quitting\n"); empty for noAnswer, which is never said.
std::string_view instanceAnswerText(HandOver answer);
// The answer a whole line says; none for anything else.
std::optional<HandOver> readInstanceAnswer(std::string_view line);

}  // namespace kw::platform
