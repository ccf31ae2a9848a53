#pragma once

// Frames as Qt images and back, images as encoded bytes or base64 text and back. No state: every
// function may run on any thread at once.

#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>

#include <QByteArray>
#include <QImage>

#include <utility>

namespace zv::storage {

/// The encodings of exported images; any other value is refused with zv::LogicError
/// "Unknown image format: <value>".
enum class ExportImageFormat : int
{
    PNG = 0,
};

/// The image encoded in format at quality (passed to Qt's writer unchanged). An image that does
/// not encode (a null image) gives an empty array, and the failure is logged.
QByteArray toByteArray(QImage image, ExportImageFormat format, int quality);
/// The image that bytes hold in format; bytes that do not decode give a null image.
QImage toQImage(QByteArray bytes, ExportImageFormat format);
/// Base64 (standard alphabet, padded) of toByteArray.
QByteArray QImageToBase64(const QImage& image, ExportImageFormat format, int quality);
/// toQImage of the base64 text; characters outside the alphabet are skipped.
QImage base64ToQImage(const QByteArray& text, ExportImageFormat format);

/// An 8-bit grey image over the frame's pixels, not copied: read-only and valid only while the
/// frame's pixel buffer lives. Width is the frame's second dimension, height its first.
QImage asQImage(const framedata::WhiteLight& frame);
QImage asQImage(const framedata::FluoImage& frame);
/// A new 8-bit grey image: each value mapped linearly from the plane's minimum..maximum RI to
/// 0..255, values outside that range clamped. Minimum above maximum: zv::RuntimeError; equal:
/// a warning and an all-zero image.
QImage asQImage(const framedata::RIPlane& plane);
/// The same grey as 32-bit ARGB with the low 8 bits of alpha in every pixel; equal minimum and
/// maximum give opaque black.
QImage asQImageARGB(const framedata::RIPlane& plane, int alpha);

/// A fluorescence frame of dimensions (height, width) holding a copy of the image's pixels (as
/// 8-bit grey), with the fluorescence record built from the annotations. Annotations that hold
/// no valid fluorescence parameters give an error log and an empty frame.
framedata::FluoImage asFluoImage(const std::pair<QImage, annotations::Annotations>& imageAndAnnotations);

} // namespace zv::storage
