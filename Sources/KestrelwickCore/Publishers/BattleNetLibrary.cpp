#include "Publishers/BattleNetLibrary.hpp"

#include "Foundation/WindowsPathText.hpp"

namespace kw {

std::optional<std::string> BattleNetLibrary::relativeInstallPath(std::string_view windowsPath) {
    return windowspath::driveCRelative(windowsPath);
}

} // namespace kw
