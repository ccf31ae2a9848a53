#pragma once

// The check of text that does not fit, without a picture: every visible label, button, group-box
// title and tab bar under a widget is measured with its own font's metrics at the size it has on
// the display, and each one whose text needs more width than it was given is reported. Rich-text
// labels are measured by their plain text; word-wrapped labels by their longest word. A label's
// lines must fit its height as well (a wrapping label: the height it asks for at its width), and
// no text may reach past the edge of the widget checked or of a widget between them (a column
// cut by the window's edge), unless it lies in a scroll view.
//
// GUI thread; lay the widget out (show it) first.

#include <QString>
#include <QStringList>

class QWidget;

namespace zv::test {

/// One line per clipped text under root (root included): "<class> <object name> '<text>' needs
/// <n> px, has <m>" (of height: "needs <n> px of height, has <m>"; past an edge: "is cut by the
/// edge of its window: ..."). Empty when everything fits.
QStringList clippedTexts(const QWidget& root);

} // namespace zv::test
