#include "sarnikui/widgets/postprocessing/Container.h"

#include "ui_QPostProcessingContainer.h"

#include "sarnikui/widgets/postprocessing/Tab.h"

#include <api/PostProcessingManager.h>

#include <QCloseEvent>

namespace zv::sarnikui::postpro {

Container::Container(PostProcessingManager& manager, QWidget* parent)
    : QTabWidget(parent), ui(new Ui::QPostProcessingContainer), manager(manager)
{
    ui->setupUi(this);
    setWindowTitle("Post-processing window");
    setStyleSheet("QTabWidget {background-color: #808080; border: 1px solid #23282b; }QTabWidget::pane "
                  "{background-color: #808080; border: 1px solid #23282b; } QTabBar::tab { background: #B0B0B0;} "
                  "QTabBar::tab { min-width: 30ex; }");
}

Container::~Container()
{
    delete ui;
}

QString Container::tabTitle(const DetailedContentType& type)
{
    switch (type.first) {
    case ContentType::RI:
        return "Refractive Index";
    case ContentType::Fluo:
        return QString::fromStdString(fluoChannelDisplayName(type.second));
    case ContentType::Overlayed:
        return "Overlay";
    default:
        return "Not applicable";
    }
}

void Container::setContentSet(std::set<DetailedContentType> set)
{
    while (count() > 0) {
        QWidget* tab = widget(0);
        tab->close();
        tab->deleteLater();
        removeTab(0);
    }
    contentSet = std::move(set);
    for (const DetailedContentType& type : contentSet) {
        postprocessing::Pipeline* pipeline = manager.pipeline(type);
        addTab(new Tab(type, pipeline, this), tabTitle(type));
    }
}

void Container::setProcessingSet(std::set<Definitions::PostProcessingType> ppTypeSet)
{
    for (int i = 0; i < count(); ++i) {
        if (auto* tab = qobject_cast<Tab*>(widget(i)))
            tab->addProcessings(ppTypeSet);
    }
}

void Container::setColorMap(const zv::ColorMap* func)
{
    for (int i = 0; i < count(); ++i) {
        if (auto* tab = qobject_cast<Tab*>(widget(i)))
            tab->setColorMap(func);
    }
}

void Container::setGlobalRiMinMax(double min, double max)
{
    for (int i = 0; i < count(); ++i) {
        if (auto* tab = qobject_cast<Tab*>(widget(i)))
            tab->setGlobalRiMinMax(min, max);
    }
}

void Container::closeEvent(QCloseEvent* event)
{
    emit aboutToClose();
    QTabWidget::closeEvent(event);
}

} // namespace zv::sarnikui::postpro
