#pragma once

// A container that keeps its one child widget at a fixed width-to-height ratio, centred between
// two stretching spacers (beside it when the space is too wide, above and below when too tall).
// The first widget child becomes the contained widget for the container's whole life; a later,
// different widget child is refused: logged on "Gui", hidden, and left out of the layout.
//
// GUI thread only.

#include <QPointer>
#include <QWidget>

class AspectRatioWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AspectRatioWidget(QWidget* parent = nullptr);
    ~AspectRatioWidget() override;

public slots:
    /// Width divided by height; applied at once to the current size. A ratio of 0 (or below)
    /// leaves the layout's shares as they are.
    void setRatio(double r);

protected:
    /// The contained widget; null before the first widget child.
    QWidget* widget() const;

    void childEvent(QChildEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void distribute(const QSize& size);

    double m_ratio = 1.0;
    // Once taken, the place stays taken, even after the contained widget is gone.
    bool m_taken = false;
    QPointer<QWidget> m_widget;
};
