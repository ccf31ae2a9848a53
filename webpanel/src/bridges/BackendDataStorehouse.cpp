#include "webpanel/bridges/BackendDataStorehouse.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <storage/definitions/SetupMetadataIo.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <logging/Logger.h>
#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace zv::webpanel::widgets {

namespace {

/// A set-up name must name a file directly in the set-up folder: no separator of any system,
/// no drive colon (the storage functions refuse the rest).
bool isPlainName(const std::string& name)
{
    return name.find_first_of("/\\:") == std::string::npos && zv::storage::isValidPresetName(name);
}

/// Why name names no set-up, for the user.
std::string nameProblem(const std::string& name)
{
    if (name.empty())
        return "a set-up needs a name";
    if (name.find_first_of("/\\:") != std::string::npos)
        return "a set-up name cannot hold \"/\", \"\\\" or \":\"";
    if (name == "." || name == "..")
        return "\"" + name + "\" names no file";
    return "a set-up name cannot hold control characters";
}

} // namespace

struct BackendDataStorehouse::Private
{
    std::unordered_map<std::string, zv::SetupMetadata> cache;
    bool cacheValid = false;
    double gridscanOverlap = 0.0;
    QString saveFailure;

    void fill()
    {
        if (cacheValid)
            return;
        zv::storage::SetupMetadataMap setups =
            zv::storage::getSetupMetadataMap(zv::getSetupMetadatasDirPath(), gridscanOverlap);
        cache.clear();
        for (auto& [name, setup] : setups)
            cache.emplace(name, std::move(setup));
        cacheValid = true;
    }
};

BackendDataStorehouse::BackendDataStorehouse(WebChannelHelper& channel, double gridscanOverlap)
    : m_d(std::make_unique<Private>())
{
    m_d->gridscanOverlap = gridscanOverlap;
    channel.registerObject(QStringLiteral("backend_data_storehouse"), this);
}

BackendDataStorehouse::~BackendDataStorehouse() = default;

QJsonArray BackendDataStorehouse::listAcquisitionSetupMetadatas()
{
    return guardSlot(ZV_HERE, "listAcquisitionSetupMetadatas", [&] {
        m_d->fill();
        QJsonArray setups;
        for (const auto& [name, setup] : m_d->cache)
            setups.append(
                QJsonObject{{QStringLiteral("setupName"), QString::fromStdString(name)},
                            {QStringLiteral("userNotes"), QString::fromStdString(setup.userNotes().value())}});
        return setups;
    });
}

QJsonObject BackendDataStorehouse::loadAcquisitionSetupMetadata(QString name)
{
    return guardSlot(ZV_HERE, "loadAcquisitionSetupMetadata", [&] {
        m_d->fill();
        const auto found = m_d->cache.find(name.toStdString());
        if (found == m_d->cache.end()) {
            webpanelLog()->error("{}:{} setup \"{}\" not found", ZV_HERE, name.toStdString());
            return QJsonObject();
        }
        return propertyToQJson(found->second);
    });
}

bool BackendDataStorehouse::saveAcquisitionSetupMetadata(QJsonObject object)
{
    m_d->cacheValid = false;
    // Until the record has been read: whatever ends the save before is no set-up.
    m_d->saveFailure = QStringLiteral("the page sent no set-up");
    return guardSlot(ZV_HERE, "saveAcquisitionSetupMetadata", [&] {
        const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(object));
        if (!group)
            throw zv::ValidationError("The set-up is not a group");
        zv::SetupMetadata setup(*group);
        if (!isPlainName(setup.displayName())) {
            webpanelLog()->error("{}:{} Refusing the set-up name \"{}\"", ZV_HERE, setup.displayName());
            m_d->saveFailure = QString::fromStdString(nameProblem(setup.displayName()));
            return false;
        }
        setup.gridscanOverlap().setValue(m_d->gridscanOverlap);
        std::string failure;
        const bool saved = zv::storage::saveSetupMetadata(setup, zv::getSetupMetadatasDirPath(), &failure);
        m_d->saveFailure = saved ? QString() : QString::fromStdString(failure);
        return saved;
    });
}

QString BackendDataStorehouse::saveFailure() const
{
    return m_d->saveFailure;
}

bool BackendDataStorehouse::deleteAcquisitionSetupMetadata(QString name)
{
    m_d->cacheValid = false;
    return guardSlot(ZV_HERE, "deleteAcquisitionSetupMetadata", [&] {
        const std::string plain = name.toStdString();
        if (!isPlainName(plain)) {
            webpanelLog()->error("{}:{} Refusing the set-up name \"{}\"", ZV_HERE, plain);
            return false;
        }
        return zv::storage::deleteSetupMetadata(plain, zv::getSetupMetadatasDirPath());
    });
}

QJsonObject BackendDataStorehouse::newAcquisitionSetupMetadata()
{
    return guardSlot(ZV_HERE, "newAcquisitionSetupMetadata", [&] {
        const zv::FluoParametersList dapi(zv::FluoParameters(
            zv::FluoChannel::DAPI, 1, zv::FluoParameters::Seconds(0.02), 1, 50, zv::DistanceMicrometres(0.0)));
        zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(60.0), 1, -1, 1, "water", zv::RIType(1.33),
                                         false, dapi, boost::filesystem::path());
        // A plate of the catalogue (only those are kept): the set-up screen puts the one picked.
        settings.wellplate() =
            zv::stage::WellplateCatalogue(zv::CoordinateSystem()).at(zv::stage::WellplateCatalogue::model96Wells6mm);
        zv::SetupMetadata setup(settings, "New set-up");
        setup.gridscanOverlap().setValue(m_d->gridscanOverlap);
        return propertyToQJson(setup);
    });
}

QJsonArray BackendDataStorehouse::fluoChannels()
{
    return guardSlot(ZV_HERE, "fluoChannels", [] {
        QJsonArray channels;
        for (const zv::FluoChannel channel : zv::getAllFluoChannels())
            channels.append(
                QJsonObject{{QStringLiteral("stored"), QString::fromStdString(zv::fluoChannelToString(channel))},
                            {QStringLiteral("display"), QString::fromStdString(zv::fluoChannelDisplayName(channel))},
                            {QStringLiteral("colour"), QString::fromStdString(zv::fluoChannelColor(channel))},
                            {QStringLiteral("recordRow"), static_cast<qint64>(zv::fluoChannelRecordRow(channel))}});
        return channels;
    });
}

} // namespace zv::webpanel::widgets
