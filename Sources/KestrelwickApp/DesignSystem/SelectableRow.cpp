/*
 * Makes a checkable button report itself to assistive technology as a radio button that is also
 * selectable. exposeAsSelectableRow marks the button with a dynamic property, and the factory,
 * which Qt asks when an object first needs an accessible interface, builds the special one for
 * marked buttons alone. State is read from the button at each query, so nothing has to be kept in
 * step.
 */
#include "DesignSystem/SelectableRow.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace kw::app {
namespace {

constexpr const char* selectableRowProperty = "kwSelectableRow";

class SelectableRowInterface : public QAccessibleWidget {
public:
    explicit SelectableRowInterface(QAbstractButton* row) : QAccessibleWidget(row, QAccessible::RadioButton) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* row = button();
        state.checkable = true;
        state.checked = row->isChecked();
        state.selectable = true;
        state.selected = row->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* selectableRowFactory(const QString&, QObject* object) {
    auto* row = qobject_cast<QAbstractButton*>(object);
    // Null leaves the object to Qt's other factories.
    if (row == nullptr || !row->property(selectableRowProperty).toBool()) return nullptr;
    return new SelectableRowInterface(row);
}

} // namespace

void exposeAsSelectableRow(QAbstractButton* row) {
    // The static's initialiser runs once, so many rows still install a single factory.
    static const bool installed = [] {
        QAccessible::installFactory(selectableRowFactory);
        return true;
    }();
    (void)installed;
    row->setProperty(selectableRowProperty, true);
}

} // namespace kw::app
