#include "sarnikui/widgets/QWhiteLight.h"

#include <storage/utils/ImageConversions.h>

#include <QCloseEvent>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QRgb>

#include <algorithm>

namespace zv::sarnikui {
namespace {

const QList<QRgb>& greyTable()
{
    static const QList<QRgb> table = [] {
        QList<QRgb> entries;
        entries.reserve(256);
        for (int i = 0; i < 256; ++i)
            entries.append(qRgba(i, i, i, 255));
        return entries;
    }();
    return table;
}

} // namespace

QWhiteLight::QWhiteLight(QWidget* parent) : QWidget(parent)
{
    resize(512, 512);
    setWindowTitle(tr("White Light Window"));
}

QWhiteLight::~QWhiteLight() = default;

QImage QWhiteLight::grabSquareImage()
{
    const int side = std::min(width(), height());
    return grab(QRect(0, 0, side, side)).toImage();
}

void QWhiteLight::onNewImage(framedata::WhiteLight img)
{
    // A view over the frame's packed rows (height is the first dimension), copied whole below.
    const QImage grey = storage::asQImage(img);
    if (grey.isNull()) {
        // A frame without pixels shows nothing, as before the first frame.
        m_image.reset();
        update();
        return;
    }
    const QImage indexed(grey.constBits(), grey.width(), grey.height(), grey.bytesPerLine(), QImage::Format_Indexed8);
    m_image = std::make_unique<QImage>(indexed.copy());
    m_image->setColorTable(greyTable());
    update();
}

void QWhiteLight::closeEvent(QCloseEvent* event)
{
    emit aboutToClose();
    QWidget::closeEvent(event);
}

void QWhiteLight::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!m_image)
        return;
    const int side = std::min(width(), height());
    painter.drawImage(QRect(0, 0, side, side), *m_image);
}

} // namespace zv::sarnikui
