/*
 * Settles at start-up whether this process may run, then lets the one that may answer later
 * starts. claim() turns what platform::startInstance reports, or the InstanceError it throws, into
 * an Outcome with either the first instance's hold or an exit status. InstanceHandOver is built
 * from such a hold and works from the event loop: acceptPeers() takes connections, readFrom()
 * gathers a request and answers it, and drop() takes the peer out again. Peers are keyed by
 * descriptor, and the timers and notifiers find them through that number.
 */
#include "Shell/InstanceHandOver.hpp"

#include "Foundation/Brand.hpp"

#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kw::app {

namespace InstanceClaim {

namespace {

// Two copies on one support folder would write the same bottles and preferences: without a lock
// of its own to hold, this program does not start.
Outcome unsafePlace(std::FILE* errors, const platform::InstanceError& error) {
    std::fprintf(errors,
                 "%s cannot tell whether it is already running (%s); it does not start, since a second copy would "
                 "change the same bottles and settings.\n",
                 Brand::appName, error.what());
    // Status and reason are both set, which tells this ending apart from the others: their
    // unsafePlace stays empty.
    return {std::nullopt, unsafePlaceStatus, error.what()};
}

Outcome outcomeOf(platform::InstanceStart start, std::chrono::milliseconds limit, std::FILE* errors) {
    if (start.first) {
        if (start.first->endpointDescriptor() < 0)
            std::fprintf(errors, "%s cannot be reached by a later start (its runtime folder's path is too long for a "
                                 "local socket): a later start ends without opening, and closing the window quits.\n",
                         Brand::appName);
        return {std::move(start.first), std::nullopt, std::nullopt};
    }
    // Reached only when another program holds the place; noAnswer leaves the switch for the
    // message after it.
    switch (start.handOver) {
        case platform::HandOver::shown:
            std::fprintf(errors, "%s is already running: its window is shown again.\n", Brand::appName);
            return {std::nullopt, 0, std::nullopt};
        case platform::HandOver::quitting:
            std::fprintf(errors, "%s is still quitting; start it again once it has ended.\n", Brand::appName);
            return {std::nullopt, quittingStatus, std::nullopt};
        case platform::HandOver::noAnswer:
            break;
    }
    // Rounded up so that a short limit never reads as less than it was: 1500 ms prints as 2
    // seconds, 10 s as 10.
    std::fprintf(errors, "%s is already running but did not answer within %lld seconds; no second copy was started.\n",
                 Brand::appName, static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(limit).count()));
    return {std::nullopt, noAnswerStatus, std::nullopt};
}

}  // namespace

Outcome claimAt(const platform::InstancePlace& place, std::chrono::milliseconds answerLimit,
                std::chrono::milliseconds endLimit, std::FILE* errors, uid_t owner) {
    try {
        return outcomeOf(platform::startInstance(place, answerLimit, endLimit, owner), answerLimit, errors);
    } catch (const platform::InstanceError& error) {
        return unsafePlace(errors, error);
    }
}

Outcome claim(const std::filesystem::path& supportRoot, const std::filesystem::path& preferencesFolder,
              std::FILE* errors) {
    // Optional only so that it can be filled inside the try and used after it; past the catch it
    // has a value.
    std::optional<platform::InstancePlace> place;
    try {
        place = platform::instancePlace(supportRoot, preferencesFolder);
    } catch (const platform::InstanceError& error) {
        return unsafePlace(errors, error);
    }
    // Outside the try because claimAt() turns an InstanceError from the start itself into an
    // Outcome on its own.
    return claimAt(*place, answerLimit, quitEndLimit, errors);
}

std::unique_ptr<QMessageBox> unsafePlaceBox(const std::string& reason) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setObjectName(QStringLiteral("instanceUnsafe"));
    box->setWindowTitle(QString::fromUtf8(Brand::appName));
    // One plain label: the reason names folders, which are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    const QString app = QString::fromUtf8(Brand::appName);
    box->setText(QStringLiteral("%1 cannot make sure that it is the only copy running, so it does not start: two "
                                "copies would change the same bottles and settings at the same time.\n\n")
                     .arg(app) +
                 QString::fromStdString(reason));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

}  // namespace InstanceClaim

// One connection being heard. The peer owns its socket, but the notifier and timer are children of
// the InstanceHandOver, so destroying a Peer does not delete them.
struct InstanceHandOver::Peer {
    FileDescriptor socket;
    std::string received;
    QSocketNotifier* readable = nullptr;
    QTimer* limit = nullptr;
};

InstanceHandOver::InstanceHandOver(platform::FirstInstance first, ShowWindow showWindow, QObject* parent)
    : QObject(parent), first_(std::move(first)), showWindow_(std::move(showWindow)) {
    // Without an endpoint nothing is watched and listening_ stays null, while first_ still keeps
    // the hold.
    if (first_.endpointDescriptor() < 0) return;
    listening_ = new QSocketNotifier(first_.endpointDescriptor(), QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &InstanceHandOver::acceptPeers);
}

// Left to Qt, these children would be deleted in QObject's destructor, after the members had
// already closed their descriptors, so they are deleted by hand here. The peers' timers watch no
// descriptor and can wait for that.
InstanceHandOver::~InstanceHandOver() {
    // The notifiers go before the descriptors they watch.
    for (auto& [descriptor, peer] : peers_) delete peer->readable;
    delete listening_;
}

void InstanceHandOver::stopListening() {
    // Deleted and nulled before the peers are dropped, since drop() switches a notifier that still
    // exists on again.
    delete listening_;
    listening_ = nullptr;
    while (!peers_.empty()) drop(peers_.begin()->first, false);
    first_.closeEndpoint();
}

void InstanceHandOver::acceptPeers() {
    while (peers_.size() < mostPeers) {
        std::optional<FileDescriptor> accepted = first_.acceptPeer();
        if (!accepted) return;
        // Read before the move below takes the descriptor out of `accepted`. The lambdas capture
        // this number, not the Peer, so a call for a peer already dropped finds no entry and does
        // nothing.
        const int descriptor = accepted->get();
        auto peer = std::make_unique<Peer>();
        peer->socket = std::move(*accepted);
        peer->readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(peer->readable, &QSocketNotifier::activated, this, [this, descriptor] { readFrom(descriptor); });
        peer->limit = new QTimer(this);
        peer->limit->setSingleShot(true);
        connect(peer->limit, &QTimer::timeout, this, [this, descriptor] { drop(descriptor, true); });
        peer->limit->start(peerLimit);
        peers_[descriptor] = std::move(peer);
    }
    // Full: the others wait in the queue until a peer is done (the notifier would fire on and on).
    listening_->setEnabled(false);
}

void InstanceHandOver::readFrom(int descriptor) {
    const auto found = peers_.find(descriptor);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;
    char buffer[platform::longestInstanceRequest + 1];
    // The buffer is one byte longer than the longest request, so an overlong one can be seen as
    // such. At least one byte of room is always left, because a recv of length 0 would return 0
    // and look like a closed connection. With 3 bytes already received, room is the longest
    // request less 2.
    const size_t room = sizeof buffer - std::min(peer.received.size(), sizeof buffer - 1);
    const ssize_t got = ::recv(descriptor, buffer, room, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero means the peer closed its side before its request was complete; that counts as refused,
    // like a real error.
    if (got <= 0) {
        drop(descriptor, true);
        return;
    }
    peer.received.append(buffer, static_cast<size_t>(got));
    // Judged on everything received so far, so a request may arrive in pieces; an incomplete one
    // waits for the next read or for the peer's timer, which is not restarted.
    switch (platform::readInstanceRequest(peer.received)) {
        case platform::InstanceRequest::incomplete:
            return;
        case platform::InstanceRequest::refused:
            drop(descriptor, true);
            return;
        case platform::InstanceRequest::showWindow:
            break;
    }
    // Runs before anything is sent, so the answer tells what really became of the window; without
    // a callback it is noAnswer.
    const platform::HandOver answer = showWindow_ ? showWindow_() : platform::HandOver::noAnswer;
    const std::string_view text = platform::instanceAnswerText(answer);
    // A line this short fits any socket's buffer: it is sent whole or the peer is gone.
    if (!text.empty()) (void)::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Dropped before the signal, so that slots find the peer gone and its place free.
    drop(descriptor, false);
    Q_EMIT answered(answer);
}

void InstanceHandOver::drop(int descriptor, bool refused) {
    const auto found = peers_.find(descriptor);
    if (found == peers_.end()) return;
    // Holds the socket open until this function returns. The entry is erased first, so a new
    // connection given the same descriptor number cannot meet an old key.
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    // Called from the peer's own notifier or timer: both go once their signal has returned, and
    // the descriptor closes now, with no notifier watching it any more.
    peer->readable->setEnabled(false);
    peer->readable->deleteLater();
    peer->limit->stop();
    peer->limit->deleteLater();
    if (refused) ++refused_;
    // A place is free again, and acceptPeers() may have switched the notifier off when the map was
    // full. It is null once stopListening() has run.
    if (listening_) listening_->setEnabled(true);
}

void InstanceHandOver::bringBack(QWidget& window) {
    // Clears only the minimised bit, so a window that was maximised and then minimised comes back
    // maximised.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace kw::app
