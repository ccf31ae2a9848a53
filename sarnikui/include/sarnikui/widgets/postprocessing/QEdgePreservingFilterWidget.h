#pragma once

// The "Edge Preserving Filter" tool of a post-processing tab: the Perona-Malik diffusion filter,
// previewed and applied by the stage. The controls stay locked from a press until the stage has
// delivered the filtered data.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Widget.h>

namespace Ui {
class QEdgePreservingFilterWidget;
}

namespace zv::sarnikui::postpro {

class QEdgePreservingFilterWidget : public Widget
{
    Q_OBJECT

public:
    /// Iterations, threshold fraction, regularisation.
    struct Parameters
    {
        int t;
        float percent;
        float sigma;
    };

    QEdgePreservingFilterWidget(DetailedContentType contentType, QWidget* parent);
    ~QEdgePreservingFilterWidget() override;

    QString title() override;
    void createPostProcessing() override;
    void makeConnections() override;

    /// What the buttons send, from the current controls.
    Parameters parameters() const;

public slots:
    void onResetPostProcessingUi();

private:
    void apply();
    void preview();
    void enableControls(bool enabled);

    Ui::QEdgePreservingFilterWidget* ui;
};

} // namespace zv::sarnikui::postpro
