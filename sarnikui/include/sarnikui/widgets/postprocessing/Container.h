#pragma once

// The post-processing window: a tab widget with one tab per content of the open acquisition (the
// refractive-index volume and each fluorescence channel), each working on the pipeline that the
// post-processing manager keeps for that content.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Definitions.h>

#include <algochain/StainColor.h>
#include <definitions/fluo/FluoChannel.h>

#include <QString>
#include <QTabWidget>

#include <set>

namespace Ui {
class QPostProcessingContainer;
}

namespace zv {
class PostProcessingManager;
struct ColorMap;
} // namespace zv

namespace zv::sarnikui::postpro {

class Container : public QTabWidget
{
    Q_OBJECT

public:
    Container(PostProcessingManager& manager, QWidget* parent);
    ~Container() override;

    /// "Refractive Index", the channel's display name, "Overlay" or "Not applicable".
    static QString tabTitle(const DetailedContentType& type);

signals:
    void aboutToClose();
    void fluoParamsChanged(StainColor color, int opacity, FluoChannel channel);
    void zSliceChanged(int slice);
    void requestNewZSlice(int difference);

public slots:
    /// Removes every tab (closed, deleted later) and makes one without tools per content, in set order.
    void setContentSet(std::set<DetailedContentType> contentSet);
    /// Adds the tools to every tab.
    void setProcessingSet(std::set<Definitions::PostProcessingType> ppTypeSet);
    void setColorMap(const zv::ColorMap* func);
    void setGlobalRiMinMax(double min, double max);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::QPostProcessingContainer* ui;
    std::set<DetailedContentType> contentSet;
    PostProcessingManager& manager;
};

} // namespace zv::sarnikui::postpro
