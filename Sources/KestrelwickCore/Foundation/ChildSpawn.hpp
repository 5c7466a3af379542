#pragma once

#include <spawn.h>

namespace kw {

// The posix_spawn settings every child of ours starts with. The caller adds its own file
// actions (standard descriptors, working folder) and then calls seal(), which closes every other
// descriptor in the child and gives it every signal at its default with none blocked: a child
// may outlive us, and must not hold our lock files or sockets nor inherit what we ignore or block
// (the application blocks SIGTERM and SIGINT in every thread).
class ChildSpawnSetup {
public:
    ChildSpawnSetup();
    ~ChildSpawnSetup();
    ChildSpawnSetup(const ChildSpawnSetup&) = delete;
    ChildSpawnSetup& operator=(const ChildSpawnSetup&) = delete;

    // The child's own descriptor set-up, in the order given. A failing step is remembered and
    // every later step is skipped.
    void addDup2(int from, int to);
    void addOpen(int to, const char* path, int flags);
    void addChdir(const char* folder);
    // The child leads a process group of its own, so that whatever it starts can be ended with it.
    void startOwnProcessGroup() { ownProcessGroup_ = true; }
    // The child leads a session of its own (and so a process group too): it has no controlling
    // terminal. Where the system cannot start one, it leads a process group of its own.
    void startOwnSession() { ownSession_ = true; }

    // Closes every descriptor above standard error in the child and sets the signal attributes.
    // Call it after the caller's own steps. Returns error().
    int seal();

    // 0, or the errno of the first step that failed (then nothing may be spawned with it).
    int error() const { return error_; }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actionsReady_ = false;
    bool attributesReady_ = false;
    int error_ = 0;
    bool ownProcessGroup_ = false;
    bool ownSession_ = false;
};

} // namespace kw
