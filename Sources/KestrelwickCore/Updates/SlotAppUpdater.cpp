#include "Updates/SlotAppUpdater.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/Bundle.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/UpdateAddress.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>

namespace fs = std::filesystem;

namespace kw {

namespace {

// A feed or its signature is a few kilobytes; a larger answer is not one.
constexpr size_t feedLimitBytes = 1024 * 1024;

bool digitsOnly(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "update-<build>.archive", the name of a downloaded archive.
bool isArchiveName(std::string_view name) {
    constexpr std::string_view prefix = "update-", suffix = ".archive";
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix &&
           digitsOnly(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// ".update-<build>.archive.download-<16 hex>", an archive still being downloaded.
bool isPartialArchiveName(std::string_view name) {
    constexpr std::string_view marker = ".download-";
    const size_t at = name.rfind(marker);
    if (name.empty() || name.front() != '.' || at == std::string_view::npos) return false;
    const std::string_view suffix = name.substr(at + marker.size());
    return isArchiveName(name.substr(1, at - 1)) && suffix.size() == 16 &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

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
    fs::path downloadsFolder() const { return options.installFolder / "downloads"; }

    // The lock a run holds while it owns the downloads folder; none while another run holds it.
    std::unique_ptr<FileLock> holdDownloads() const {
        std::error_code ignored;
        fs::create_directories(downloadsFolder(), ignored);
        try {
            return std::make_unique<FileLock>(downloadsFolder() / ".lock", FileLock::Mode::tryOnly);
        } catch (const LockBusyError&) {
            return nullptr;
        }
    }

    // What killed runs left. Archives and their partial downloads are removed only under the
    // downloads lock: every run that writes them holds it, so none of them is live. A journal's
    // temporary is removed only when no writer holds it and it is older than a live write takes.
    // Failures are ignored: a file left now goes at the next check.
    void sweep(const std::unique_ptr<FileLock>& downloads) const {
        removeStaleTemporaries(AppSlotInstall::journalPath(options.installFolder));
        if (!downloads) return;
        std::error_code error;
        fs::directory_iterator entries(downloadsFolder(), error);
        for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
            const std::string name = entries->path().filename().string();
            if (!isArchiveName(name) && !isPartialArchiveName(name)) continue;
            std::error_code ignored;
            if (entries->is_regular_file(ignored) || entries->is_symlink(ignored)) fs::remove(entries->path(), ignored);
        }
    }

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
            const FetchDataLimits limits{feedLimitBytes, options.feedTimeoutSeconds};
            bytes = Downloader::fetchData(config.feedURL, limits, options.transport);
            signature = Downloader::fetchData(*signatureURL, limits, options.transport);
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
        const fs::path destination = downloadsFolder() / ("update-" + std::to_string(feed.build) + ".archive");
        const auto key = ed25519::rawPublicKey(configuration->publicKey);
        const auto validator = [&](const fs::path& file) {
            std::error_code error;
            const auto size = fs::file_size(file, error);
            if (error || static_cast<int64_t>(size) != feed.archiveSize)
                throw AppUpdateError::invalidArchive("its size is not the one the feed announced");
            if (!key || !ed25519::verifyFile(*key, feed.archiveSignature, file))
                throw AppUpdateError::invalidArchive("its signature does not verify");
        };
        // One byte past the signed size already tells that the archive is not the one signed.
        DownloadControl control;
        control.maximumBytes = feed.archiveSize;
        try {
            return Downloader::fetch(feed.archiveURL, destination, validator, control, options.transport);
        } catch (const DownloadError& error) {
            throw AppUpdateError::invalidArchive(error.description());
        }
    }
};

SlotAppUpdater::SlotAppUpdater(const platform::Bundle& bundle, AppUpdaterDelegate& delegate, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    shared_->delegate = &delegate;
    auto configuration = AppUpdateConfiguration::read(bundle.infoDictionary());
    if (auto* refusal = std::get_if<AppUpdateConfigurationError>(&configuration))
        shared_->configurationFailure = refusal->description();
    else
        shared_->configuration.emplace(std::move(std::get<AppUpdateConfiguration>(configuration)));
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
        std::unique_ptr<FileLock> downloads = shared.holdDownloads();
        shared.sweep(downloads);
        const AppUpdateFeed feed = shared.fetchFeed();
        if (feed.build <= shared.configuration->buildNumber) {
            remember(std::nullopt);
            return Outcome::upToDate;
        }
        shared.askOnMain<bool>([](AppUpdaterDelegate& delegate) {
            delegate.updaterMayProceedWithUpdate();
            return true;
        });
        if (!downloads) downloads = shared.holdDownloads();
        if (!downloads) throw AppUpdateError::updateInProgress();
        AppSlotInstall::Prepared prepared;
        {
            // The archive is needed only until its slot is prepared, whether that works or not, and
            // it goes before the downloads lock is let go.
            struct RemovedOnExit {
                fs::path file;
                ~RemovedOnExit() {
                    std::error_code ignored;
                    fs::remove(file, ignored);
                }
            } const archive{shared.downloadArchive(feed)};
            prepared = AppSlotInstall::prepare(shared.options.installFolder, archive.file, feed.build,
                                               shared.options.healthCheckTimeoutSeconds, shared.options.runningSlot);
        }
        downloads.reset();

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
