#pragma once

// The six pages of the first-run flow. Each reads the application state it shows and re-renders
// when that state announces a change; each is made afresh when the flow shows it (so the system
// page takes the host facts again and the Apple graphics page detects the toolkit again). None
// holds state of its own beyond the Apple terms box, whose value the flow keeps. GUI thread.

#include "DesignSystem/FileChooser.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <tuple>
#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace kw::app {

class AppState;
class ErrorCard;
class MiniLogView;
class PrimaryButton;
class SecondaryButton;
class StatusRow;
class TokenLabel;

// The title and subtitle above a page.
QWidget* makeOnboardingHeader(const QString& title, const QString& subtitle, QWidget* parent);

class OnboardingWelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWelcomePage(QWidget* parent = nullptr);
};

class OnboardingSystemPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSystemPage(AppState& state, QWidget* parent = nullptr);

    // Whether the flow may go on from here: the processor is one the games run on.
    static bool processorIsSupported(const AppState& state);

    std::vector<StatusRow*> rows() const;
    ErrorCard* processorCard() const { return processorCard_; }
    QWidget* rosettaCard() const { return rosettaCard_; }
    PrimaryButton* rosettaButton() const { return rosettaButton_; }

private:
    void refresh();
    AppState& state_;
    QWidget* rowBox_;
    ErrorCard* processorCard_;
    QWidget* rosettaCard_;
    PrimaryButton* rosettaButton_;
};

class OnboardingInstallPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingInstallPage(AppState& state, QWidget* parent = nullptr);

    // -1 before any report, the report's step index, or 6 once finished without one.
    int currentIndex() const;
    // The sentence under the bar.
    QString friendlyCopy() const;

    ErrorCard* errorCard() const { return errorCard_; }
    QWidget* storyPlayer() const { return story_; }
    QWidget* stepList() const { return steps_; }
    QWidget* progressGroup() const { return progress_; }
    QProgressBar* progressBar() const { return bar_; }
    TokenLabel* copyLabel() const { return copy_; }
    MiniLogView* log() const { return log_; }
    PrimaryButton* installButton() const { return install_; }
    QWidget* successLine() const { return success_; }

    // What each row shows: "done", "running" or "waiting", and whether its title is at full strength.
    struct RowLook {
        QString icon;
        bool fullStrength = false;
        QString title;
    };
    std::vector<RowLook> rowLooks() const;

private:
    void refresh();
    void rebuildRows(int current);
    void refreshProgress();
    void placeInstallButton(bool afterFailure);
    AppState& state_;
    ErrorCard* errorCard_ = nullptr;
    QVBoxLayout* stack_;
    QWidget* errorSlot_;
    std::tuple<int, bool, bool> rowsKey_{-2, false, false};
    QWidget* story_;
    QWidget* steps_;
    QWidget* progress_;
    QProgressBar* bar_;
    TokenLabel* copy_;
    MiniLogView* log_;
    PrimaryButton* install_;
    QWidget* success_;
    std::vector<RowLook> looks_;
};

class OnboardingAppleGraphicsPage : public QWidget {
    Q_OBJECT
public:
    // `acknowledged` reads and `setAcknowledged` writes the flow's Apple terms flag.
    OnboardingAppleGraphicsPage(AppState& state, FileChooser chooser,
                                std::function<bool()> acknowledged, std::function<void(bool)> setAcknowledged,
                                QWidget* parent = nullptr);

    enum class Status { ready, importedNeedsAttention, foundNeedsAttention, add };
    Status status() const;
    static QString title(Status status);
    static QString detail(Status status);
    static const char* appleDownloadAddress;

    TokenLabel* statusTitle() const { return statusTitle_; }
    QWidget* badge() const { return badge_; }
    QWidget* stepsCard() const { return stepsCard_; }
    SecondaryButton* downloadButton() const { return download_; }
    QCheckBox* licenceBox() const { return licence_; }
    PrimaryButton* importButton() const { return import_; }
    TokenLabel* importError() const { return importError_; }

    // The import button's action: asks for the disk image and returns; the import starts when the
    // panel answers with a file.
    void pickAndImport();

private:
    void refresh();
    AppState& state_;
    FileChooser chooser_;
    std::function<bool()> acknowledged_;
    std::function<void(bool)> setAcknowledged_;
    QWidget* tile_;
    TokenLabel* statusTitle_;
    TokenLabel* statusDetail_;
    QWidget* badge_;
    QWidget* stepsCard_;
    SecondaryButton* download_;
    QCheckBox* licence_;
    PrimaryButton* import_;
    TokenLabel* importError_;
    Status shown_ = Status::add;
};

class OnboardingSignInPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSignInPage(AppState& state, QWidget* parent = nullptr);

    ErrorCard* errorCard() const { return errorCard_; }
    PrimaryButton* startButton() const { return start_; }
    QWidget* busyBlock() const { return busy_; }
    TokenLabel* busyTitle() const { return busyTitle_; }
    TokenLabel* busyLine() const { return busyLine_; }
    QWidget* signedInLine() const { return signedIn_; }
    MiniLogView* log() const { return log_; }

private:
    void refresh();
    AppState& state_;
    ErrorCard* errorCard_ = nullptr;
    QWidget* errorSlot_;
    PrimaryButton* start_;
    QWidget* busy_;
    TokenLabel* busyTitle_;
    TokenLabel* busyLine_;
    QWidget* signedIn_;
    MiniLogView* log_;
};

class OnboardingDonePage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingDonePage(QWidget* parent = nullptr);
};

}  // namespace kw::app
