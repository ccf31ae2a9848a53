#pragma once

// The "Background Subtraction" tool of a post-processing tab: thresholds below which values count
// as background (refractive index and index gradient for volumes, intensity for fluorescence),
// estimated by the stage with Otsu's method, previewed and applied by the stage. The ranges the
// thresholds give are shown once an estimate is done. The buttons stay locked from a press until
// the stage reports that its work is done.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Widget.h>

#include <algochain/parameters/ValRange.h>

namespace Ui {
class QBackgroundSubtractionWidget;
}

namespace zv::sarnikui::postpro {

class QBackgroundSubtractionWidget : public Widget
{
    Q_OBJECT

public:
    QBackgroundSubtractionWidget(DetailedContentType contentType, QWidget* parent);
    ~QBackgroundSubtractionWidget() override;

    QString title() override;
    void createPostProcessing() override;
    void makeConnections() override;

    /// What the buttons send, from the current controls.
    zv::algochain::parameters::ValRange<unsigned char> intensitySettings() const;
    zv::algochain::parameters::ValRange<float2> riSettings() const;

public slots:
    void onInitPostProcessing(double minI, double maxI, double minG, double maxG);
    void onComputingDone();
    /// From then on the label shows the ranges the thresholds give.
    void onEstimationDone();

private slots:
    void gradient_update(double value);
    void update_range_text();
    void enable_buttons(bool enabled);

private:
    void setupForContent();
    void estimate();
    void apply();
    void preview();
    double gradientThreshold() const;
    [[noreturn]] void failUnknownContent();

    Ui::QBackgroundSubtractionWidget* ui;
    double gradientMin = 0.0;
    double gradientMax = 1.0;
    bool estimated = false;
};

} // namespace zv::sarnikui::postpro
