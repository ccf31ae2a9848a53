#pragma once

// One tab of the post-processing window: the comparison display of the unprocessed and the
// processed image with the history selector, and a column of foldable tool sections with
// "Reset", "Undo" and "Redo". The pipeline belongs to the post-processing manager; the tab owns
// its display stage and its tool widgets (each owning its stage). Its parent must be the Container.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Definitions.h>

#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <set>
#include <utility>

namespace Ui {
class QPostProcessingTab;
}

namespace zv {
struct ColorMap;
}

namespace zv::postprocessing {
class Display;
class Pipeline;
class PostProcessing;
} // namespace zv::postprocessing

namespace zv::sarnikui::postpro {

class Widget;

class Tab : public QWidget
{
    Q_OBJECT

public:
    Tab(DetailedContentType contentType, zv::postprocessing::Pipeline* pipeline, QWidget* container);
    ~Tab() override;

    QWidget* container() const { return containerWidget; }

    // Read-only views, for the owner and the tests.
    zv::postprocessing::Display* displayStage() const { return display; }
    const QList<std::pair<zv::postprocessing::PostProcessing*, Widget*>>& toolList() const { return tools; }
    int currentHistoryIndex() const { return historyIndex; }

public slots:
    void addProcessings(std::set<Definitions::PostProcessingType> ppTypeSet);
    virtual void setColorMap(const zv::ColorMap* func);
    virtual void setGlobalRiMinMax(double min, double max);

private:
    void addToolSection(QWidget* widget, const QString& title);
    void connectTools();
    void makeConnections();
    void refreshHistory();
    void onUndo();
    void onRedo();
    void onReset();
    void onHistoryActivated(int index);
    void onZSliceChanged(int slice);

    QWidget* containerWidget;
    Ui::QPostProcessingTab* ui;
    DetailedContentType contentType;
    zv::postprocessing::Pipeline* pipeline;
    zv::postprocessing::Display* display = nullptr;
    QList<std::pair<zv::postprocessing::PostProcessing*, Widget*>> tools;
    int historyIndex = 0;
    QVBoxLayout* toolsLayout = nullptr;
};

} // namespace zv::sarnikui::postpro
