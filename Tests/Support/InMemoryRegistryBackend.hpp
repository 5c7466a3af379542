#pragma once

#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kw::test {

// A registry kept in memory, for routing tests without Wine. Keys compare without regard to
// ASCII case like Wine's; exports are small text files of the key and its subkeys, imports
// read them (and the REGEDIT4 route files) back. Every operation is counted by name, and a
// test may make one operation fail.
class InMemoryRegistryBackend : public GraphicsExecutableRegistryBackend {
public:
    bool keyExists(const std::string& key) override;
    void exportKey(const std::string& key, const std::filesystem::path& file) override;
    void importRegistry(const std::filesystem::path& file) override;
    void deleteKey(const std::string& key) override;
    void removeString(const std::string& name, const std::string& key) override;
    void setString(const std::string& data, const std::string& name, const std::string& key) override;
    RegistryStringValues stringValues(const std::string& key) override;
    void applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) override;

    // Seeds a key (created when missing) with values.
    void put(const std::string& key, const RegistryStringValues& values);
    std::optional<RegistryStringValues> values(const std::string& key) const;

    // Called before each operation with its name ("applyRoutes", "importRegistry" …); may throw.
    std::function<void(const std::string&)> beforeOperation;
    std::size_t count(const std::string& operation) const;

private:
    void enter(const std::string& operation);
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, RegistryStringValues>> keys_; // lower-cased key -> (spelling, values)
    std::map<std::string, std::size_t> counts_;
};

} // namespace kw::test
