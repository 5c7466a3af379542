#pragma once

#include "Foundation/FileDescriptor.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The application's install folder with two complete program slots, and the steps that move it
// from one to the other without a moment where the program to start is incomplete:
//
//   <folder>/slots/a, <folder>/slots/b   complete program trees (bin/kestrelwick …)
//   <folder>/current                     symbolic link "slots/a" or "slots/b": the active slot
//   <folder>/starter                     what the desktop entry runs (outside the slots)
//   <folder>/update-journal.json         the update under way, if any
//   <folder>/.update.lock                held by every step below
//   <folder>/.slot-a.lock, .slot-b.lock  held shared by every running program of the slot
//
// An update unpacks into the inactive slot only (the active one is never written), checks it,
// journals "switching", and later renames a new link over `current`. The starter settles whatever
// an interrupted update left (settle) before it starts the active slot's program, and switches
// back when a new program did not confirm its first start (confirmStart). Every step is blocking.
//
// Several copies of the program may run at once (a second start, a slot's program started by
// hand). Each holds its slot's run lock for as long as it runs, and the kernel lets go of it
// however the process ends: a slot whose lock is busy has a program running from it, and so has
// one that a process runs an executable of (a program of a build from before the locks holds
// none). Such a slot is never written, a switch prepared by a program that still runs waits for
// it (the program may be holding its install until no game would be disturbed), and a new program
// still in its first start is not taken for one that failed.
namespace kw::AppSlotInstall {

// The slot names.
inline constexpr char slotA[] = "a";
inline constexpr char slotB[] = "b";

std::filesystem::path slotPath(const std::filesystem::path& folder, const std::string& slot);
std::filesystem::path currentLink(const std::filesystem::path& folder);
std::filesystem::path journalPath(const std::filesystem::path& folder);
// The active slot's program.
std::filesystem::path programPath(const std::filesystem::path& folder);
// A slot's program.
std::filesystem::path programPath(const std::filesystem::path& folder, const std::string& slot);
// The run lock of a slot.
std::filesystem::path slotLockPath(const std::filesystem::path& folder, const std::string& slot);

// The environment variable through which the starter tells the program it becomes which open
// descriptor holds its slot's run lock.
inline constexpr char slotHoldVariable[] = "KESTRELWICK_SLOT_HOLD_FD";

// A shared hold on a slot's run lock, let go of when the value ends (or the process does).
class SlotHold {
public:
    // Takes the hold without waiting; none while an update writes the slot. Throws FileError.
    static std::optional<SlotHold> take(const std::filesystem::path& folder, const std::string& slot);
    // The hold a starter passed to this process through exec (slotHoldVariable), when it is one
    // on `slot`'s run lock. It is made private to this process, so that the programs this one
    // starts do not inherit it, and the variable is cleared. Call it before other threads exist.
    static std::optional<SlotHold> adoptPassed(const std::filesystem::path& folder, const std::string& slot);

    SlotHold(SlotHold&&) noexcept = default;
    SlotHold& operator=(SlotHold&&) noexcept = default;

    // Keeps the hold open in the program this process becomes through exec and names it in
    // slotHoldVariable. Throws FileError.
    void passAcrossExec();
    int descriptor() const { return file_.get(); }

private:
    SlotHold(std::filesystem::path path, FileDescriptor file) : path_(std::move(path)), file_(std::move(file)) {}
    std::filesystem::path path_;
    FileDescriptor file_;
};

// The slot `current` names; none unless it is a symbolic link reading exactly "slots/a" or
// "slots/b" to an existing folder.
std::optional<std::string> activeSlot(const std::filesystem::path& folder);

// Throws AppUpdateError::notInstalledInSlots when the folder has no valid `current`, and
// installFolderNotWritable when the folder or its slots are not the user's own and writable by them
// (a system package, a read-only copy).
void checkInstallFolder(const std::filesystem::path& folder);

// The journal's record of the update under way.
struct Journal {
    enum class State {
        preparing, // the inactive slot is being written; `current` is untouched
        switching, // the new slot is complete and checked; `current` may name either
        switched,  // `current` names the new slot; its program has not started yet
        trial,     // the starter started the new program; it has not confirmed
    };
    State state = State::preparing;
    std::string from; // the slot `current` named when the update began
    std::string to;   // the slot the update writes
    int64_t build = 0;

    static Journal decode(const std::string& bytes); // throws DecodingError
    std::string encode() const;
    bool operator==(const Journal&) const = default;
};
// The journal, none when there is none. A journal that cannot be read throws.
std::optional<Journal> readJournal(const std::filesystem::path& folder);

// A slot that holds a complete, checked program and waits for the switch.
struct Prepared {
    std::string from;
    std::string to;
    int64_t build = 0;
    bool operator==(const Prepared&) const = default;
};

// Unpacks `archive` (already verified: its size and signature) into the inactive slot: its members
// are checked first (nothing may leave the slot), the tree is checked again once unpacked and made
// durable, and the slot's program must report `build` in its self-check ("--self-check", last line
// of output) within `healthCheckTimeoutSeconds`. Leaves the journal at "switching". Throws
// AppUpdateError (updateInProgress while another step holds the lock); `current` is never touched.
// `runningSlot` is the slot whose program asks (none for a caller outside the slots): the update
// goes ahead only while `current` names it, so a program never writes the slot it runs from. The
// inactive slot is written under its run lock held exclusively, and refused while a program of it
// runs.
Prepared prepare(const std::filesystem::path& folder, const std::filesystem::path& archive, int64_t build,
                 double healthCheckTimeoutSeconds, const std::optional<std::string>& runningSlot = std::nullopt);

// The install: a new link renamed over `current`, the folder made durable, the journal at
// "switched". The caller then relaunches through the starter. Throws AppUpdateError.
void switchTo(const std::filesystem::path& folder, const Prepared& prepared);

// What the starter found and did.
enum class Settlement {
    nothing,           // no journal
    droppedPreparation, // an update died before its slot was complete; `current` kept
    startingNew,       // the new slot is active and on trial: its program must confirm
    rolledBack,        // the new program never confirmed its start: back to the old slot
    switchWaiting,     // a program of the old slot, which prepared the switch, still runs: the
                       // old slot starts again and the switch waits for that program to end
    trialUnderway,     // the new program is still in its first start: it starts once more
};
// Settles the journal before the program starts. Waits for the lock. Throws
// AppUpdateError::notInstalledInSlots when nothing can be started.
Settlement settle(const std::filesystem::path& folder);

// What the starter does on every start: settles, and before the lock is let go takes the hold of
// the slot it leaves active, for the program it then becomes (SlotHold::passAcrossExec), so that
// no other start or update finds that slot idle in between. The hold is none only when the slot
// is being written, which the lock rules out.
// The program to start is the held slot's own, not the one behind `current`, which may change
// once the lock is let go.
struct Start {
    Settlement settlement = Settlement::nothing;
    std::string slot;
    std::optional<SlotHold> hold;
};
Start settleForStart(const std::filesystem::path& folder);

// Called by the program once it has started: a trial ends and the old slot stays for rollback.
void confirmStart(const std::filesystem::path& folder);

} // namespace kw::AppSlotInstall
