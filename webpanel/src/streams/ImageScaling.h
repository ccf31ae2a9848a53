#pragma once

// Nearest-neighbour reduction of the streams' images to the width the page shows. OpenCV's resize
// rather than QImage's scaling, whose large images go through Qt's own thread pool.

#include <QImage>

namespace zv::webpanel::streams {

/// The image at width pixels wide, its aspect ratio kept (height rounded, at least 1), the nearest
/// pixel taken; same format and colour table. Formats of less than a byte per pixel take QImage's
/// fast scaling.
QImage scaledToWidthNearest(const QImage& image, int width);

} // namespace zv::webpanel::streams
