#pragma once

// The first-run flow: six pages from a welcome, through a check of this computer, the one-time
// setup, the optional Apple toolkit and the Steam sign-in, to a finish that switches the
// application to its main phase. The top bar carries "Back to library" on the way back from a
// Steam reinstallation; the footer the Back button, the page dots and each page's next button.
// The root view makes the flow afresh each time the phase becomes onboarding, so it starts at the
// welcome page with the Apple terms unconfirmed. Pure presentation over AppState. GUI thread.

#include "DesignSystem/FileChooser.hpp"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QScrollArea;

namespace kw::app {

class AppState;
class PageDots;
class StyledButton;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class Page { welcome = 0, system, install, appleGraphics, login, done };
    static constexpr int pageCount = 6;
    // None outside 0 to 5.
    static std::optional<Page> pageFromRawValue(int raw);

    // `chooser`: the open panel of the Apple graphics page (the desktop's file dialog when empty).
    explicit OnboardingView(AppState& state, FileChooser chooser = {}, QWidget* parent = nullptr);

    Page page() const { return page_; }
    bool didAcknowledgeAppleLicense() const { return didAcknowledgeAppleLicense_; }
    // The page shown, inside the scrolling page area.
    QWidget* pageWidget() const { return pageWidget_; }
    QScrollArea* pageArea() const { return area_; }
    QAbstractButton* backToLibraryButton() const;
    StyledButton* backButton() const { return back_; }
    StyledButton* nextButton() const { return next_; }
    PageDots* dots() const { return dots_; }

    // The next button's move: on to the following page (past the install page when the setup is done).
    void advance();

    // A page change fades the old page out and the new one in, eased, over these times (the two
    // automatic moves take the longer); with reduced motion the new page shows still.
    static constexpr int stepFadeMilliseconds = 250;
    static constexpr int automaticFadeMilliseconds = 300;
    // A page change's fade is still running (the new page is in place all the while).
    bool pageFadeRunning() const;

protected:
    // A page area that shrinks keeps the focused control of the page in view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void revealFocus();
    // After a failure the install page's "Retry install" is brought into view (once the page has
    // laid out its card and log): the page is then often taller than its area. It stays in view
    // when the page area changes size while the failure stands.
    void revealRetryLater();
    void revealRetry();
    void showPage(Page page, int fadeMilliseconds = stepFadeMilliseconds);
    // Fades `holder`, the new page, in and the picture of the old one out above it.
    void fadePage(QWidget* holder, QPixmap before, QPoint beforeAt, int milliseconds);
    void refreshChrome();
    void rebuildNext();
    void orderFocus();
    void setupChanged();
    void steamChanged();

    AppState& state_;
    FileChooser chooser_;
    Page page_ = Page::welcome;
    bool didAcknowledgeAppleLicense_ = false;
    // The values the two automatic moves watch, as last seen.
    bool lastSetupFinished_;
    bool lastSteamLoggedIn_;
    bool lastInstalling_;

    StyledButton* backToLibrary_;
    QScrollArea* area_;
    QWidget* pageWidget_ = nullptr;
    StyledButton* back_;
    PageDots* dots_;
    StyledButton* next_ = nullptr;
    QWidget* footer_;
    // What the next button was made as: its label, and which style.
    QString nextLabel_;
    int nextKind_ = -1;
    QPointer<QObject> pageFade_;
    QPointer<QWidget> afterimage_;
};

}  // namespace kw::app
