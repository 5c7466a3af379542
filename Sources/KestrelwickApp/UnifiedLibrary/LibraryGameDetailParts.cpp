/*
 * Draws the small widgets the library panes share and reaches the desktop's file manager.
 * LibraryArtSources settles which picture stores and context a new LandscapeGameArt gets. The link
 * button measures and paints itself from the same two constants, so its size hint and its painting
 * must change together. LibraryGameFiles::desktop builds two callables: open tests on the worker
 * whether the path is a folder and passes anything else to reveal, which runs gdbus and falls back
 * to the host's folder opener.
 */
#include "UnifiedLibrary/LibraryGameDetailParts.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "Services/HostServices.hpp"
#include "State/AppState.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QUrl>

#include <cstdlib>
#include <sstream>

namespace kw::app {

namespace {

constexpr int linkSymbolSide = 14;
constexpr int linkSpacing = 5;

// gdbus from the search path, or none.
std::optional<std::filesystem::path> gdbusProgram() {
    // An unset PATH falls back to /usr/bin and /bin; one that is set but empty yields no folder
    // and so no program.
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry would leave the bare relative path "gdbus", looked up in the current
        // directory.
        if (folder.empty()) continue;
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / "gdbus";
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

LibraryArtSources LibraryArtSources::of(const AppState& state) {
    return LibraryArtSources{nullptr, nullptr, LandscapeGameArt::contextOf(state)};
}

LandscapeGameArt* LibraryArtSources::make(const LibraryOffer& offer, QWidget* parent) const {
    // A copy, so the move below leaves this struct able to make the next picture. An empty context
    // becomes a callable that returns a default one.
    auto context = this->context ? this->context : [] { return LandscapeArtContext{}; };
    return new LandscapeGameArt(offer, landscapes ? *landscapes : LibraryLandscapeArtwork::shared(),
                                covers ? *covers : GameArtworkStore::shared(), std::move(context), parent);
}

LibraryLinkButton::LibraryLinkButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(DesignFonts::system(13));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LibraryLinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 4 extra points are the 2 that paintEvent insets at each edge. A title 100 wide in a font
    // 16 high gives 14 + 5 + 100 + 4 = 123 by 18 + 4 = 22.
    return {linkSymbolSide + linkSpacing + metrics.horizontalAdvance(text()) + 4, std::max(metrics.height(), 18) + 4};
}

void LibraryLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = DS::halvineText.resolved(this);
    if (!isEnabled()) tint.setAlphaF(0.4);
    else if (isDown()) tint.setAlphaF(0.7);
    const QRectF inner = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QRectF symbol(inner.left(), inner.center().y() - linkSymbolSide / 2.0, linkSymbolSide, linkSymbolSide);
    SystemSymbol::paint(painter, symbol_, symbol, tint);
    painter.setPen(tint);
    painter.setFont(font());
    painter.drawText(inner.adjusted(linkSymbolSide + linkSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 4);
}

void LibraryLinkButton::keyPressEvent(QKeyEvent* event) {
    // Keys that pressOnReturn does not take, Space among them, go to QAbstractButton, which
    // presses on Space itself.
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

void LibraryLinkButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}

LibraryHairline::LibraryHairline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LibraryHairline::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), DS::hairline.resolved(this));
}

std::vector<std::string> LibraryGameFiles::showItemsArguments(const std::filesystem::path& file) {
    // The address goes inside a GVariant string literal: its quotes and backslashes are escaped.
    const std::string address = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded().toStdString();
    std::string quoted;
    for (const char c : address) {
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
            "['" + quoted + "']", ""};
}

LibraryGameFiles LibraryGameFiles::desktop(std::shared_ptr<HostServices> host, Executors executors, QObject* receiver) {
    // Both callables hold the host by shared pointer and so keep it alive; the host may be null,
    // in which case no folder is opened.
    auto reveal = [host, executors, receiver](const std::filesystem::path& file) {
        async(
            executors, receiver,
            [file] {
                const auto gdbus = gdbusProgram();
                if (!gdbus) return false;
                // A run that throws counts as "not shown", like a missing gdbus or a failed call,
                // so each of these ends in the parent-folder fallback.
                try {
                    return ShellRunner::run(*gdbus, showItemsArguments(file), {.timeoutSeconds = 10}).succeeded();
                } catch (const std::exception&) {
                    return false;
                }
            },
            [host, file](Outcome<bool> shown) {
                // No file manager answered: the folder that holds it is the next best thing.
                if ((!shown || !shown.value()) && host) host->openFolder(file.parent_path());
            });
    };
    auto open = [host, executors, receiver, reveal](const std::filesystem::path& location) {
        async(
            executors, receiver,
            [location] {
                // With an error code, a location that is missing or cannot be read gives false
                // instead of throwing, and goes on to reveal.
                std::error_code error;
                return std::filesystem::is_directory(location, error);
            },
            [host, location, reveal](Outcome<bool> isFolder) {
                if (isFolder && isFolder.value()) {
                    if (host) host->openFolder(location);
                } else {
                    reveal(location);
                }
            });
    };
    return LibraryGameFiles{std::move(open), std::move(reveal)};
}

}  // namespace kw::app
