/*
 * Fixes the names and byte layouts shared by the xvol's writers and readers. It settles where vol
 * files lie, which identifier a stored picture or array has, and how annotations travel with the
 * data. Both sides must use the same functions, since a differing identifier would leave a stored
 * entry impossible to find.
 */
#include "storage/xvol_files/XvolLayout.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <fmt/format.h>

#include <QBuffer>
#include <QImageWriter>

namespace zv::storage::xvol {

// Only the last extension is dropped: /data/run.2.xvol gives /data/run.2_vol_files.
boost::filesystem::path volFilesFolder(const boost::filesystem::path& xvolPath)
{
    return xvolPath.parent_path() / (xvolPath.stem().string() + "_vol_files");
}

// Numbers are shown from 1: a well named A1 with number 0 and gridscan index 2 gives
// wellA1_loc01_gridscan3.vol.
std::string volFileName(const Location& location, int gridscanIndex)
{
    std::string name =
        fmt::format("well{}_loc{:02}", location.well().wellName(), location.numberWithinWell().value() + 1);
    if (gridscanIndex >= 0)
        name += fmt::format("_gridscan{}", gridscanIndex + 1);
    return name + ".vol";
}

ImageIdentifier riPreviewId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::RI, FluoChannel::INVALID});
}

ImageIdentifier fluoPreviewId(const FrameIdentifier& frame, FluoChannel channel)
{
    return ImageIdentifier(frame, {ContentType::Fluo, channel});
}

ImageIdentifier maxProjId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::MIP, FluoChannel::INVALID});
}

ImageIdentifier whiteLightId(const FrameIdentifier& frame)
{
    return ImageIdentifier(frame, {ContentType::WhiteLight, FluoChannel::INVALID});
}

QByteArray previewEntry(const QImage& image, const annotations::Annotations& annotations)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    // Qt's default is zlib's strongest level, about ten times slower for a few percent.
    writer.setQuality(80);
    writer.setText(QString::fromStdString(ANNOTATIONS_TEXT_KEY), QString::fromUtf8(propertyToByteArray(annotations)));
    if (!writer.write(image))
        logAndThrow<RuntimeError>(ZV_HERE, "Could not encode the preview: " + writer.errorString().toStdString());
    return png;
}

// No length is stored between the parts: after a 1000-byte stream the JSON starts at byte 1000,
// and the reader must learn that offset from decoding the stream.
QByteArray arrayEntry(const memory::ConstArray<unsigned char, 1>& compressed,
                      const annotations::Annotations& annotations)
{
    QByteArray data(reinterpret_cast<const char*>(compressed.data()), static_cast<qsizetype>(compressed.count()));
    data.append(propertyToByteArray(annotations));
    return data;
}

} // namespace zv::storage::xvol
