#include "export_core/Exporter.h"

#include "ExporterImpl.h"

#include <boost/filesystem/operations.hpp>

#include <QMetaType>

namespace zv::export_core {

namespace {

void registerPathType()
{
    // exportingTo crosses threads: the name is the one the signal's signature uses.
    qRegisterMetaType<boost::filesystem::path>("boost::filesystem::path");
}

} // namespace

Exporter::Exporter(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
                   const LocationList& preselection)
    : d(std::make_unique<ExporterImpl>(coordinator, postProcessing, preselection, 0, std::pair<int, int>(-1, -1), false,
                                       Rendering::RenderingParams{}))
{
    registerPathType();
    serialiseOptions(false);
    if (!hasLocationOptions())
        confirmLocation();
}

Exporter::Exporter(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
                   int currentFrame, const Rendering::RenderingParams& renderingParams,
                   const std::pair<int, int>& frameRange)
    : d(std::make_unique<ExporterImpl>(coordinator, postProcessing, LocationList(), currentFrame, frameRange, true,
                                       renderingParams))
{
    registerPathType();
    serialiseOptions(false);
    // Frames are probed in a location file: with an .xvol, every location is selected first (no
    // preselection), which opens one and settles what has no choice after it.
    if (d->xvolOpen())
        confirmLocation();
    else if (!hasFrameOptions())
        confirmFrame();
}

Exporter::~Exporter() = default;

LocationOptions& Exporter::locationOptions()
{
    return d->locationOptions;
}

GridscanOptions& Exporter::gridscanOptions()
{
    return d->gridscanOptions;
}

RangeOptions& Exporter::frameOptions()
{
    return d->frameOptions;
}

ContentOptions& Exporter::contentOptions()
{
    return d->contentOptions;
}

RangeOptions& Exporter::slicingOptions()
{
    return d->slicingOptions;
}

FormatOptions& Exporter::formatOptions()
{
    return d->formatOptions;
}

NamingOptions& Exporter::namingOptions()
{
    return d->namingOptions;
}

bool Exporter::hasLocationOptions() const
{
    return d->hasLocationOptions();
}

bool Exporter::hasGridscanOptions() const
{
    return d->hasGridscanOptions();
}

bool Exporter::hasFrameOptions() const
{
    return d->hasFrameOptions();
}

bool Exporter::hasContentOptions() const
{
    return d->hasContentOptions();
}

bool Exporter::hasSlicingOptions() const
{
    return d->hasSlicingOptions();
}

bool Exporter::hasFormatOptions() const
{
    return true;
}

bool Exporter::hasNamingOptions() const
{
    return true;
}

bool Exporter::canExport() const
{
    return d->exportPossible;
}

bool Exporter::isExporting() const
{
    return d->process != nullptr;
}

bool Exporter::confirmLocation()
{
    if (d->xvolOpen())
        d->openSelectedVolFile();
    if (!canExport())
        return false;
    d->computeExportedLocations();
    d->computeFrameBounds();
    if (!hasGridscanOptions())
        confirmGridscan();
    return true;
}

bool Exporter::confirmGridscan()
{
    d->computeExportedLocations();
    if (!hasFrameOptions())
        confirmFrame();
    return true;
}

bool Exporter::confirmFrame()
{
    d->computeFrameList();
    d->namingOptions.slices.clear();
    d->recomputeContentOptions();
    if (!hasContentOptions())
        confirmContent();
    return true;
}

bool Exporter::confirmContent()
{
    d->computeSliceBounds();
    if (!hasSlicingOptions())
        confirmSlicing();
    return true;
}

bool Exporter::confirmSlicing()
{
    d->computeSliceList();
    return true;
}

bool Exporter::confirmFormat()
{
    d->formatConfirmed = true;
    return true;
}

bool Exporter::confirmNaming()
{
    boost::system::error_code ignored;
    return boost::filesystem::exists(d->namingOptions.root, ignored);
}

std::vector<std::string> Exporter::initialWarnings() const
{
    return d->initialWarnings;
}

void Exporter::serialiseOptions(bool /*save*/)
{
    // No choices are kept between exports yet: a new exporter starts from its initial records.
}

} // namespace zv::export_core
