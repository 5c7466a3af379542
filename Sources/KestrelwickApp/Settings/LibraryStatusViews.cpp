/*
 * Builds the problem banner and the empty placeholder of a library view, and decides whether a
 * Retry button makes sense for a list of problems. The banner takes its texts and retry callback
 * once, at construction; afterwards only the button's enabled state changes, through
 * setRefreshing(). libraryRetryCanHelp() stands apart from the banner, which offers Retry whenever
 * it is given a callback.
 */
#include "Settings/LibraryStatusViews.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Publishers/BattleNetLibrary.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace kw::app {

LibraryReadStatus::LibraryReadStatus(const QString& title, const QString& detail, bool refreshing,
                                     std::function<void()> retry, QWidget* parent)
    : QWidget(parent), detail_(detail) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(settingsui::symbol(QStringLiteral("exclamationmark.circle"), DS::warn, 12, 12, this), 0, Qt::AlignTop);
    // The reason is read where the banner stands: a tooltip alone hides it from anyone who does
    // not think to point at the line, and the line alone does not say what to do.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(settingsui::label(title, DS::inkSecondary, DesignFonts::system(12), this));
    // An empty detail adds no second line, and detailLabel() then stays null.
    if (!detail.isEmpty()) {
        detailLabel_ = settingsui::label(detail, DS::inkSecondary, DesignFonts::system(12), this, true);
        texts->addWidget(detailLabel_);
    }
    row->addLayout(texts, 1);
    // Tests the callback before it is moved into the click handler below. Without one,
    // retryButton() stays null.
    if (retry) {
        row->addSpacing(12);
        auto* button = new QPushButton(QStringLiteral("Retry"), this);
        button->setFlat(true);
        button->setAccessibleName(QStringLiteral("Retry"));
        button->setFont(DesignFonts::system(12));
        connect(button, &QPushButton::clicked, this, [retry = std::move(retry)] { retry(); });
        retry_ = button;
        row->addWidget(button, 0, Qt::AlignTop);
    }
    setPlainToolTip(*this, detail);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    // Runs last because it acts on retry_, which is set only above.
    setRefreshing(refreshing);
}

void LibraryReadStatus::setRefreshing(bool refreshing) {
    // A banner without Retry has nothing to disable, so the call is harmless there.
    if (retry_) retry_->setEnabled(!refreshing);
}

// One issue other than the two fixed texts is enough for true: an outside-environment issue beside
// a read failure gives true, that issue alone gives false. An empty list also gives false. The
// comparison is on the exact text, so an issue with anything added to it counts as one a retry may
// solve.
bool libraryRetryCanHelp(const std::vector<std::string>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const std::string& issue) {
        return issue != LauncherLibraryDiscovery::outsideEnvironmentIssue &&
               issue != BattleNetLibrary::outsideLocationIssue;
    });
}

LibraryEmptyState::LibraryEmptyState(const QString& title, bool searching, QWidget* parent)
    : QWidget(parent), title_(title), searching_(searching) {
    // The minimum lets the view grow; the equal stretches above and below then keep symbol and
    // title in the middle.
    setMinimumHeight(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    // The symbol is decoration: the title says it all to assistive technology.
    symbol_ = new SymbolView(searching ? QStringLiteral("magnifyingglass") : QStringLiteral("gamecontroller"),
                             DS::inkSecondary, 32, 0, this);
    symbol_->setAccessibleName(QString());
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    titleLabel_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(15, QFont::Medium), this);
    setPlainText(*titleLabel_, title);
    column->addWidget(titleLabel_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    setAccessibleName(title);
}

}  // namespace kw::app
