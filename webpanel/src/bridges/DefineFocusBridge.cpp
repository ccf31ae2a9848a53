#include "webpanel/bridges/DefineFocusBridge.h"

#include "impl/RecordFromJson.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/streams/CameraServer.h"
#include "../streams/ImageScaling.h"

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/focus/DefineFocusHelper.h>
#include <data_ops/ImageManip.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/RAIIGuard.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <storage/utils/ImageConversions.h>
#include <zvtools/JsonSerializer.h>

#include <QJsonArray>
#include <QTimer>

#include <set>
#include <utility>

namespace zv::webpanel::widgets {

namespace {

/// The page's width of a preview image.
constexpr int PREVIEW_WIDTH = 512;
constexpr int PNG_QUALITY = 80;

QByteArray wellPayload(const zv::Location& location)
{
    return zv::propertyToByteArray(location.well());
}

QJsonArray ascending(const std::set<int>& values)
{
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return array;
}

QJsonObject invalidReport()
{
    return QJsonObject{{QStringLiteral("valid"), false},
                       {QStringLiteral("missingRows"), QJsonArray()},
                       {QStringLiteral("missingCols"), QJsonArray()}};
}

} // namespace

DefineFocusBridge::DefineFocusBridge(WebChannelHelper& channel, zv::acquisition::Api& api,
                                     std::unique_ptr<streams::CameraServer>& cameraServer,
                                     std::unique_ptr<zv::acquisition::DefineFocusHelper> helper)
    : m_helper(std::move(helper)), m_api(api), m_cameraServer(cameraServer)
{
    channel.registerObject(QStringLiteral("define_focus_helper"), this);
    using Helper = zv::acquisition::DefineFocusHelper;
    connect(m_helper.get(), &Helper::whiteLightImage, this, &DefineFocusBridge::onWhiteLightImage);
    connect(m_helper.get(), &Helper::focusDefined, this, &DefineFocusBridge::onFocusDefined);
    connect(m_helper.get(), &Helper::sensitivityCalibrationStarted, this,
            &DefineFocusBridge::sensitivityCalibrationStarted);
    connect(m_helper.get(), &Helper::sensitivityCalibrationFinished, this,
            &DefineFocusBridge::sensitivityCalibrationFinished);
}

DefineFocusBridge::~DefineFocusBridge()
{
    if (m_previewRunning)
        m_helper->cancelWhiteLightPreview();
}

bool DefineFocusBridge::whiteLightPreviewRunning() const
{
    return m_previewRunning;
}

void DefineFocusBridge::onWhiteLightImage(const zv::framedata::WhiteLight& image, const zv::Location& location,
                                          bool isFocusPoint, bool afSuccess)
{
    guardSlot(ZV_HERE, "whiteLightImage", [&] {
        // The picture shares the frame's pixels: the frame stays alive until it has been scaled.
        const zv::framedata::WhiteLight contrasted = zv::data_ops::image_manip::improveWhiteLightContrast(image);
        const QImage scaled = streams::scaledToWidthNearest(zv::storage::asQImage(contrasted), PREVIEW_WIDTH);
        emit whiteLightImage(zv::storage::QImageToBase64(scaled, zv::storage::ExportImageFormat::PNG, PNG_QUALITY),
                             wellPayload(location), isFocusPoint, afSuccess);
    });
}

void DefineFocusBridge::onFocusDefined(zv::acquisition::DefineFocusHelper::ErrorCode code, const std::string& message,
                                       const zv::Location& location)
{
    if (code == zv::acquisition::DefineFocusHelper::LogicError)
        ++m_refusals;
    guardSlot(ZV_HERE, "focusDefined", [&] {
        emit focusDefined(code == zv::acquisition::DefineFocusHelper::Success, QString::fromStdString(message),
                          wellPayload(location), QString::fromStdString(zv::acquisition::str(code)));
    });
}

void DefineFocusBridge::unloadWellplate()
{
    guardSlot(ZV_HERE, "unloadWellplate", [&] { m_helper->unloadWellplate(); });
}

void DefineFocusBridge::wellplateLoaded(QString model)
{
    // An unknown or malformed identifier is logged by the guard; the loaded plate stays.
    guardSlot(ZV_HERE, "wellplateLoaded", [&] {
        const zv::WellPlate& plate = m_api.wellplateCatalogue().at(model.toStdString());
        m_helper->loadWellplate(std::make_unique<zv::WellPlate>(plate));
    });
}

void DefineFocusBridge::resetCurrentLocation()
{
    guardSlot(ZV_HERE, "resetCurrentLocation", [&] { m_helper->resetCurrentLocation(); });
}

void DefineFocusBridge::setParametrizedAreas(QJsonObject parametrizedAreaListJson)
{
    guardSlot(ZV_HERE, "setParametrizedAreas", [&] {
        try {
            m_helper->setParametrizedAreas(
                recordFromQJson<zv::acquisition::ParametrizedAreaList>(parametrizedAreaListJson));
        } catch (const zv::ValidationError& e) {
            webpanelLog()->error("{}:{} Parameter doesn't represent a valid ParametrizedAreaList: {}", ZV_HERE,
                                 e.what());
        }
    });
}

void DefineFocusBridge::resetParametrizedAreas()
{
    guardSlot(ZV_HERE, "resetParametrizedAreas", [&] { m_helper->resetParametrizedAreas(); });
}

qulonglong DefineFocusBridge::totalLocationsToDo()
{
    return guardSlot(ZV_HERE, "totalLocationsToDo",
                     [&] { return static_cast<qulonglong>(m_helper->totalLocationsToDo()); });
}

QJsonObject DefineFocusBridge::validateFocusLocations(QJsonObject addedLocations, QJsonObject removedLocations)
{
    return guardSlot(
        ZV_HERE, "validateFocusLocations",
        [&] {
            zv::LocationList added;
            zv::LocationList removed;
            try {
                added = recordFromQJson<zv::LocationList>(addedLocations);
                removed = recordFromQJson<zv::LocationList>(removedLocations);
            } catch (const zv::ValidationError& e) {
                webpanelLog()->error("{}:{} Parameter doesn't represent a valid LocationList: {}", ZV_HERE, e.what());
                return invalidReport();
            }
            // Without a model the helper reports its refusal and an empty report, which would read
            // as valid.
            const int refusals = m_refusals;
            const zv::InterpolationReport report = m_helper->validateFocusLocations(added, removed);
            if (m_refusals != refusals) {
                webpanelLog()->error("{}:{} The focus locations could not be checked", ZV_HERE);
                return invalidReport();
            }
            return QJsonObject{{QStringLiteral("valid"), report.missingRows.empty() && report.missingCols.empty()},
                               {QStringLiteral("missingRows"), ascending(report.missingRows)},
                               {QStringLiteral("missingCols"), ascending(report.missingCols)}};
        },
        invalidReport());
}

void DefineFocusBridge::updateFocusLocations(QJsonObject addedLocations, QJsonObject removedLocations)
{
    guardSlot(ZV_HERE, "updateFocusLocations", [&] {
        try {
            const auto added = recordFromQJson<zv::LocationList>(addedLocations);
            const auto removed = recordFromQJson<zv::LocationList>(removedLocations);
            m_helper->updateFocusLocations(added, removed);
        } catch (const zv::ValidationError& e) {
            webpanelLog()->error("{}:{} Parameter doesn't represent a valid LocationList: {}", ZV_HERE, e.what());
        }
    });
}

void DefineFocusBridge::setFocus()
{
    guardSlot(ZV_HERE, "setFocus", [&] { m_helper->setFocus(); });
}

bool DefineFocusBridge::done()
{
    return guardSlot(ZV_HERE, "done", [&] { return m_helper->done(); });
}

void DefineFocusBridge::moveToLocation(QJsonObject wellAddress, int numberWithinWell)
{
    guardSlot(ZV_HERE, "moveToLocation", [&] {
        try {
            const auto well = recordFromQJson<zv::WellAddress>(wellAddress);
            m_helper->moveToLocation(zv::Location(well, zv::Position(), numberWithinWell, "location", "Location"));
        } catch (const zv::ValidationError& e) {
            webpanelLog()->error("{}:{} Parameter doesn't represent a valid well address: {}", ZV_HERE, e.what());
        }
    });
}

bool DefineFocusBridge::moveZFocus(double zFocusInMicrometers)
{
    return guardSlot(ZV_HERE, "moveZFocus", [&] {
        return m_helper->moveZFocus(zv::acquisition::DefineFocusHelper::DistanceMicrometres(zFocusInMicrometers));
    });
}

bool DefineFocusBridge::moveToGridscan(int gridscanSize, int gridscanIndex)
{
    return guardSlot(ZV_HERE, "moveToGridscan", [&] {
        if (gridscanSize < 0 || gridscanIndex < 0) {
            webpanelLog()->error("{}:{} Invalid gridscan parameters. size: {} <0 or index: {}<0.", ZV_HERE,
                                 gridscanSize, gridscanIndex);
            return false;
        }
        return m_helper->moveToGridscan(static_cast<unsigned>(gridscanSize), static_cast<unsigned>(gridscanIndex));
    });
}

QJsonObject DefineFocusBridge::currentLocation()
{
    return guardSlot(ZV_HERE, "currentLocation", [&] { return propertyToQJson(m_helper->currentLocation()); });
}

QJsonObject DefineFocusBridge::focusDzVsRi()
{
    return guardSlot(ZV_HERE, "focusDzVsRi", [&] { return m_helper->focusDzVsRi(); });
}

zv::FocusMap DefineFocusBridge::focusMap()
{
    return m_helper->focusMap();
}

void DefineFocusBridge::dumpAFImages()
{
    guardSlot(ZV_HERE, "dumpAFImages", [&] { m_helper->dumpAFImages(); });
}

void DefineFocusBridge::startWhiteLightPreview()
{
    if (m_previewRunning) {
        // Waiting for the running preview here would hold the thread that preview runs on.
        webpanelLog()->warn("{}:{} White light preview already running", ZV_HERE);
        emit whiteLightPreviewFinished(false, QStringLiteral("White light preview already running"));
        return;
    }
    m_previewRunning = true;
    // After the slot has answered: the preview's own waits serve the page's calls meanwhile.
    QTimer::singleShot(0, this, [this] { runPreview(); });
}

void DefineFocusBridge::runPreview()
{
    bool success = false;
    QString message;
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Error running WL preview",
        [&] {
            std::unique_ptr<zv::RAIIGuard> liveImagesHeld;
            if (m_cameraServer)
                liveImagesHeld = m_cameraServer->temporarilyBlockIncomingImages();
            const auto [previewed, text] = m_helper->whiteLightPreview();
            liveImagesHeld.reset();
            success = previewed;
            message = QString::fromStdString(text);
        },
        [&] {
            success = false;
            message = QStringLiteral("Error running WL preview");
        });
    m_previewRunning = false;
    emit whiteLightPreviewFinished(success, message);
}

void DefineFocusBridge::cancelWhiteLightPreview()
{
    guardSlot(ZV_HERE, "cancelWhiteLightPreview", [&] { m_helper->cancelWhiteLightPreview(); });
}

} // namespace zv::webpanel::widgets
