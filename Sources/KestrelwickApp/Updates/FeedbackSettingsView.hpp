#pragma once

// The feedback section of the settings: a link to the community chat and a form that sends a
// report to support through the core's FeedbackClient (a category, an optional game, a reply
// address, the message and, on request, a short technical summary), with progress while it is
// sent and the outcome afterwards. The general settings screen hosts it. GUI thread; the report
// and the facts of the summary travel on the worker.

#include "DesignSystem/BoundedTextEditor.hpp"
#include "Updates/FeedbackClient.hpp"
#include "Updates/FeedbackHostFacts.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace kw::app {

class AppState;
class AppUpdateController;
class PrimaryButton;
class SecondaryButton;
class SymbolView;
class TextField;
class TokenLabel;

class FeedbackSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { idle, sending, sent, failed };

    // What the summary and the report say of the application and this computer.
    struct Facts {
        std::optional<std::string> version;  // the bundle's marketing version
        std::optional<std::string> build;    // the bundle's build number
        FeedbackHostFacts host;
        std::string engine;                  // the installed engine, as the update controller describes it
        bool operator==(const Facts&) const = default;
    };

    // Where reports go and how the facts are read (blocking; the worker calls it).
    struct Environment {
        FeedbackClient client;
        std::function<Facts()> facts;
    };
    // The support form, this bundle, this computer and the update controller's engine.
    static Environment standard(AppUpdateController& updates);
    // The same with the engine's description as its host already read it.
    static Environment standard(std::string engine);

    FeedbackSettingsView(AppState& state, AppUpdateController& updates, QWidget* parent = nullptr);
    FeedbackSettingsView(AppState& state, Environment environment, QWidget* parent = nullptr);
    ~FeedbackSettingsView() override;

    static constexpr int messageLimit = 5000;
    static constexpr int minimumMessage = 10;
    // What the editor holds at most: room to trim a long paste down to the limit, and no more.
    static constexpr int editorLimit = 2 * messageLimit;
    static constexpr const char* pasteCutText = "Only the first 10,000 characters were kept.";
    static constexpr const char* sendFailedText = "Feedback could not be sent. Please try again later.";

    // The five lines of the technical summary.
    static QString diagnosticSummary(const Facts& facts);
    // The reply address as the client checks it: trimmed, at most 320 characters, with an "@"
    // neither first nor last.
    static bool emailIsValid(const QString& email);
    // User-perceived characters (grapheme clusters), as the client counts them.
    static int characterCount(const QString& text);
    bool canSend() const;

    Phase phase() const { return phase_; }
    // The failure sentence while the phase is failed.
    const QString& failureText() const { return failure_; }
    // The facts once the worker has read them.
    const std::optional<Facts>& facts() const { return facts_; }

    QAbstractButton* categoryButton(FeedbackSubmission::Category category) const;
    FeedbackSubmission::Category category() const;
    TextField* gameField() const { return game_; }
    TextField* emailField() const { return email_; }
    QPlainTextEdit* messageEditor() const { return message_; }
    // Says that a paste was cut at editorLimit; hidden otherwise.
    TokenLabel* pasteCutLabel() const { return pasteCut_; }
    QCheckBox* diagnosticsSwitch() const { return include_; }
    TokenLabel* summaryLabel() const { return summary_; }
    QWidget* summaryBox() const { return summaryBox_; }
    TokenLabel* counterLabel() const { return counter_; }
    TokenLabel* emailHint() const { return hint_; }
    TokenLabel* statusLabel() const { return statusText_; }
    PrimaryButton* sendButton() const { return send_; }
    SecondaryButton* discordButton() const { return discord_; }

    // The send button's action.
    void send();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void readFacts();
    void styleSegments();

    AppState& state_;
    Environment environment_;
    Phase phase_ = Phase::idle;
    QString failure_;
    std::optional<Facts> facts_;

    QButtonGroup* categories_;
    TextField* game_;
    TextField* email_;
    BoundedTextEditor* message_;
    TokenLabel* pasteCut_;
    QCheckBox* include_;
    QWidget* summaryBox_;
    TokenLabel* summary_;
    TokenLabel* counter_;
    TokenLabel* hint_;
    QWidget* status_;
    SymbolView* statusSymbol_ = nullptr;
    TokenLabel* statusText_;
    PrimaryButton* send_;
    SecondaryButton* discord_;
};

}  // namespace kw::app
