#pragma once

// The placement rules of the acquisition window: its areas, views, sliders and boxes in
// proportions of the central widget, the help frames over the views, the floating 3D bar, the
// stored-size check, the off-screen test and the title-bar decision. Pure functions of sizes, so
// that the window only applies what they return.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <optional>

namespace zv::sarnikui {

/// Height of the top area as a fraction of the central widget's height, from the primary
/// screen's available size: (width / 3 + 20) / height, the first division in integers.
double topAreaRatioFor(const QSize& available);
/// Three quarters of the available size.
QSize defaultWindowSize(const QSize& available);
/// One eighth of the available size.
QPoint defaultWindowPosition(const QSize& available);
/// stored, or fallback when stored is narrower than 600 or lower than 400.
QSize usableStoredSize(const QSize& stored, const QSize& fallback);
/// Whether the centre of window lies between the available area's left (top) edge and the
/// screen's full width (height), bounds included.
bool isCentreOnScreen(const QRect& window, const QRect& available, const QSize& screen);
/// Whether the window keeps the system title bar, from KDE_FULL_SESSION and GDMSESSION (absent:
/// std::nullopt): only without a KDE session that says "true", and with a GDM session naming
/// "gnome" or "ubuntu".
bool keepsSystemTitleBar(const std::optional<QString>& kdeFullSession, const std::optional<QString>& gdmSession);

/// Where adaptGeometry puts everything. Fields without a value are left where they are in that
/// mode.
struct WindowLayout
{
    QRect bottomWidget, timePanel, bottomSeparator1, acquisitionInfo, bottomSeparator2, timeLine;
    std::optional<QRect> slicesSlider, modesGroupBox, overlaySlider, opacitySlider, edgeSoftnessSlider, riDensitySlider,
        colorMapComboBox, invertColorMapCheckBox, stainGroupBox, fluoAndSphereControls, panelContainer, middleWidget,
        leftSideWidget, viewerLeftSideWidget;
    QRect topWidget;
    /// The 2D view's place: the 2D logo, the slice view and the white-light viewer.
    QRect view2D;
    QRect logoLabel, attached3DWidget;
    QRect screenshot2DButton, ri2DButton, measure2DButton, modeButton;
    /// The menu bar's title starts here (the right edge of the 2D view).
    int titleOffset = 0;
};

/// The layout of a central widget of size central; busy: the acquisition information panel
/// shows. The 3D view keeps a quarter of the width at least: in a central widget narrow for its
/// height the top area is lower than topAreaRatio says (the viewer mode's 2D view narrower).
WindowLayout computeWindowLayout(const QSize& central, double topAreaRatio, bool standardMode, bool busy);

/// The help frames in screen coordinates, in the order 2D, 3D, panel, sphere; no value: hidden.
/// textWidths are the frames' widest texts in that order; windowPos the window's position and
/// menuBarHeight the height of its menu bar.
std::array<std::optional<QRect>, 4> helpFrameRects(const QSize& central, double topAreaRatio, bool standardMode,
                                                   bool helpDisplay, const QPoint& windowPos, int menuBarHeight,
                                                   const std::array<int, 4>& textWidths);

/// The 3D bar of buttons buttons at the top right of the window's client area, below the menu bar.
QRect bar3DRect(const QRect& windowGeometry, int menuBarHeight, int buttons);

} // namespace zv::sarnikui
