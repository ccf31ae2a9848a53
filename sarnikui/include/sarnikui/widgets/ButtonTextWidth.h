#pragma once

// The look gives every push button one fixed width (its style sheet's min-width and max-width):
// a text longer than that width is clipped. This widens buttons to their longest text.
//
// GUI thread.

#include <QStringList>

#include <initializer_list>

class QPushButton;

namespace zv::sarnikui {

/// Gives each button the same fixed width, the look's or the widest of texts (each drawn with
/// the button's font, "&&" as one ampersand) if that is wider.
void widenToTexts(std::initializer_list<QPushButton*> buttons, const QStringList& texts);

} // namespace zv::sarnikui
