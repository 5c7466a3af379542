/*
 * Stores the latest value of each input and feeds them to the editor card it holds. Selection,
 * support and checking are pushed into the existing card, while a new automatic stack replaces the
 * card, which is then built from the stored values so that none is lost.
 */
#include "LauncherRail/LauncherGraphicsEditorHost.hpp"

#include "Settings/LauncherClientGraphicsEditor.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>

namespace kw::app {

LauncherGraphicsEditorHost::LauncherGraphicsEditorHost(QWidget* parent) : LauncherClientGraphicsEditorView(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    makeEditor();
}

void LauncherGraphicsEditorHost::makeEditor() {
    // Focus must be looked up before the old card is deleted, so that the new card's picker can
    // take it over. On the first call there is no card, and both this test and the delete do
    // nothing.
    const bool hadFocus = editor_ && editor_->isAncestorOf(QApplication::focusWidget());
    delete editor_;
    editor_ = new LauncherClientGraphicsEditor(
        selection_, automatic_, support_, checking_,
        [this] {
            if (onRefresh) onRefresh();
        },
        [this](std::optional<GraphicsStack> stack) {
            // Stored before the callback runs, so a push or rebuild triggered by onSelection
            // carries the new choice and not the previous one.
            selection_ = stack;
            if (onSelection) onSelection(stack);
        },
        this);
    layout()->addWidget(editor_);
    if (hadFocus) editor_->picker()->setFocus();
}

void LauncherGraphicsEditorHost::pushInputs() { editor_->setInputs(selection_, support_, checking_); }

void LauncherGraphicsEditorHost::setSelection(std::optional<GraphicsStack> selection) {
    selection_ = selection;
    pushInputs();
}

void LauncherGraphicsEditorHost::setAutomaticStack(GraphicsStack stack) {
    // An equal stack returns early, which spares the card and its focus a needless rebuild.
    if (stack == automatic_) return;
    automatic_ = stack;
    makeEditor();
}

void LauncherGraphicsEditorHost::setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& support) {
    support_ = support;
    pushInputs();
}

void LauncherGraphicsEditorHost::setChecking(bool checking) {
    checking_ = checking;
    pushInputs();
}

}  // namespace kw::app
