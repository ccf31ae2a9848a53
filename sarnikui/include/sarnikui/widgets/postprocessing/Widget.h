#pragma once

// The base of the tool widgets of a post-processing tab: each owns one processing stage, made
// for its content by the subclass at the end of its constructor.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Definitions.h>

#include <QString>
#include <QWidget>

namespace zv::postprocessing {
class PostProcessing;
}

namespace zv::sarnikui::postpro {

class Widget : public QWidget
{
    Q_OBJECT

public:
    Widget(DetailedContentType contentType, QWidget* parent);
    /// Deletes the stage.
    ~Widget() override;

    zv::postprocessing::PostProcessing* postProcessing() const { return stage; }

    virtual QString title() = 0;
    virtual void createPostProcessing() = 0;
    virtual void makeConnections() = 0;

protected:
    zv::postprocessing::PostProcessing* stage = nullptr;
    DetailedContentType contentType;
    QWidget* owner;
};

} // namespace zv::sarnikui::postpro
