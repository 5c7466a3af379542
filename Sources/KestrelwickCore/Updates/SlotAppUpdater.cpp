#include "Updates/SlotAppUpdater.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/Bundle.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/UpdateAddress.hpp"

#include <future>
#include <mutex>

namespace fs = std::filesystem;

namespace kw {

// What the background runs share with the updater; the delegate is cleared (on the main thread)
// when the updater goes, so a late run asks nobody and installs nothing.
struct SlotAppUpdater::Shared {
    Options options;
    std::optional<AppUpdateConfiguration> configuration;
    std::string configurationFailure;
    AppUpdaterDelegate* delegate = nullptr;

    // Main thread only.
    bool started = false;
    bool running = false;
    bool automaticDownloads = true;
    std::function<void(bool)> observer;

    mutable std::mutex mutex;
    std::optional<std::string> lastFailure;

    bool canCheck() const { return started && !running; }
    void announce() {
        if (observer) observer(canCheck());
    }

    // Runs `question` on the main thread and waits for its answer (or its exception); a main thread
    // that does not answer within two minutes (the application is closing) ends the run.
    template <typename Answer>
    Answer askOnMain(std::function<Answer(AppUpdaterDelegate&)> question) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        options.executor->runOnMain([this, promise, question = std::move(question)] {
            try {
                if (!delegate) throw AppUpdateError::transactionFailed("the updater was closed");
                promise->set_value(question(*delegate));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready)
            throw AppUpdateError::transactionFailed("the application did not answer");
        return answer.get();
    }

    static Outcome run(const std::shared_ptr<Shared>& self);

    // Main thread: one run in the background unless one runs already.
    static void startRun(const std::shared_ptr<Shared>& self, UpdateExecutor::Priority priority) {
        if (!self->canCheck()) return;
        self->running = true;
        self->announce();
        self->options.executor->runInBackground(priority, [self] {
            try {
                run(self);
            } catch (const std::exception&) {
                // Kept as lastFailure for the settings pane.
            }
            self->options.executor->runOnMain([self] {
                self->running = false;
                self->announce();
            });
        });
    }

    // Main thread: the next scheduled check, `seconds` from now; it schedules the one after it.
    static void schedule(const std::shared_ptr<Shared>& self, double seconds) {
        std::weak_ptr<Shared> weak = self;
        self->options.executor->runOnMainAfter(seconds, [weak] {
            const auto shared = weak.lock();
            if (!shared || !shared->delegate) return;
            startRun(shared, UpdateExecutor::Priority::utility);
            schedule(shared, static_cast<double>(shared->configuration->checkInterval));
        });
    }

    fs::path statePath() const { return options.installFolder / "update-state.json"; }

    std::optional<std::chrono::system_clock::time_point> lastVerifiedFeed() const {
        try {
            const auto document = jsoncoding::parseDocument(readRecordFile(statePath()));
            if (const auto text = jsoncoding::optionalString(document, "lastVerifiedFeedAt")) return iso8601::parse(*text);
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    void recordVerifiedFeed() {
        try {
            writeFileAtomically(statePath(), jsoncoding::encodePrettySorted(
                                                 {{"lastVerifiedFeedAt", iso8601::format(options.now())}}));
        } catch (const Error&) {
            // Only the recovery hint depends on it.
        }
    }

    AppUpdateFeed fetchFeed() {
        const AppUpdateConfiguration& config = *configuration;
        const auto signatureURL = UpdateAddress::appendingToPath(config.feedURL, ".sig");
        if (!signatureURL) throw AppUpdateError::feedUnavailable("the feed address is not a URL");
        std::string bytes;
        std::string signature;
        try {
            bytes = Downloader::fetchData(config.feedURL, options.transport);
            signature = Downloader::fetchData(*signatureURL, options.transport);
        } catch (const DownloadError& error) {
            throw AppUpdateError::feedUnavailable(error.description());
        }
        const auto key = ed25519::rawPublicKey(config.publicKey);
        const auto raw = ed25519::signatureBytes(signature);
        if (!key || !raw || !ed25519::verify(*key, *raw, bytes)) {
            const auto last = lastVerifiedFeed();
            if (last && options.now() - *last > std::chrono::seconds(config.signedFeedFailureExpiration))
                throw AppUpdateError::feedSignatureExpired();
            throw AppUpdateError::invalidFeedSignature();
        }
        recordVerifiedFeed();
        try {
            return AppUpdateFeed::decode(bytes);
        } catch (const DecodingError& error) {
            throw AppUpdateError::invalidFeed(error.description());
        }
    }

    fs::path downloadArchive(const AppUpdateFeed& feed) {
        const fs::path destination = options.installFolder / "downloads" / ("update-" + std::to_string(feed.build) + ".archive");
        const auto key = ed25519::rawPublicKey(configuration->publicKey);
        const auto validator = [&](const fs::path& file) {
            std::error_code error;
            const auto size = fs::file_size(file, error);
            if (error || static_cast<int64_t>(size) != feed.archiveSize)
                throw AppUpdateError::invalidArchive("its size is not the one the feed announced");
            if (!key || !ed25519::verifyFile(*key, feed.archiveSignature, file))
                throw AppUpdateError::invalidArchive("its signature does not verify");
        };
        try {
            return Downloader::fetch(feed.archiveURL, destination, validator, DownloadControl{}, options.transport);
        } catch (const DownloadError& error) {
            throw AppUpdateError::invalidArchive(error.description());
        }
    }
};

SlotAppUpdater::SlotAppUpdater(const platform::Bundle& bundle, AppUpdaterDelegate& delegate, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    shared_->delegate = &delegate;
    try {
        shared_->configuration.emplace(bundle.infoDictionary());
    } catch (const AppUpdateConfigurationError& error) {
        shared_->configurationFailure = error.description();
    }
}

SlotAppUpdater::~SlotAppUpdater() {
    shared_->delegate = nullptr;
    shared_->observer = nullptr;
}

void SlotAppUpdater::startUpdater() {
    if (shared_->started) return;
    if (!shared_->configuration) throw Error(shared_->configurationFailure);
    AppSlotInstall::checkInstallFolder(shared_->options.installFolder);
    shared_->started = true;
    shared_->announce();
    Shared::schedule(shared_, 0);
}

bool SlotAppUpdater::canCheckForUpdates() const { return shared_->canCheck(); }

void SlotAppUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    shared_->observer = std::move(observer);
}

void SlotAppUpdater::checkForUpdates() { Shared::startRun(shared_, UpdateExecutor::Priority::userInitiated); }

bool SlotAppUpdater::automaticallyDownloadsUpdates() const { return shared_->automaticDownloads; }
void SlotAppUpdater::setAutomaticallyDownloadsUpdates(bool automatic) { shared_->automaticDownloads = automatic; }

std::optional<std::string> SlotAppUpdater::lastFailure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->lastFailure;
}

SlotAppUpdater::Outcome SlotAppUpdater::runUpdate() { return Shared::run(shared_); }

SlotAppUpdater::Outcome SlotAppUpdater::Shared::run(const std::shared_ptr<Shared>& self) {
    Shared& shared = *self;
    auto remember = [&](std::optional<std::string> failure) {
        std::lock_guard lock(shared.mutex);
        shared.lastFailure = std::move(failure);
    };
    try {
        if (!shared.configuration) throw Error(shared.configurationFailure);
        shared.askOnMain<bool>([](AppUpdaterDelegate& delegate) {
            delegate.updaterMayCheckForUpdates();
            return true;
        });
        const AppUpdateFeed feed = shared.fetchFeed();
        if (feed.build <= shared.configuration->buildNumber) {
            remember(std::nullopt);
            return Outcome::upToDate;
        }
        shared.askOnMain<bool>([](AppUpdaterDelegate& delegate) {
            delegate.updaterMayProceedWithUpdate();
            return true;
        });
        const fs::path archive = shared.downloadArchive(feed);
        const AppSlotInstall::Prepared prepared = AppSlotInstall::prepare(
            shared.options.installFolder, archive, feed.build, shared.options.healthCheckTimeoutSeconds,
            shared.options.runningSlot);
        std::error_code ignored;
        fs::remove(archive, ignored);

        std::shared_ptr<Shared> keep = self;
        auto install = [keep, prepared] {
            AppSlotInstall::switchTo(keep->options.installFolder, prepared);
            if (keep->options.relaunch) keep->options.relaunch(keep->options.installFolder);
        };
        const bool postponed = shared.askOnMain<bool>(
            [install](AppUpdaterDelegate& delegate) { return delegate.updaterShouldPostponeRelaunch(install); });
        if (!postponed) install();
        remember(std::nullopt);
        return postponed ? Outcome::postponed : Outcome::installed;
    } catch (const std::exception& error) {
        remember(std::string(error.what()));
        throw;
    }
}

} // namespace kw
