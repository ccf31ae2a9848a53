#pragma once

// The live white-light image of the camera. The white-light controller feeds it every frame
// (copied, so the frame may go), places it, and shows it while the preview runs. The image is
// drawn stretched into the square at the top left whose side is the smaller of the widget's
// width and height; nothing is painted before the first frame. Closing it (hidden, not deleted)
// announces aboutToClose first.
//
// GUI thread only.

#include <framestore/FrameKinds.h>

#include <QImage>
#include <QWidget>

#include <memory>

namespace zv::sarnikui {

class QWhiteLight : public QWidget
{
    Q_OBJECT

public:
    explicit QWhiteLight(QWidget* parent = nullptr);
    ~QWhiteLight() override;

    /// What the widget shows in its top-left square, rendered.
    QImage grabSquareImage();
    /// The last frame as an 8-bit grey indexed image, or null before the first one.
    const QImage* image() const { return m_image.get(); }

signals:
    void aboutToClose();

public slots:
    void onNewImage(framedata::WhiteLight img);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QImage> m_image;
};

} // namespace zv::sarnikui
