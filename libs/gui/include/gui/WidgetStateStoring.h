#pragma once

// Remembers a dialog's size and position and the values of its named controls (check boxes,
// radio buttons, combo boxes, spin boxes, line edits, interactive sliders) in the application's
// settings, under "<module>/<dialog name>/<named ancestors...>/<control name>". Only named
// objects are walked: an unnamed object and everything below it is skipped.
//
// GUI thread only.

class QWidget;

namespace zv::WidgetStateStoring {

/// The top-level settings group: "sarnikui", "brislet", "feldrin"; any other value "unknown".
enum Module
{
    SARNIKUI = 0,
    BRISLET = 1,
    FELDRIN = 2,
};

/// Writes "_Size" and "_Pos" of widget and the value of every named control below it.
void store(QWidget* widget, Module module);
/// Restores what store wrote; a widget that was never stored is left as it is.
void read(QWidget* widget, Module module);

} // namespace zv::WidgetStateStoring
