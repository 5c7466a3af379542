#pragma once

#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {

// String values of one registry key by value name.
using RegistryStringValues = std::map<std::string, std::string>;

// One key as read at one moment: whether it exists, and its REG_SZ values when it does.
struct RegistryKeyState {
    bool exists = false;
    RegistryStringValues values;

    bool operator==(const RegistryKeyState&) const = default;
};

// How the router reads and writes string values of a bottle's Wine registry. Keys are full
// paths with single backslashes ("HKEY_CURRENT_USER\Software\Wine\DllOverrides"). Every
// operation blocks and may throw; none keeps state between calls.
class GraphicsExecutableRegistryBackend {
public:
    virtual ~GraphicsExecutableRegistryBackend() = default;

    virtual bool keyExists(const std::string& key) = 0;
    // Writes the key (and its subkeys) to `file`; fails unless the file exists afterwards.
    virtual void exportKey(const std::string& key, const std::filesystem::path& file) = 0;
    virtual void importRegistry(const std::filesystem::path& file) = 0;
    // Removes the key when it exists; a missing key is no failure.
    virtual void deleteKey(const std::string& key) = 0;
    // Removes one value when the key exists; a missing key is no failure, a missing value is.
    virtual void removeString(const std::string& name, const std::string& key) = 0;
    virtual void setString(const std::string& data, const std::string& name, const std::string& key) = 0;
    // The key's REG_SZ values; a missing key is a failure.
    virtual RegistryStringValues stringValues(const std::string& key) = 0;

    // Writes every route's nine watched values (seven managed modules, two auxiliary ones set or
    // removed). This default uses the operations above, one value at a time; routes already
    // written stay written when a later one fails.
    virtual void applyRoutes(const std::vector<GraphicsExecutableRoute>& routes);

    // ---- Batch forms. The defaults use the single-key operations; a backend whose every
    // ---- operation is costly may answer a whole batch at once.

    // For each key in order: whether it exists and its values; when it exists, its export is
    // written to the paired file. Nothing is written for a missing key.
    virtual std::vector<RegistryKeyState>
    exportKeys(const std::vector<std::pair<std::string, std::filesystem::path>>& keysAndFiles);
    // For each key in order: whether it exists and its values.
    virtual std::vector<RegistryKeyState> readKeys(const std::vector<std::string>& keys);
    // Sets each REG_SZ value, in order; writes already made stay made when a later one fails.
    struct StringWrite {
        std::string key;
        std::string name;
        std::string data;
    };
    virtual void setStrings(const std::vector<StringWrite>& writes);
    // For each key in the order given: delete it, then import its saved export when one is given.
    virtual void restoreKeys(const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>& keys);

    // Keeps one Wine session of the bottle running until releaseSession() or settle(), so that
    // the operations in between share it instead of each starting Wine anew. The default has
    // no session to keep.
    virtual void holdSession() {}
    virtual void releaseSession() {}
    // True while the held session is all that runs in the bottle: its server, Wine's own service
    // programs and what holds it. Fails closed; false without a held session.
    virtual bool onlyHeldSessionRuns() { return false; }

    // Releases a held session, then waits until the Wine processes this backend started have
    // gone, so that an idle check made next sees only other programs. The default has nothing to
    // wait for.
    virtual void settle() {}
};

} // namespace kw
