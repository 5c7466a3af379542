#pragma once

#include "Concurrency/Async.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw::app {

class HostServices;

// What the "Run Windows command" model reaches outside itself. standard() gives the real ones;
// tests hand in fakes. Every member but the chooser and the two openers is called on the worker.
struct CustomCommandPorts {
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;

    std::function<std::vector<WineRuntime>()> runtimeCandidates;
    // The display name of each launcher environment by its bottle's folder name; a bottle not
    // listed is shown by its folder name. Unset: every bottle is.
    std::function<std::map<std::string, std::string>()> launcherNames;
    // The runtime's version text ("unknown" when it cannot be asked).
    std::function<std::string(const WineRuntime&)> runtimeVersion;
    std::function<GraphicsComponentStatus(GraphicsComponentID)> componentStatus;
    // The pinned MoltenVK version a command asks for when it wants the installed component.
    std::function<std::optional<std::string>()> pinnedMoltenVKVersion;
    std::function<bool(const WineRuntime&)> bundledMoltenVKAvailable;
    // Why a launch on the runtime refuses the stack, or none when it serves it: the answer every
    // graphics picker and the launch share. Unset: no stack is refused for its runtime.
    std::function<std::optional<std::string>(GraphicsStack, const WineRuntime&)> backendUnavailable;
    // Starts the command (throws before anything started) and returns it running; the handlers
    // are called later from other threads.
    std::function<RunningProcess(const WineRuntime&, const CustomCommandSpec&, const LineHandler&, const ExitHandler&)>
        run;
    // GUI thread: asks for an executable, starting in `startFolder` (empty: the chooser's own
    // choice), and returns; `answer` gets the chosen one, or none when the person cancelled, when
    // the panel closes (possibly after the model is gone).
    using ExecutableAnswer = std::function<void(std::optional<std::filesystem::path>)>;
    std::function<void(const std::filesystem::path& startFolder, ExecutableAnswer answer)> chooseExecutable;
    // GUI thread: show a file in its folder, open a folder.
    std::function<void(const std::filesystem::path&)> revealFile;
    std::function<void(const std::filesystem::path&)> openFolder;

    // The core's runtimes, components and runner; the host opens folders; the chooser is
    // the given one.
    static CustomCommandPorts standard(
        std::shared_ptr<HostServices> host,
        std::function<void(const std::filesystem::path& startFolder, ExecutableAnswer answer)> chooser);
};

// The model of one presentation of the "Run Windows command" sheet: the bottles and runtimes on
// this machine, the runtime the selected bottle records, one command's form and its run. Lives
// on the GUI thread; discovery, binding reads, file checks and runs happen on the worker and land
// here only while the model lives (and, for a run, while it is still the current run).
class CustomCommandViewModel : public QObject {
    Q_OBJECT

public:
    struct RuntimeChoice {
        std::string id; // the wine executable's path, standardised, links resolved
        WineRuntime runtime;
        QString label;
        QString version;
        bool operator==(const RuntimeChoice&) const = default;
    };
    struct RuntimeBindingPresentation {
        QString title;
        QString kindLabel;
        std::optional<QString> path;
        QString detail;
        bool isResolved = false;
        bool operator==(const RuntimeBindingPresentation&) const = default;
    };
    struct ArgumentInput {
        QUuid id;
        QString value;
        bool operator==(const ArgumentInput&) const = default;
    };
    struct EnvironmentInput {
        QUuid id;
        QString name;
        QString value;
        bool operator==(const EnvironmentInput&) const = default;
    };
    struct RunStatus {
        enum class Kind { idle, starting, running, exited, failed };
        Kind kind = Kind::idle;
        int32_t exitCode = 0; // only for exited
        bool operator==(const RunStatus&) const = default;
    };

    static constexpr int outputLineLimit = 300;

    CustomCommandViewModel(Executors executors, CustomCommandPorts ports, QObject* parent = nullptr);
    ~CustomCommandViewModel() override;

    // The published state.
    const std::vector<Bottle>& bottles() const { return bottles_; }
    const std::vector<RuntimeChoice>& runtimes() const { return runtimes_; }
    const std::optional<RuntimeBindingPresentation>& runtimeBinding() const { return runtimeBinding_; }
    const std::string& selectedBottleName() const { return selectedBottleName_; }
    const std::string& selectedRuntimeID() const { return selectedRuntimeID_; }
    GraphicsStack selectedGraphicsStack() const { return selectedGraphicsStack_; }
    MoltenVKSelection::Source selectedMoltenVKSource() const { return selectedMoltenVKSource_; }
    const std::optional<std::filesystem::path>& executableURL() const { return executableURL_; }
    const std::vector<ArgumentInput>& arguments() const { return arguments_; }
    const std::vector<EnvironmentInput>& environmentRows() const { return environmentRows_; }
    bool createLog() const { return createLog_; }
    bool isDiscovering() const { return isDiscovering_; }
    RunStatus status() const { return status_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::vector<QString>& outputLines() const { return outputLines_; }
    const std::optional<std::filesystem::path>& latestLogURL() const { return latestLogURL_; }
    bool hasActiveProcess() const { return activeProcess_ != nullptr; }
    const QUuid& launchToken() const { return launchToken_; }

    const Bottle* selectedBottle() const;
    // What the environment picker calls a bottle: its launcher's name, else its folder name.
    QString bottleTitle(const Bottle& bottle) const;
    const RuntimeChoice* selectedRuntime() const;
    const std::map<GraphicsComponentID, GraphicsComponentStatus>& graphicsComponentStatuses() const {
        return componentStatuses_;
    }

    // What the sheet writes.
    void setSelectedBottleName(const std::string& name);
    void setSelectedRuntimeID(const std::string& id);
    void setSelectedGraphicsStack(GraphicsStack stack);
    void setSelectedMoltenVKSource(MoltenVKSelection::Source source);
    void setCreateLog(bool on);
    QString executablePath() const;
    // Empty text clears the executable; any other text is taken as the path, unchanged.
    void setExecutablePath(const QString& text);
    void setArgumentValue(const QUuid& id, const QString& value);
    void setEnvironmentName(const QUuid& id, const QString& name);
    void setEnvironmentValue(const QUuid& id, const QString& value);
    void removeArgument(const QUuid& id);
    void removeEnvironmentRow(const QUuid& id);

    // The operations.
    void loadLocalOptionsIfNeeded();
    void chooseExecutable();
    void addArgument();
    void addEnvironmentRow();
    void run();
    void revealLatestLog();
    void openLogsFolder();

    QString graphicsStackLabel(GraphicsStack stack) const;
    bool isGraphicsStackAvailable(GraphicsStack stack) const;
    QString moltenVKLabel(MoltenVKSelection::Source source) const;
    bool isMoltenVKSourceAvailable(MoltenVKSelection::Source source) const;
    std::optional<QString> environmentIssue(const QUuid& rowID) const;
    std::optional<QString> formIssue() const;
    bool canRun() const;

    QString statusText() const;
    QString statusSymbol() const;
    const ColorToken& statusColor() const;

    // The label a runtime is shown under: managed (inside the support folder's Runtime) or
    // found elsewhere, by its family.
    static QString honestLabel(const WineRuntime& runtime);
    // The key that lists a runtime once: its wine executable, standardised, links resolved.
    static std::string runtimeKey(const WineRuntime& runtime);

    // What the worker finds about one bottle's recorded runtime.
    struct BindingReading {
        RuntimeBindingPresentation presentation;
        std::optional<WineRuntime> runtime; // the recorded runtime, when it resolved
    };
    static BindingReading readBinding(const Bottle& bottle);

    // The custom-command logs now in the logs folder, and the newest log of one run: a log that
    // did not exist in `before` and whose name is the run's own (`runLogName` followed by "-").
    static std::set<std::string> customLogPaths();
    static std::optional<std::filesystem::path> newestRunLog(const std::set<std::string>& before,
                                                             const std::string& runLogName);

Q_SIGNALS:
    // Any published field changed.
    void changed();
    // Output lines were added (a batch at a time).
    void outputChanged();

private:
    struct Discovery;
    struct RunStart;
    struct LineBatch;

    void publish() { Q_EMIT changed(); }
    void applyBinding(const BindingReading& reading);
    void selectRuntimeForCurrentBottle();
    void checkExecutable();
    bool componentInstalled(GraphicsComponentID id) const;
    // Why a launch on the selected runtime refuses the stack, when its answer is here and it does.
    std::optional<std::string> refusal(GraphicsStack stack) const;
    void appendLines(std::vector<std::string> lines);

    Executors hop_;
    CustomCommandPorts ports_;

    std::vector<Bottle> bottles_;
    std::map<std::string, std::string> launcherNames_;
    std::vector<RuntimeChoice> runtimes_;
    std::optional<RuntimeBindingPresentation> runtimeBinding_;
    std::string selectedBottleName_;
    std::string selectedRuntimeID_;
    GraphicsStack selectedGraphicsStack_ = GraphicsStack::dxmt;
    MoltenVKSelection::Source selectedMoltenVKSource_ = MoltenVKSelection::Source::automatic;
    std::map<GraphicsComponentID, GraphicsComponentStatus> componentStatuses_;
    std::optional<std::filesystem::path> executableURL_;
    std::vector<ArgumentInput> arguments_;
    std::vector<EnvironmentInput> environmentRows_;
    bool createLog_ = true;
    bool isDiscovering_ = false;
    RunStatus status_;
    std::optional<QString> errorMessage_;
    std::vector<QString> outputLines_;
    std::optional<std::filesystem::path> latestLogURL_;
    bool didLoad_ = false;
    std::shared_ptr<RunningProcess> activeProcess_;
    QUuid launchToken_ = QUuid::createUuid();

    // Whether something exists at the executable's path and is not a folder, read on the
    // worker; none while the answer for the current path has not come back.
    std::optional<bool> executableExists_;
    // Whether the selected runtime may use the bundled MoltenVK; read on the worker per runtime.
    std::map<std::string, bool> bundledMoltenVK_;
    // Per runtime key: the stacks a launch on it refuses, read on the worker beside the above.
    std::map<std::string, std::map<GraphicsStack, std::string>> refusedStacks_;
    RequestKind bindingReads_;
    RequestKind executableChecks_;
};

}  // namespace kw::app
