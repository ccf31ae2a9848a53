#include "sarnikui/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

namespace {

int toInt(double value)
{
    // A central widget of no width or height makes proportions of 0 / 0: such a place is empty,
    // never the undefined conversion of a NaN or an infinity.
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::clamp(value, -1.0e9, 1.0e9));
}

// The 3D view takes the width the square views beside it leave: in a window narrow for its height
// it had none, and its bar stood over the panel. It keeps a quarter of the width at least.
constexpr double SQUARES_SHARE = 0.75;

// The standard mode's 2D view and panel are squares as high as the top area, side by side.
double fittedTopAreaRatio(const QSize& central, double r)
{
    if (central.height() <= 0)
        return r;
    return std::min(r, SQUARES_SHARE / 2 * central.width() / central.height());
}

// The viewer mode's 2D view is a square as high as the area above the time line.
double viewerSquareSide(const QSize& central)
{
    return std::max(0.0, std::min(central.height() - 90.0, SQUARES_SHARE * central.width()));
}

} // namespace

double topAreaRatioFor(const QSize& available)
{
    return static_cast<double>(available.width() / 3 + 20) / available.height();
}

QSize defaultWindowSize(const QSize& available)
{
    return QSize(toInt(available.width() * 3 * 0.25), toInt(available.height() * 3 * 0.25));
}

QPoint defaultWindowPosition(const QSize& available)
{
    return QPoint(toInt(available.width() * 0.125), toInt(available.height() * 0.125));
}

QSize usableStoredSize(const QSize& stored, const QSize& fallback)
{
    if (stored.height() < 400 || stored.width() < 600)
        return fallback;
    return stored;
}

bool isCentreOnScreen(const QRect& window, const QRect& available, const QSize& screen)
{
    const int x = window.x() + window.width() / 2;
    const int y = window.y() + window.height() / 2;
    return x >= available.left() && x <= screen.width() && y >= available.top() && y <= screen.height();
}

bool keepsSystemTitleBar(const std::optional<QString>& kdeFullSession, const std::optional<QString>& gdmSession)
{
    if (kdeFullSession && kdeFullSession->contains(QStringLiteral("true")))
        return false;
    if (gdmSession)
        return gdmSession->contains(QStringLiteral("gnome")) || gdmSession->contains(QStringLiteral("ubuntu"));
    return false;
}

WindowLayout computeWindowLayout(const QSize& central, double screenRatio, bool standardMode, bool busy)
{
    WindowLayout layout;
    const double r = fittedTopAreaRatio(central, screenRatio);
    const int Wc = central.width();
    const int Hc = central.height();
    const double a = Wc;
    const double e = Hc;
    const int b = toInt(a * 0.0785);
    const int c = toInt(a * 0.9215);

    layout.bottomWidget = QRect(b, Hc - 90, c, 90);
    layout.timePanel = QRect(5, 5, 240, 80);
    layout.bottomSeparator1 = QRect(250, 0, 10, 90);
    layout.acquisitionInfo = QRect(265, 5, busy ? 135 : 0, 80);
    layout.bottomSeparator2 = QRect(busy ? 405 : 270, 0, busy ? 10 : 0, 90);
    layout.timeLine = QRect(busy ? 420 : 275, 5, c + (busy ? 0 : 145) - 420, 80);

    if (standardMode) {
        const double l = r * e / a;
        const double m = 2 * l;
        const double o = m - 0.0785;
        const double s = o * 0.5;
        const double u = (e - r * e - 90) / e;
        const int t = toInt((s - 0.01) * a);
        const int v = toInt((u * 0.25 - 0.01) * e);
        const int w = toInt((s + 0.0835) * a);
        const int A = toInt((u / 6 - 0.01) * e);
        const int x0 = toInt(a * 0.0835);

        layout.slicesSlider = QRect(x0, toInt((r + 0.005) * e), t, v);
        layout.modesGroupBox = QRect(x0, toInt((u * 0.25 + r + 0.005) * e), t, v);
        layout.overlaySlider = QRect(w, toInt((0.005 + r) * e), t, A);
        layout.opacitySlider = QRect(w, toInt((u / 6 + r + 0.005) * e), t, A);
        layout.edgeSoftnessSlider = QRect(w, toInt((u / 3 + r + 0.005) * e), t, A);
        layout.riDensitySlider = QRect(w, toInt((0.005 + r) * e), t, v);

        const int h = std::min(v, 40);
        const int y = toInt((u * 0.25 + r + 0.005) * e) + (v - h) / 2;
        const int B = toInt((o * 0.25 - 0.02) * a);
        layout.colorMapComboBox = QRect(toInt((s + 0.0885) * a), y, B, h);
        layout.invertColorMapCheckBox = QRect(toInt((m * 3 * 0.25 + 0.019625 + 0.005) * a), y, B, h);

        const double C = (u * 0.5 + r) * e;
        layout.stainGroupBox = QRect(b, toInt(C), toInt(a * o), toInt(Hc - 90 - C));
        layout.fluoAndSphereControls = QRect(toInt(a * m), toInt(e * r), toInt((1 - m) * 1.25 * a), toInt(e * u));

        const int top = toInt(e * r);
        layout.topWidget = QRect(0, 0, Wc, top);
        const int f = toInt(a * l);
        layout.view2D = QRect(0, 0, f, top);
        layout.panelContainer = QRect(f, 0, toInt((m - l) * a), top);
        layout.logoLabel = QRect(toInt(a * m), 0, toInt((1 - m) * a), top);
        layout.attached3DWidget = layout.logoLabel;

        const double p = (l - 0.0015) * a;
        const int buttonY = toInt(0.0045 * r * e);
        layout.screenshot2DButton = QRect(toInt(p - 28), buttonY, 28, 25);
        layout.ri2DButton = QRect(toInt(p - 56), buttonY, 28, 25);
        layout.measure2DButton = QRect(toInt(p - 84), buttonY, 28, 25);
        layout.modeButton = QRect(toInt(p - 28), toInt(r * 0.9505 * e), 28, 25);

        layout.middleWidget = QRect(b, top, c, toInt((u + 0.005) * e));
        layout.leftSideWidget = QRect(0, toInt(r * e), b, toInt((1 - r) * e));
        layout.titleOffset = f;
        return layout;
    }

    const double g = (e - 90) / e;
    const int hTop = std::max(0, toInt(g * e));
    const double l = viewerSquareSide(central) / a;
    const int f = toInt(a * l);
    layout.topWidget = QRect(0, 0, Wc, hTop);
    layout.view2D = QRect(0, 0, f, hTop);
    layout.logoLabel = QRect(f, 0, f, hTop);
    layout.attached3DWidget = QRect(f, 0, toInt((1 - l) * a), hTop);
    const double p = (l - 0.0015) * a;
    const int y = toInt(g * 0.003 * e);
    layout.screenshot2DButton = QRect(toInt(p - 28), y, 28, 25);
    layout.ri2DButton = QRect(toInt(p - 56), y, 28, 25);
    layout.measure2DButton = QRect(toInt(p - 84), y, 28, 25);
    layout.modeButton = QRect(toInt(p - 28), toInt(g * 0.997 * e - 25), 28, 25);
    layout.viewerLeftSideWidget = QRect(0, hTop, b, toInt((1 - g) * e));
    layout.titleOffset = f;
    return layout;
}

std::array<std::optional<QRect>, 4> helpFrameRects(const QSize& central, double screenRatio, bool standardMode,
                                                   bool helpDisplay, const QPoint& windowPos, int mh,
                                                   const std::array<int, 4>& textWidths)
{
    std::array<std::optional<QRect>, 4> rects;
    if (!helpDisplay)
        return rects;
    const double r = fittedTopAreaRatio(central, screenRatio);
    const double a = central.width();
    const double e = central.height();
    const int X = windowPos.x();
    const int Y = windowPos.y();
    std::array<int, 4> wf{};
    for (std::size_t i = 0; i < wf.size(); ++i)
        wf[i] = textWidths[i] + 140;
    if (standardMode) {
        const double S = e * r;
        rects[0] = QRect(toInt(S * 0.5 - wf[0] / 2 + X), toInt(mh + Y + e * r * 0.5 - 100), wf[0], 200);
        rects[2] = QRect(toInt(S * 1.5 - wf[2] / 2 + X), toInt(e * r * 0.5 + mh + Y - 68), wf[2], 136);
        rects[1] = QRect(toInt(S * 2.5 + X - wf[1] / 2), toInt(e * r * 0.5 + mh + Y - 100), wf[1], 200);
        rects[3] = QRect(toInt(a * 10.5 / 12 + X - wf[3] / 2),
                         toInt(((e - e * r - 90) / e * 0.5 + r) * e + mh + Y - 68), wf[3], 136);
        return rects;
    }
    const double T = e - 90;
    const double side = viewerSquareSide(central);
    const int y = toInt(mh + Y + T * 0.5 - 100);
    rects[0] = QRect(toInt(side * 0.5 - wf[0] / 2 + X), y, wf[0], 200);
    // Centred as over a square beside the 2D view, or over the 3D view when that is narrower.
    const double middle3D = std::min(side * 1.5, (side + a) / 2);
    rects[1] = QRect(toInt(middle3D + X - wf[1] / 2), y, wf[1], 200);
    return rects;
}

QRect bar3DRect(const QRect& G, int mh, int n)
{
    return QRect(G.x() + G.width() - n * 28 - 2, G.y() + mh, n * 28, 25);
}

} // namespace zv::sarnikui
