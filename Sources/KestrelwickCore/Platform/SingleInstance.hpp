#pragma once

// One program at a time for one person's data. Two copies of the application on one support
// folder and one preferences file would be two writers of one bottle and one file, so the first
// program to start holds a lock for as long as it runs and listens on a local endpoint; a later
// start finds the lock held, asks the first through the endpoint to show its window and ends.
// The lock lives with the data it guards (in the support folder), so that every start on that
// data meets it whatever its environment says (a desktop start, one from ssh, cron or a sandbox
// see different runtime folders). The endpoint, a socket, lives in the runtime folder of the
// program that listens, and that program writes beside the lock where it is. Both folders are the
// user's alone; the endpoint still checks who is on the other end, since any program of the
// machine may try a local socket.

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
// open to others, a link, a lock file that is not a plain file), or the endpoint could not be
// opened. The text names the folder and
// what the person can do about it.
class InstanceError : public Error {
public:
    using Error::Error;
};

// Where the programs that share one support folder and one preferences folder meet.
struct InstancePlace {
    // Both in a folder of ours inside the support folder, the same for every start on that data.
    std::filesystem::path lockFile;
    std::filesystem::path endpointRecord;  // where the lock's holder listens, written by it
    // The Unix socket this program listens on once it holds the lock (in its runtime folder).
    std::filesystem::path endpoint;
};

// The place of the programs writing `supportRoot` and `preferencesFolder` (each taken as the
// path it resolves to): the lock and the record in a folder of ours inside the support folder,
// this program's endpoint in a folder of ours beneath `runtimeParent`; both folders only the user
// may enter, made when missing. Throws InstanceError.
InstancePlace instancePlaceIn(const std::filesystem::path& runtimeParent, const std::filesystem::path& supportRoot,
                              const std::filesystem::path& preferencesFolder);
// The same with the endpoint beneath the user's runtime folder (XDG_RUNTIME_DIR), else the user's
// cache folder (XDG_CACHE_HOME, else ~/.cache). Throws InstanceError.
InstancePlace instancePlace(const std::filesystem::path& supportRoot, const std::filesystem::path& preferencesFolder);

// The endpoint the record at `record` names, when the record can be trusted: a regular file of
// the user's that nobody else may write, naming an absolute socket path in a folder of the user's
// own that nobody else may enter. None otherwise (not written yet, or not to be used).
std::optional<std::filesystem::path> recordedEndpoint(const std::filesystem::path& record);

// What the program that holds the place answered a later start.
enum class HandOver {
    shown,     // its window is shown and raised
    quitting,  // it is on its way out
    noAnswer,  // it did not answer in time, or refused the asker
};

// The first program's hold: the lock, held until the object goes, and the endpoint listening,
// its path recorded beside the lock. Both are non-blocking and closed on exec, so no program
// started from here (Wine, a game) keeps them after this process has ended.
class FirstInstance {
public:
    FirstInstance(FileLock lock, FileDescriptor endpoint, std::filesystem::path endpointPath,
                  std::filesystem::path recordPath, uid_t owner);
    ~FirstInstance();
    FirstInstance(FirstInstance&&) noexcept = default;
    FirstInstance& operator=(FirstInstance&&) = delete;
    FirstInstance(const FirstInstance&) = delete;
    FirstInstance& operator=(const FirstInstance&) = delete;

    // The listening socket, for an event loop to watch; -1 once closed, or when its path was too
    // long for a socket (the lock alone keeps the place; a later start cannot reach this program).
    int endpointDescriptor() const { return endpoint_.get(); }
    // A peer waiting on the endpoint, accepted without waiting; none when nobody waits. A peer
    // whose user is not the owner is closed unheard and the next one is looked at.
    std::optional<FileDescriptor> acceptPeer();
    // How many peers were closed unheard for being another user's.
    int refusedPeers() const { return refused_; }
    // Stops listening (the endpoint and its record are removed) while the lock stays held: a
    // start from now on waits for this program's end and then takes the place.
    void closeEndpoint();

private:
    FileLock lock_;
    FileDescriptor endpoint_;
    std::filesystem::path endpointPath_;
    std::filesystem::path recordPath_;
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
// program on its way out closes its endpoint first), and then this one takes the place. The holder
// is reached through the endpoint it recorded beside the lock, wherever that is. A program
// that answers it is quitting is waited for up to `endLimit` more, so that a start during a quit
// (the relaunch after an update) follows it; quitting is answered only when it outlasts that. A
// stale endpoint left by a program that was killed is replaced. Peers are the user `owner`'s (the
// process's own user; tests name another). Throws InstanceError when the lock file is not a plain
// file (a link, a folder, a pipe), saying what to do, or when the endpoint cannot be opened.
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
