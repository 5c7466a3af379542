#pragma once

// The "Run Windows command" sheet: a bottle and a Windows program, the runtime the bottle
// records, the graphics stack, arguments and environment, then the run with its status and
// output. A view over one CustomCommandViewModel, made fresh for every presentation.

#include "CustomCommand/CustomCommandViewModel.hpp"
#include "DesignSystem/FileChooser.hpp"

#include <QDialog>

#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace kw::app {

class MiniLogView;
class PrimaryButton;
class TokenLabel;

class CustomCommandSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 780;
    static constexpr int defaultHeight = 600;
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 460;
    // The most one argument holds: the longest command line Windows takes.
    static constexpr int argumentLimit = 32767;
    static constexpr const char* argumentTooLongText =
        "An argument holds at most 32,767 characters; the rest was not pasted.";

    // The sheet owns its model (made from `executors` and `ports`) and starts discovery when it
    // is first shown.
    CustomCommandSheet(Executors executors, CustomCommandPorts ports, QWidget* parent = nullptr);

    // The sheet as the application shows it: the core's runtimes and runner, the host's folder
    // opener and `chooser` (Qt's file dialog when empty) asking over the sheet for one Windows
    // program.
    static CustomCommandSheet* make(Executors executors, std::shared_ptr<HostServices> host, QWidget* parent,
                                    FileChooser chooser = {});

    CustomCommandViewModel& model() const { return *model_; }
    QAbstractButton* runButton() const;
    QAbstractButton* closeButton() const;
    QComboBox* bottlePicker() const { return bottlePicker_; }
    QComboBox* stackPicker() const { return stackPicker_; }
    QComboBox* moltenVKPicker() const { return moltenVKPicker_; }
    QLineEdit* executableField() const { return executableField_; }
    QToolButton* logsMenuButton() const { return logsMenu_; }
    // The runtime rows as shown, in order.
    std::vector<QAbstractButton*> runtimeRows() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void refreshTarget();
    void refreshRuntimes();
    void refreshGraphics();
    void refreshArguments();
    void refreshEnvironment();
    void refreshStatus();
    // Rows made after the sheet keep the reading order for Tab.
    void orderTabs();

    CustomCommandViewModel* model_;
    bool shown_ = false;

    // Target.
    QWidget* bottleSearching_ = nullptr;
    QComboBox* bottlePicker_ = nullptr;
    TokenLabel* noBottle_ = nullptr;
    QWidget* prefixLine_ = nullptr;
    QLabel* prefixPath_ = nullptr;
    QLineEdit* executableField_ = nullptr;
    // Runtime.
    QWidget* bindingBox_ = nullptr;
    QVBoxLayout* bindingLayout_ = nullptr;
    std::optional<CustomCommandViewModel::RuntimeBindingPresentation> shownBinding_;
    QWidget* runtimeSearching_ = nullptr;
    TokenLabel* noRuntime_ = nullptr;
    QWidget* runtimeList_ = nullptr;
    QVBoxLayout* runtimeListLayout_ = nullptr;
    QButtonGroup* runtimeGroup_ = nullptr;
    std::vector<std::string> shownRuntimeIDs_;
    // Graphics.
    QComboBox* stackPicker_ = nullptr;
    QWidget* moltenVKRow_ = nullptr;
    QComboBox* moltenVKPicker_ = nullptr;
    // Rows.
    QVBoxLayout* argumentRows_ = nullptr;
    std::vector<QUuid> shownArgumentIDs_;
    QVBoxLayout* environmentRows_ = nullptr;
    std::vector<QUuid> shownEnvironmentIDs_;
    // Status and footer.
    QWidget* statusIconSlot_ = nullptr;
    QLabel* statusText_ = nullptr;
    TokenLabel* errorText_ = nullptr;
    MiniLogView* log_ = nullptr;
    TokenLabel* statusNote_ = nullptr;
    TokenLabel* formIssue_ = nullptr;
    QToolButton* logsMenu_ = nullptr;
    QCheckBox* createLog_ = nullptr;
    PrimaryButton* run_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* choose_ = nullptr;
    QAbstractButton* addArgument_ = nullptr;
    QAbstractButton* addVariable_ = nullptr;
    std::vector<QWidget*> argumentWidgets_;
    std::vector<QWidget*> environmentWidgets_;
    // Each shown environment row's issue line, by row id (rebuilt with the rows).
    std::map<QUuid, TokenLabel*> environmentIssues_;
};

}  // namespace kw::app
