#pragma once

// Two small views every library shows with texts of its own: the one-line problem banner with
// its Retry button, and the centred placeholder of an empty library or a search without results.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;

namespace kw::app {

class SymbolView;
class TokenLabel;

// The warning symbol, `title` with `detail`, the whole problem text, under it, and Retry
// (disabled while `refreshing`); without `retry` there is no button, for problems a new read
// would find unchanged. `detail` is also the row's tooltip and accessibility description. One
// accessibility element.
class LibraryReadStatus : public QWidget {
    Q_OBJECT
public:
    LibraryReadStatus(const QString& title, const QString& detail, bool refreshing, std::function<void()> retry,
                      QWidget* parent = nullptr);
    // None when the banner offers no Retry.
    QAbstractButton* retryButton() const { return retry_; }
    const QString& detail() const { return detail_; }
    TokenLabel* detailLabel() const { return detailLabel_; }
    void setRefreshing(bool refreshing);

private:
    QString detail_;
    TokenLabel* detailLabel_ = nullptr;
    QAbstractButton* retry_ = nullptr;
};

// Whether reading a launcher's library again can answer its problem texts: false when each is
// what the launcher itself recorded (a game installed outside the launcher's environment), which
// a new read finds unchanged.
bool libraryRetryCanHelp(const std::vector<std::string>& issues);

// The empty state of a library: a game controller symbol (a magnifying glass while a search found
// nothing) above the title, both in the secondary text colour, centred in at least 280 of height.
class LibraryEmptyState : public QWidget {
    Q_OBJECT
public:
    LibraryEmptyState(const QString& title, bool searching, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    bool searching() const { return searching_; }
    SymbolView* symbol() const { return symbol_; }
    TokenLabel* titleLabel() const { return titleLabel_; }

private:
    QString title_;
    bool searching_;
    SymbolView* symbol_;
    TokenLabel* titleLabel_;
};

}  // namespace kw::app
