/*
 * Makes uniquely named folders for tests and removes them again. The parent folder is a
 * process-wide setting read at each construction: the override when one is set, otherwise tmp
 * under the test state folder. ShortTempDir uses that setting to steer its own base class.
 */
#include "Support/TempDir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kw::test {

namespace {
std::optional<fs::path>& tempDirBaseOverride() {
    static std::optional<fs::path> base;
    return base;
}
} // namespace

void setTempDirBase(std::optional<fs::path> base) { tempDirBaseOverride() = std::move(base); }

TempDir::TempDir(const std::string& prefix) {
    fs::path base = tempDirBaseOverride() ? *tempDirBaseOverride() : fs::path(KW_TEST_STATE_DIR) / "tmp";
    fs::create_directories(base);
    std::string templ = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + templ);
    path_ = fs::canonical(buf.data());
}

ShortTempDir::ShortTempDir(const std::string& prefix)
    : TempDir([&prefix] {
          // The lambda is evaluated as the base constructor's argument, so the override is in
          // place before TempDir chooses its parent. The constructor body then clears it for later
          // TempDirs.
          setTempDirBase(fs::path("/tmp"));
          return prefix;
      }()) {
    setTempDirBase(std::nullopt);
}

TempDir::~TempDir() {
    // Errors go to this code because a destructor must not throw; removal is best effort.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its permissions before increment() descends into it. Links are left out,
        // since the change would reach their targets outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& rel, const std::string& bytes) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("could not write " + p.string());
    return p;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace kw::test
