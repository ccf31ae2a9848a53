#pragma once

// The desktop look of both applications: the two application fonts and the application style
// sheet, taken from the library's resource bundle (registered when the library loads).

namespace zv::gui {

/// Installs ":/fonts/Ubuntu-R.ttf", then ":/fonts/Ubuntu-B.ttf", and the style sheet ":/style.qss"
/// on the application. Call once, on the GUI thread, after the QApplication exists and before the
/// first window is built. Never throws: a part that fails to load is logged on "Gui" and leaves the
/// toolkit's default; the result is true only when everything loaded.
bool loadStylesheets();

} // namespace zv::gui
