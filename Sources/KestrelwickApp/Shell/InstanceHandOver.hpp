#pragma once

// One program per person's data (Platform/SingleInstance.hpp): a start that finds another
// program holding the place hands over to it (its window shown again and raised) and ends; the
// first program answers such starts from its event loop, with or without a window open.

#include "Platform/SingleInstance.hpp"

#include <QObject>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace kw::app {

namespace InstanceClaim {

// How long a later start waits for the first program's answer.
inline constexpr std::chrono::seconds answerLimit{10};
// How much longer it waits for a program that answered it is quitting to end (the updater starts
// the new program as the old one quits; a quit with nothing running takes seconds).
inline constexpr std::chrono::seconds quitEndLimit{60};
// The first program outlasted that wait on its way out: this start is deferred, as during a
// deployment.
inline constexpr int quittingStatus = 75;
// The first program holds the place but did not answer.
inline constexpr int noAnswerStatus = 1;
// No private place could be had: this program does not start, since nothing would keep a second
// copy off the same data.
inline constexpr int unsafePlaceStatus = 1;

struct Outcome {
    // This program is the first: its hold, for the hand-over.
    std::optional<platform::FirstInstance> first;
    // This program ends, its line written: another holds the place, or none could be had.
    std::optional<int> exitStatus;
    // No private place could be had: why, and what the person can do about it (unsafePlaceBox).
    std::optional<std::string> unsafePlace;
};

// Called in main() before the preferences are read: takes the place of the programs writing
// `supportRoot` and `preferencesFolder`, or hands over to the program holding it. What happened,
// when it is not the first's plain start, is one line on `errors`. Blocking, for at most
// answerLimit, or quitEndLimit more while the program holding the place quits; no Qt object needs
// to exist.
Outcome claim(const std::filesystem::path& supportRoot, const std::filesystem::path& preferencesFolder,
              std::FILE* errors);
// The same on a given place, with given limits (tests).
Outcome claimAt(const platform::InstancePlace& place, std::chrono::milliseconds answerLimit,
                std::chrono::milliseconds endLimit, std::FILE* errors, uid_t owner = ::getuid());

// The message box main() shows instead of the main window when no private place could be had: a
// person who started the program from the desktop never reads its standard error. `reason` is
// Outcome::unsafePlace; it names folders, and shows as plain text.
std::unique_ptr<QMessageBox> unsafePlaceBox(const std::string& reason);

}  // namespace InstanceClaim

// The first program's side: a later start's request is read from the endpoint on the GUI
// thread's event loop, never waited for, and answered once `showWindow` has brought the window
// back (or said the program is quitting). A peer that asks anything else, or does not finish
// asking within peerLimit, is closed unanswered. GUI thread.
class InstanceHandOver : public QObject {
    Q_OBJECT

public:
    using ShowWindow = std::function<platform::HandOver()>;

    static constexpr std::chrono::milliseconds peerLimit{2000};
    // Peers heard at once; more wait in the endpoint's queue.
    static constexpr size_t mostPeers = 8;

    InstanceHandOver(platform::FirstInstance first, ShowWindow showWindow, QObject* parent = nullptr);
    ~InstanceHandOver() override;

    // The event loop is over: later starts wait for this program's end instead of asking it.
    void stopListening();
    // Peers closed unanswered (another user's, a wrong request, too slow).
    int refusedPeers() const { return refused_ + first_.refusedPeers(); }

    // Shows `window` again wherever it went (closed, minimised, behind others) and raises it.
    static void bringBack(QWidget& window);

Q_SIGNALS:
    // A request was answered with `answer`.
    void answered(platform::HandOver answer);

private:
    struct Peer;

    void acceptPeers();
    void readFrom(int descriptor);
    void drop(int descriptor, bool refused);

    platform::FirstInstance first_;
    ShowWindow showWindow_;
    QSocketNotifier* listening_ = nullptr;
    std::map<int, std::unique_ptr<Peer>> peers_;
    int refused_ = 0;
};

}  // namespace kw::app
