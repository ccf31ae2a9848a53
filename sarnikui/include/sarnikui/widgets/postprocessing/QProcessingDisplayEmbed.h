#pragma once

// The widget inside a post-processing tab's display: one picture made of the unprocessed image
// left of a vertical divider and the processed image right of it. The divider is dragged on a
// band of +-3 % of the image width, the wheel and a right drag zoom, Shift + left drag pans, and
// any other vertical left drag asks for the next or previous z slice. It owns the images it is
// given. Without an unprocessed image the view is black and ignores input.
//
// GUI thread only.

#include <sarnikui/widgets/ImageViewport.h>

#include <QImage>
#include <QPointF>
#include <QWidget>

class QProcessingDisplayEmbed : public QWidget
{
    Q_OBJECT

public:
    explicit QProcessingDisplayEmbed(QWidget* parent = nullptr);
    ~QProcessingDisplayEmbed() override;

    /// A copy of pre with the columns from int(width x split + 0.5) on taken from post. Only the
    /// rectangle both images cover is replaced, both seen as 32-bit pixels: images of other sizes
    /// or formats never write outside the copy. A null pre gives a null image.
    static QImage composeImage(const QImage* pre, const QImage* post, float split);
    QImage composeImage() const;

    QPointF widgetToImage(const QPointF& p) const;
    QPointF imageToWidget(const QPointF& p) const;
    /// Whether widget column x lies on the divider's band.
    bool onDivider(int x) const;

    // Read-only views of the state, for the owner and the tests.
    float currentSplitPosition() const { return splitPosition; }
    const zv::sarnikui::ImageViewport& currentViewport() const { return *viewport; }

signals:
    void requestNewZSlice(int);

public slots:
    void onPreProcessedImage(QImage* image);
    void onPostProcessedImage(QImage* image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF imageRect() const;
    QRectF widgetRect() const;

    float splitPosition = 0.5f;
    QImage* postImage = nullptr;
    QImage* preImage = nullptr;
    zv::sarnikui::ImageViewport* viewport;
    bool pressed = false;
    bool draggingDivider = false;
    QPointF lastMousePos;
};
