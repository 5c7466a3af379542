#pragma once

// The launcher settings sheet's client graphics editor: the settings screens' card behind the
// sheet's editor interface. The sheet hands in its inputs one at a time; the card takes them as
// they come and passes back each accepted choice and each request for a new check. GUI thread.

#include "LauncherManagement/LauncherSettingsSheet.hpp"

namespace kw::app {

class LauncherClientGraphicsEditor;

class LauncherGraphicsEditorHost final : public LauncherClientGraphicsEditorView {
    Q_OBJECT
public:
    explicit LauncherGraphicsEditorHost(QWidget* parent = nullptr);

    void setSelection(std::optional<GraphicsStack> selection) override;
    void setAutomaticStack(GraphicsStack stack) override;
    void setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& support) override;
    void setChecking(bool checking) override;

    LauncherClientGraphicsEditor* editor() const { return editor_; }

private:
    // The card takes the stack Automatic stands for only when made, so a new one is made for it.
    void makeEditor();
    void pushInputs();

    std::optional<GraphicsStack> selection_;
    GraphicsStack automatic_ = GraphicsStack::wineD3D;
    std::optional<LauncherGraphicsSettings::Snapshot> support_;
    bool checking_ = false;
    LauncherClientGraphicsEditor* editor_ = nullptr;
};

}  // namespace kw::app
