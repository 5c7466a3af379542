#pragma once

#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "GraphicsRouting/RegistryExportText.hpp"
#include "Wine/WineProcess.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kw {

class HeldWineSession;

// The registry backend of a real bottle: every operation runs Wine's own `reg` or `regedit`
// inside the bottle through WineProcess::run, 30 seconds at most each. Routes are written with
// one regedit import, and batches under HKEY_CURRENT_USER\Software\Wine are read with one
// regedit export, so a whole routing transaction starts only a handful of Wine processes, all in
// one Wine session while it is held. When WineProcess::run starts a program again after a
// wineserver on its way out turned it away, the held session is held anew first.
class WineGraphicsExecutableRegistryBackend : public GraphicsExecutableRegistryBackend {
public:
    explicit WineGraphicsExecutableRegistryBackend(WineProcess wine);
    ~WineGraphicsExecutableRegistryBackend() override;

    bool keyExists(const std::string& key) override;
    void exportKey(const std::string& key, const std::filesystem::path& file) override;
    void importRegistry(const std::filesystem::path& file) override;
    void deleteKey(const std::string& key) override;
    void removeString(const std::string& name, const std::string& key) override;
    void setString(const std::string& data, const std::string& name, const std::string& key) override;
    // One regedit import for every value: one Wine program where `reg add` needs one per value.
    void setStrings(const std::vector<StringWrite>& writes) override;
    // The import's text: REGEDIT4 sections in the order the keys first appear, values escaped.
    static std::string stringImportText(const std::vector<StringWrite>& writes);
    RegistryStringValues stringValues(const std::string& key) override;
    void applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) override;

    std::vector<RegistryKeyState>
    exportKeys(const std::vector<std::pair<std::string, std::filesystem::path>>& keysAndFiles) override;
    std::vector<RegistryKeyState> readKeys(const std::vector<std::string>& keys) override;
    void restoreKeys(const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>& keys) override;
    // A `cmd` of the bottle holds the session (see HeldWineSession); failing to start it only
    // costs time, as every program then boots Wine itself.
    void holdSession() override;
    void releaseSession() override;
    bool onlyHeldSessionRuns() override;
    // Releases the held session and waits (15 s at most) for the bottle's wineserver to end
    // after this backend's processes.
    void settle() override;

    // How many Wine processes this backend has started, the session's holder included.
    std::size_t wineProcessesStarted() const { return started_.load(); }

    // The REG_SZ values of `reg query` output.
    static RegistryStringValues parseStringValues(const std::string& output);
    // The bulk import of a set of routes: REGEDIT4 with CRLF line ends. Throws verificationFailed
    // for a route that lacks a managed module.
    static std::string bulkImportText(const std::vector<GraphicsExecutableRoute>& routes);

    // The root every batch is read from in one export.
    static inline const std::string batchRoot = "HKEY_CURRENT_USER\\Software\\Wine";

private:
    ShellResult run(const std::vector<std::string>& arguments);
    ShellResult runChecked(const std::vector<std::string>& arguments, const std::string& operation);
    // One export of batchRoot, split into sections; none when a key lies outside it.
    std::optional<std::vector<RegistryExportText::Section>> exportBatchRoot(const std::vector<std::string>& keys);
    void importText(const std::string& bytes, const std::string& operation);

    const WineProcess wine_;
    std::atomic<std::size_t> started_{0};
    std::unique_ptr<HeldWineSession> held_;
};

} // namespace kw
