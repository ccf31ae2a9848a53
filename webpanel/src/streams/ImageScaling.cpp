#include "streams/ImageScaling.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace zv::webpanel::streams {

QImage scaledToWidthNearest(const QImage& image, int width)
{
    if (image.isNull() || width <= 0)
        return QImage();
    if (image.depth() % 8 != 0)
        return image.scaledToWidth(width, Qt::FastTransformation);
    const int height = std::max(1, static_cast<int>(std::lround(double(image.height()) * width / image.width())));
    const int channels = image.depth() / 8;
    QImage scaled(width, height, image.format());
    if (scaled.isNull())
        return scaled;
    scaled.setColorTable(image.colorTable());
    const cv::Mat source(image.height(), image.width(), CV_8UC(channels), const_cast<uchar*>(image.constBits()),
                         static_cast<std::size_t>(image.bytesPerLine()));
    cv::Mat target(height, width, CV_8UC(channels), scaled.bits(), static_cast<std::size_t>(scaled.bytesPerLine()));
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_NEAREST);
    return scaled;
}

} // namespace zv::webpanel::streams
