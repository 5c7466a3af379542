#pragma once

#include <string>
#include <vector>

namespace kw::app {

// The launcher workspace as start-up and quit need it. Blocking, any thread.
class WorkspaceServices {
public:
    struct Entry {
        std::string id;
        bool isLegacyEpic = false;
    };

    virtual ~WorkspaceServices() = default;
    virtual std::vector<Entry> entries() = 0;
    virtual bool isRunning(const std::string& id) = 0;
    virtual void stop(const std::string& id) = 0;
    // The main Steam environment was removed through the workspace and the main bottle is no
    // longer complete.
    virtual bool wasMainSteamUninstalled() = 0;
};

// The real workspace and its operations.
class CoreWorkspaceServices final : public WorkspaceServices {
public:
    std::vector<Entry> entries() override;
    bool isRunning(const std::string& id) override;
    void stop(const std::string& id) override;
    bool wasMainSteamUninstalled() override;
};

}  // namespace kw::app
