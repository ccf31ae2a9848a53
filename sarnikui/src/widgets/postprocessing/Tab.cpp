#include "sarnikui/widgets/postprocessing/Tab.h"

#include "ui_QPostProcessingTab.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/postprocessing/Container.h"
#include "sarnikui/widgets/postprocessing/QFoldableWidget.h"
#include "sarnikui/widgets/postprocessing/QHistogramWidget.h"
#include "sarnikui/widgets/postprocessing/Widget.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/Display.h>
#include <processing/ppmgmt/DisplayFluo.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <processing/ppmgmt/Pipeline.h>
#include <processing/ppmgmt/PostProcessing.h>

#include <spdlog/common.h>

#include <QScrollBar>

#include <algorithm>
#include <string>
#include <string_view>

namespace zv::sarnikui::postpro {

namespace {

/// The margin the tool section's own layout keeps on each side of its tool.
constexpr int TOOL_MARGIN = 11;

[[noreturn]] void fail(std::string_view source, int line, const std::string& message)
{
    throwLoggedLogicError(logger::located(source, line, message), message, spdlog::level::err);
}

} // namespace

Tab::Tab(DetailedContentType contentType, postprocessing::Pipeline* pipeline, QWidget* container)
    : QWidget(container), containerWidget(container), ui(new Ui::QPostProcessingTab), contentType(contentType),
      pipeline(pipeline)
{
    // A tab that cannot be made (a container of another kind) leaves nothing behind: its
    // destructor does not run.
    try {
        if (contentType.first == ContentType::RI)
            display = new postprocessing::DisplayRI();
        else if (contentType.first == ContentType::Fluo)
            display = new postprocessing::DisplayFluo();
        ui->setupUi(this);
        refreshHistory();

        auto* contents = new QWidget();
        toolsLayout = new QVBoxLayout(contents);
        ui->scrollArea->setWidget(contents);
        ui->scrollArea->setStyleSheet("background-color:transparent;");
        makeConnections();
    } catch (...) {
        delete ui;
        delete display;
        throw;
    }
    // Only refractive-index and fluorescence tabs have a display stage; a tab of another kind
    // shows no images.
    if (display)
        pipeline->setPostProcessing(display, true);
}

Tab::~Tab()
{
    if (display)
        pipeline->removePostProcessing(display, true);
    for (const auto& tool : tools)
        pipeline->removePostProcessing(tool.first, false);
    delete ui;
    delete display;
    for (const auto& tool : tools)
        delete tool.second;
    tools.clear();
}

void Tab::addProcessings(std::set<Definitions::PostProcessingType> ppTypeSet)
{
    for (Definitions::PostProcessingType type : ppTypeSet) {
        Widget* widget = Definitions::createWidget(type, contentType, this);
        addToolSection(widget, widget->title());
        tools.append({widget->postProcessing(), widget});
    }
    toolsLayout->addStretch(0);
    // A scroll area does not take the width of what it holds: the tools' column is made as wide as
    // their texts and fields need, beside the margins and room for the scroll bar.
    int widest = 0;
    for (const auto& tool : tools) {
        tool.second->ensurePolished();
        widest = std::max(widest, tool.second->minimumSizeHint().width());
    }
    const QMargins margins = toolsLayout->contentsMargins();
    ui->scrollArea->setMinimumWidth(widest + margins.left() + margins.right() + 2 * ui->scrollArea->frameWidth()
                                    + ui->scrollArea->verticalScrollBar()->sizeHint().width() + 2 * TOOL_MARGIN);
    for (const auto& tool : tools)
        pipeline->setPostProcessing(tool.first, false);
    connectTools();
}

void Tab::addToolSection(QWidget* widget, const QString& title)
{
    auto* layout = new QVBoxLayout();
    layout->addWidget(widget);
    auto* section = new QFoldableWidget(title, 300, nullptr);
    section->setContentLayout(layout);
    toolsLayout->addWidget(section);
}

void Tab::connectTools()
{
    for (const auto& tool : tools) {
        connect(tool.first, &postprocessing::PostProcessing::insertStep, pipeline,
                &postprocessing::Pipeline::onInsertStep);
        if (display)
            connect(tool.first, &postprocessing::PostProcessing::postProcessedData, display,
                    &postprocessing::Display::onPostProcessedData);
    }
}

void Tab::refreshHistory()
{
    ui->historyCombo->clear();
    for (const auto& entry : pipeline->historyList())
        ui->historyCombo->addItem(entry.second);
    historyIndex = pipeline->currentStepIndex();
    ui->historyCombo->setCurrentIndex(historyIndex);
}

void Tab::onUndo()
{
    if (historyIndex - 1 >= 0) {
        --historyIndex;
        ui->historyCombo->setCurrentIndex(historyIndex);
    }
    pipeline->onUndoSteps(1);
}

void Tab::onRedo()
{
    if (historyIndex + 1 < ui->historyCombo->count()) {
        ++historyIndex;
        ui->historyCombo->setCurrentIndex(historyIndex);
    }
    pipeline->onRedoSteps(1);
}

void Tab::onReset()
{
    historyIndex = 0;
    ui->historyCombo->setCurrentIndex(0);
    pipeline->onResetSteps();
}

void Tab::onHistoryActivated(int index)
{
    const int difference = index - historyIndex;
    if (difference < 0)
        pipeline->onUndoSteps(-difference);
    else if (difference > 0)
        pipeline->onRedoSteps(difference);
    historyIndex = index;
}

void Tab::setColorMap(const zv::ColorMap* func)
{
    if (display)
        display->setColorMap(func);
}

void Tab::setGlobalRiMinMax(double min, double max)
{
    for (const auto& tool : tools) {
        if (auto* histogram = dynamic_cast<QHistogramWidget*>(tool.second))
            emit histogram->setGlobalRiMinMax(min, max);
    }
    if (display)
        display->setDynamicRange(static_cast<float>(min), static_cast<float>(max));
}

void Tab::onZSliceChanged(int slice)
{
    if (contentType.first != ContentType::RI)
        return;
    auto* ri = dynamic_cast<postprocessing::DisplayRI*>(display);
    if (!ri)
        fail(ZV_HERE, "Cast error");
    ri->setZSlice(slice);
}

void Tab::makeConnections()
{
    connect(ui->undoButton, &QPushButton::released, this, &Tab::onUndo);
    connect(ui->redoButton, &QPushButton::released, this, &Tab::onRedo);
    connect(ui->resetButton, &QPushButton::released, this, &Tab::onReset);
    connect(ui->historyCombo, &QComboBox::activated, this, &Tab::onHistoryActivated);
    connect(pipeline, &postprocessing::Pipeline::historyChanged, this, &Tab::refreshHistory);
    if (display) {
        // The display stage sends images by value; the view takes ownership of each one.
        QProcessingDisplay* view = ui->displayWidget;
        connect(display, &postprocessing::Display::preProcessedImage, view,
                [view](const QImage& image) { view->onPreProcessedImage(new QImage(image)); });
        connect(display, &postprocessing::Display::postProcessedImage, view,
                [view](const QImage& image) { view->onPostProcessedImage(new QImage(image)); });
    }
    auto* container = qobject_cast<Container*>(parent());
    if (container && contentType.first == ContentType::RI)
        connect(ui->displayWidget, &QProcessingDisplay::requestNewZSlice, container, &Container::requestNewZSlice);
    if (!container)
        fail(ZV_HERE, "Unable to cast object to Container");
    connect(container, &Container::zSliceChanged, this, &Tab::onZSliceChanged);
}

} // namespace zv::sarnikui::postpro
