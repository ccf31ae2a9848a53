#include "export_core/Exporter.h"

#include "ExportXvolHelper.h"
#include "ExporterImpl.h"
#include "export_core/ExportApi.h"
#include "export_core/ExportOptions.h"
#include "export_core/ExportProcess.h"
#include "export_core/LogAndThrow.h"

#include <storage/OpenedFilesCoordinator.h>

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QMetaObject>
#include <QMetaType>
#include <QSettings>
#include <QTimer>

#include <exception>
#include <type_traits>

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

Exporter::~Exporter()
{
    // Everything of this exporter stays whole while the runs end: what they post to this thread
    // is served, the last location's notices included.
    if (d->xvolHelper)
        d->xvolHelper->abandon();
    d->waitForRuns();
}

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

std::vector<boost::filesystem::path> Exporter::listOutputCandidates() const
{
    return d->listOutputCandidates();
}

void Exporter::serialiseOptions(bool save)
{
    QSettings settings;
    settings.beginGroup("Export");
    settings.beginGroup("PreviousSettings");
    // Read with the field's value as default: a missing key leaves the field as it is.
    const auto integer = [&](const char* key, auto& field) {
        using Field = std::remove_reference_t<decltype(field)>;
        if (save)
            settings.setValue(key, static_cast<int>(field));
        else
            field = static_cast<Field>(settings.value(key, static_cast<int>(field)).toInt());
    };
    const auto flag = [&](const char* key, bool& field) {
        if (save)
            settings.setValue(key, field ? 1 : 0);
        else
            field = settings.value(key, field ? 1 : 0).toInt() != 0;
    };
    LocationOptions& location = d->locationOptions;
    RangeOptions& frames = d->frameOptions;
    ContentOptions& content = d->contentOptions;
    RangeOptions& slicing = d->slicingOptions;
    FormatOptions& format = d->formatOptions;
    NamingOptions& naming = d->namingOptions;
    integer("Location", location.mode);
    integer("Gridscan", d->gridscanOptions.mode);
    integer("Frame", frames.mode);
    integer("FrameFirst", frames.range.first);
    integer("FrameLast", frames.range.last);
    integer("FrameStride", frames.range.stride);
    integer("ContentType", content.contentType);
    integer("ContentFluo", content.fluoChannel);
    flag("ContentPostPro", content.postProcessing);
    integer("Slicing", slicing.mode);
    integer("SlicingFirst", slicing.range.first);
    integer("SlicingLast", slicing.range.last);
    integer("Format", format.choice);
    flag("Format3D", format.stack3D);
    if (save)
        settings.setValue("FormatFPS", format.fps);
    else
        format.fps = settings.value("FormatFPS", format.fps).toDouble();
    if (save)
        settings.setValue("NamingRoot", qstringFromPath(naming.root));
    else
        naming.root = pathFromQString(settings.value("NamingRoot", qstringFromPath(naming.root)).toString());
    integer("NamingLocation", naming.locationNaming);
    integer("NamingGridscan", naming.gridscanNaming);
    integer("NamingFrame", naming.frameNaming);
    integer("NamingSlicing", naming.slicingNaming);
    settings.endGroup();
    settings.endGroup();
}

void Exporter::startExport()
{
    serialiseOptions(true);
    if (d->coordinator.mode() == storage::OpenedFilesCoordinator::Mode::VOL)
        exportVol();
    else
        exportXVol();
}

void Exporter::reportErrorLater(const QString& description)
{
    QMetaObject::invokeMethod(
        this, [this, description] { emit reportError(description); }, Qt::QueuedConnection);
}

void Exporter::finishWithoutExport()
{
    QMetaObject::invokeMethod(
        this, [this] { emit finished(false); }, Qt::QueuedConnection);
}

void Exporter::exportVol()
{
    try {
        d->createProcess(d->coordinator.mainVolFile(), defaultLocation(), -1);
    } catch (const std::exception& refused) {
        // Logged where it was raised; the user reads it where the export ends.
        logger::getLogger(LOGGER_NAME)->error("{}:{} the export cannot start: {}", ZV_HERE, refused.what());
        reportErrorLater(QString::fromStdString(refused.what()));
        finishWithoutExport();
        return;
    }
    Process* process = d->process.get();
    if (process == nullptr) {
        logger::getLogger(LOGGER_NAME)->info("{}:{} no selected frame lies in the file; nothing exported", ZV_HERE);
        reportErrorLater(QStringLiteral("No selected frame lies in the file: nothing was exported"));
        finishWithoutExport();
        return;
    }
    // The process emits its failures on this thread, before its end.
    connect(process, &Process::error, this,
            [this](const std::exception& failure) { emit reportError(QString::fromStdString(failure.what())); });
    connect(process, &Process::finished, this, &Exporter::finished);
    connect(process, &Process::progress, this, &Exporter::progress);
    connect(process, &Process::exportingTo, this, &Exporter::exportingTo);
    connect(this, &Exporter::cancel, process, &Process::cancel);
    d->startProcess();
}

void Exporter::exportXVol()
{
    auto* helper = new ExportXvolHelper(*d);
    d->xvolHelper = helper;
    connect(this, &Exporter::cancel, helper, &ExportXvolHelper::cancel);
    connect(helper, &ExportXvolHelper::error, this, &Exporter::reportError);
    connect(helper, &ExportXvolHelper::progress, this, &Exporter::progress);
    connect(helper, &ExportXvolHelper::exportingTo, this, &Exporter::exportingTo);
    connect(helper, &ExportXvolHelper::finished, this, [this, helper](bool success) {
        helper->deleteLater();
        d->dropProcess();
        emit finished(success);
    });
    QTimer::singleShot(0, helper, &ExportXvolHelper::exportCurrentVol);
}

} // namespace zv::export_core
