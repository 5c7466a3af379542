#pragma once

class QAbstractButton;

namespace kw::app {

// A checkable row of an exclusive group reads to assistive technology as one selectable item:
// "selected" while it is checked, besides Qt's own checked state. Call it once, before the row is
// first asked for its accessible interface (in its constructor).
void exposeAsSelectableRow(QAbstractButton* row);

} // namespace kw::app
