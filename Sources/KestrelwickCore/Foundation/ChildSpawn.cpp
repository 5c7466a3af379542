/*
 * Collects the file actions and attributes for a later posix_spawn call. The constructor prepares
 * both objects, the add methods append steps that the child performs in order, and seal completes
 * the set; error_ links them all, since each step runs only while it is 0.
 */
#include "Foundation/ChildSpawn.hpp"

#include <signal.h>
#include <unistd.h>

namespace kw {

ChildSpawnSetup::ChildSpawnSetup() {
    error_ = posix_spawn_file_actions_init(&actions_);
    // Kept apart from error_, which a later step may set while both objects still need destroying.
    actionsReady_ = error_ == 0;
    if (error_ == 0) {
        error_ = posix_spawnattr_init(&attributes_);
        attributesReady_ = error_ == 0;
    }
}

ChildSpawnSetup::~ChildSpawnSetup() {
    if (actionsReady_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesReady_) posix_spawnattr_destroy(&attributes_);
}

void ChildSpawnSetup::addDup2(int from, int to) {
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, from, to);
}

void ChildSpawnSetup::addOpen(int to, const char* path, int flags) {
    if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, to, path, flags, 0);
}

void ChildSpawnSetup::addChdir(const char* folder) {
    if (error_ == 0) error_ = posix_spawn_file_actions_addchdir_np(&actions_, folder);
}

int ChildSpawnSetup::seal() {
    // Being appended last, this closes the source descriptors only after the caller's dup2 steps
    // have used them.
    if (error_ == 0) error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The system lets no process change how these two signals are handled.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (error_ == 0) error_ = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    // A session's leader cannot join another group: the session's own is the child's.
    if (ownSession_) flags |= POSIX_SPAWN_SETSID;
    const bool ownGroup = ownProcessGroup_ && !ownSession_;
#else
    const bool ownGroup = ownProcessGroup_ || ownSession_;
#endif
    // Group 0 means the child's own process id becomes its group id.
    if (error_ == 0 && ownGroup) error_ = posix_spawnattr_setpgroup(&attributes_, 0);
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, flags);
    return error_;
}

} // namespace kw
