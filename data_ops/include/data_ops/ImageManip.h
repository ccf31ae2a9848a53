#pragma once

// Masks, projections and fluorescence images made into pictures: coloured label masks, object
// contours, overlays and a contrast stretch of white-light images. Stateless; any thread.
// Colours are six hexadecimal digits RRGGBB without "#".

#include <framestore/FrameKinds.h>
#include <memory/ManagedCPUArray.h>

#include <QImage>
#include <QRgb>
#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zv::data_ops::image_manip {

using Mask = memory::ManagedCPUArray<unsigned short, 2>;
using ColorList = std::vector<std::string>;

/// The built-in mask palette.
const ColorList& defaultMaskColors();

/// The ARGB value of "#" + alphaPrefix + color.
QRgb colorFromHex(const std::string& alphaPrefix, const std::string& color);
/// Entry 0 the background (transparent black, or black with the prefix's alpha), then one entry
/// per colour in order.
QVector<QRgb> makeMaskColorTable(const std::string& alphaPrefix, const ColorList& colors, bool transparentBackground);

/// An 8-bit indexed image of the mask; label l > 0 takes colour ((l - 1) mod 256) mod n. An
/// empty list takes the built-in palette with its black background (alpha B3).
QImage colorMask(const Mask& mask, const ColorList& colors, bool transparentBackground);
/// The object pixels within two pixels of another label; the image edge is no border.
Mask buildContour(const Mask& mask);
/// Draws the coloured contour of the mask onto image (Exclusion composition).
void addMaskContour(QImage& image, const Mask& mask, const ColorList& colors);
/// Only the given labels kept, every other pixel 0.
std::shared_ptr<Mask> filterMask(std::shared_ptr<const Mask> mask, const std::set<int>& labels);
/// The fluorescence values in the channel's colour, transparent where 0.
QImage colorFluoImage(const framedata::FluoImage& image);
/// The grey projection with each coloured fluorescence image drawn over it (Overlay).
/// zv::RuntimeError "Fluo(w,h) and MIP(W,H) size mismatch".
QImage createFluoOverlay(const framedata::RIPlane& projection, const std::vector<framedata::FluoImage>& images);
/// The grey projection with the faint mask colours added. zv::RuntimeError
/// "Mask(w,h) and MIP(W,H) size mismatch".
QImage createOverlay(const framedata::RIPlane& projection, const Mask& mask, const ColorList& colors);
/// Stretches the 2nd to 98th percentile to 0..255; unchanged when they differ by 2 or less.
framedata::WhiteLight improveWhiteLightContrast(const framedata::WhiteLight& image);

/// The p-th percentile of sorted values, interpolated between neighbours; NaN when empty.
double percentileOfSorted(const std::vector<unsigned char>& sorted, double p);

} // namespace zv::data_ops::image_manip
