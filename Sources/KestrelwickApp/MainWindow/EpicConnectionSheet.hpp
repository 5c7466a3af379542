#pragma once

// The sheet that connects an Epic Games account: open Epic's sign-in page, then paste the
// one-time authorization code. It hands the code on untouched and follows the connection
// through setState(); the application state closes it on success.

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLineEdit;

namespace kw::app {

class PrimaryButton;
class SecondaryButton;
class TokenLabel;

class EpicConnectionSheet : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        // The text exactly as typed (the application state accepts the code or the page's JSON).
        std::function<void(const std::string&)> connect;
        // Closes the sheet through the application state.
        std::function<void()> dismiss;
        std::function<void(const QUrl&)> openURL;
        QUrl loginURL;
        // Runs `job` on the GUI thread after `milliseconds` (QTimer by default; tests pass a fake).
        std::function<void(int milliseconds, std::function<void()> job)> schedule;
    };

    explicit EpicConnectionSheet(Actions actions, QWidget* parent = nullptr);

    // The application state's Epic connection: running, and its error.
    void setState(bool connecting, const std::optional<QString>& error);

    QLineEdit* codeField() const { return field_; }
    QAbstractButton* signInButton() const;
    QAbstractButton* cancelButton() const;
    QAbstractButton* connectButton() const;
    // The error line as shown, or none.
    std::optional<QString> shownError() const;
    bool isConnecting() const { return connecting_; }

    static constexpr int focusDelayMilliseconds = 250;
    static constexpr int width = 490;

    // The fixed width, and the height its wrapped texts need at that width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void reject() override;

private:
    void connectNow();
    void cancel();
    void openSignIn();
    void refresh();

    Actions actions_;
    bool connecting_ = false;
    bool openedLogin_ = false;
    std::optional<QString> error_;
    QLineEdit* field_;
    SecondaryButton* signIn_;
    SecondaryButton* cancel_;
    PrimaryButton* connect_;
    QWidget* errorRow_;
    TokenLabel* errorText_;
};

}  // namespace kw::app
