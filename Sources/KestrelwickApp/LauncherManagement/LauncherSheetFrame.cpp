/*
 * Lays out the shell that launcher sheets fill, and guards the ways out of it. The header, content
 * and button layouts start empty for the sheet to populate. Escape, the window's close and a
 * direct reject() all ask isDismissible() at that moment, so the answer may change while the sheet
 * is open.
 */
#include "LauncherManagement/LauncherSheetFrame.hpp"

#include "DesignSystem/Divider.hpp"
#include "DesignSystem/DesignTokens.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

namespace kw::app {

// Returns an empty widget of the same size when there is no maker or the maker returns null, so
// the caller has something to lay out either way.
QWidget* makeLauncherBadge(const LauncherBadgeMaker& maker, LauncherKind kind, int size, QWidget* parent) {
    if (maker) {
        if (QWidget* badge = maker(kind, size, parent)) return badge;
    }
    auto* empty = new QWidget(parent);
    empty->setFixedSize(size, size);
    return empty;
}

LauncherSheetFrame::LauncherSheetFrame(int width, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QVBoxLayout();
    header_->setContentsMargins(24, 24, 24, 24);
    column->addLayout(header_);
    content_ = new QVBoxLayout();
    content_->setContentsMargins(24, 0, 24, 24);
    // The stretch gives spare height to the content, which keeps the divider and buttons at the
    // bottom.
    column->addLayout(content_, 1);
    auto* divider = new Divider(this);
    column->addWidget(divider);
    buttons_ = new QHBoxLayout();
    buttons_->setContentsMargins(20, 20, 20, 20);
    buttons_->setSpacing(12);
    column->addLayout(buttons_);
}

void LauncherSheetFrame::reject() {
    if (isDismissible()) QDialog::reject();
}

void LauncherSheetFrame::closeEvent(QCloseEvent* event) {
    if (!isDismissible()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void LauncherSheetFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !isDismissible()) {
        event->accept();
        return;
    }
    // Plain Return is accepted even when the default action is missing, disabled or hidden, so
    // QDialog does not go on to press a default button of its own.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (default_ && default_->isEnabled() && default_->isVisible()) default_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LauncherSheetFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

}  // namespace kw::app
