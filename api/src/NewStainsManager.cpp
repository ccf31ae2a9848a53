// The stains manager as a whole: construction, the stain list and the stains file. The chain
// and the modes are in NewStainsManagerChain.cpp, regions and results in NewStainsManagerResults.cpp.

#include "api/NewStainsManager.h"

#include "StainManagerListener.h"
#include "api/LogAndThrow.h"
#include "api/StainsFile.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <QFile>
#include <QFileInfo>

#include <boost/filesystem/path.hpp>

#include <exception>

namespace zv {

namespace {

std::shared_ptr<spdlog::logger> apiLog()
{
    return logger::getLogger("Api");
}

/// From this id on a stain is never shown.
constexpr int FIRST_HIDDEN_ID = 7;

} // namespace

NewStainsManager::NewStainsManager(QObject* parent)
    : QObject(parent), m_listener(std::make_unique<_private::StainManagerListener>(this)),
      m_chain(std::make_shared<processing::Chain>("StainsManager"))
{
    m_riToRgba.colorMap = &ColorMap::GRAYSCALE;
    insert_self_into_chain();
    for (FluoChannel channel : getAllFluoChannels()) {
        m_fluoParams[channel] = {StainColor(fluoChannelColor(channel)), 1.0};
    }
    set_chain_parameters();
    connect(m_listener.get(), &_private::StainManagerListener::newStainedRIPlane, this,
            &NewStainsManager::newStainedRIPlane);
    connect(m_listener.get(), &_private::StainManagerListener::newStainedRIVol, this,
            &NewStainsManager::newStainedRIVol);
    connect(m_listener.get(), &_private::StainManagerListener::newRIGradBounds, this,
            &NewStainsManager::newRIGradBounds);
}

NewStainsManager::NewStainsManager(const NewStainsManager& other, QObject* parent) : NewStainsManager(parent)
{
    m_currentSlice = other.m_currentSlice;
    m_sliceCount = other.m_sliceCount;
    m_opacity = other.m_opacity;
    m_riGradBounds = other.m_riGradBounds;
    m_selectedStain = other.m_selectedStain;
    m_riToRgba = other.m_riToRgba;
    m_currentMode = other.m_currentMode;
    m_fluoParams = other.m_fluoParams;
    for (const auto& [id, entry] : other.m_stains) {
        insert_stain(std::get<Stainwise>(entry));
    }
    set_chain_parameters();
}

NewStainsManager::~NewStainsManager()
{
    m_frameProcessor.reset();
    m_chain.reset();
    m_listener.reset();
}

// ---- stain list ----

void NewStainsManager::createStain(Stainwise stain, QList<std::array<int, 3>> voxels)
{
    if (voxels.empty()) {
        apiLog()->debug("{}:{} Creating stain failed because the voxel set was empty.", ZV_HERE);
        return;
    }
    const std::optional<StainRegion> region = computeStainRegion(voxels);
    if (!region) {
        apiLog()->debug("{}:{} Creating stain failed because no voxel of the set lies inside the volume.", ZV_HERE);
        return;
    }
    stain.stainRegion = *region;
    change_stain_visibility_by_sarnik_type(&stain);
    insert_stain(stain);
    emit_stains();
}

void NewStainsManager::deleteStain(int id)
{
    if (m_stains.count(id) == 0) {
        apiLog()->info("{}:{} Attempting to delete a stain which doesn't exist", ZV_HERE);
        return;
    }
    const StepId stain2D = m_stain2DSteps.at(id);
    const StepId stain3D = m_stain3DSteps.at(id);
    const StepId properties = m_stainPropertiesSteps.at(id);
    if (m_frameProcessor) {
        listen(properties, false);
    }
    m_chain->removeDependencyFromProcessing(m_compose2DStep, stain2D);
    m_chain->removeDependencyFromProcessing(m_compose3DNoFluoStep, stain3D);
    m_chain->removeDependencyFromProcessing(m_compose3DWithFluoStep, stain3D);
    m_chain->removeProcessing(stain2D);
    m_chain->removeProcessing(stain3D);
    m_chain->removeProcessing(properties);
    m_stains.erase(id);
    m_stain2DSteps.erase(id);
    m_stain3DSteps.erase(id);
    m_stainPropertiesSteps.erase(id);
    deselect_stain(id);
    emit_stains();
}

void NewStainsManager::deleteAllStains()
{
    const auto stains = m_stains;
    for (const auto& [id, entry] : stains) {
        deleteStain(id);
    }
}

void NewStainsManager::changeStainAlpha(int id, int alpha)
{
    update_stain(id, [alpha](Stainwise& stain) { stain.alpha = alpha / 100.0; });
}

void NewStainsManager::changeStainHardness(int id, int hardness)
{
    update_stain(id, [hardness](Stainwise& stain) { stain.hardness = hardness / 100.0; });
}

void NewStainsManager::changeStainColor(int id, StainColor color)
{
    const bool updated = update_stain(id, [color](Stainwise& stain) { stain.color = color; });
    if (updated && m_selectedStain && m_selectedStain->id == id) {
        select_stain(id);
    }
}

void NewStainsManager::changeStainName(int id, QString name)
{
    const std::string text = name.toStdString();
    update_stain(id, [&text](Stainwise& stain) { stain.name = text; });
}

void NewStainsManager::changeStainRegion(int id, StainRegion region)
{
    update_stain(id, [region](Stainwise& stain) { stain.stainRegion = region; });
}

void NewStainsManager::changeStainVisibility(int id, bool visible)
{
    const bool updated = update_stain(id, [this, visible](Stainwise& stain) {
        stain.isVisible = visible;
        change_stain_visibility_by_sarnik_type(&stain);
    });
    if (updated && !visible) {
        deselect_stain(id);
    }
}

void NewStainsManager::changeFluoParams(StainColor color, int opacity, FluoChannel channel)
{
    const auto steps = m_fluoSteps.find(channel);
    if (steps == m_fluoSteps.end()) {
        apiLog()->warn("{}:{} No fluorescence steps for channel {}", ZV_HERE, static_cast<int>(channel));
        return;
    }
    m_fluoParams[channel] = {color, opacity / 100.0};
    m_chain->setStepParameter(steps->second.alpha, m_fluoParams[channel]);
}

void NewStainsManager::selectedStainIdChanged(int id)
{
    select_stain(id);
}

bool NewStainsManager::canCreateStain() const
{
    return m_frameProcessor && m_frameProcessor->processingTypeWasDone(m_riGradStep);
}

bool NewStainsManager::hasVisibleStains() const
{
    for (const auto& [id, entry] : m_stains) {
        if (std::get<Stainwise>(entry).isVisible) {
            return true;
        }
    }
    return false;
}

boost::optional<std::tuple<Stainwise, StainProperties>> NewStainsManager::stainProperties(int id) const
{
    const auto found = m_stains.find(id);
    if (found == m_stains.end()) {
        return boost::none;
    }
    return found->second;
}

void NewStainsManager::insert_stain(Stainwise stain)
{
    const int id = stain.id;
    if (m_stains.count(id)) {
        api::logAndThrow<LogicError>(ZV_HERE, "Attempting to insert a stain which's id already exists");
    }
    m_stains[id] = {stain, StainProperties()};
    const std::string suffix = " " + std::to_string(id);
    const StepId stain2D =
        m_chain->addProcessing(processing::StepIdentifier::StainToAlpha2D, {m_sliceRiGradStep}, "Stain2D" + suffix);
    const StepId stain3D =
        m_chain->addProcessing(processing::StepIdentifier::StainToAlpha3D, {m_riGradStep}, "Stain3D" + suffix);
    const StepId properties =
        m_chain->addProcessing(processing::StepIdentifier::StainProperties, {m_riGradStep}, "StainProperties" + suffix);
    m_stain2DSteps[id] = stain2D;
    m_stain3DSteps[id] = stain3D;
    m_stainPropertiesSteps[id] = properties;
    m_chain->addDependencyToProcessing(m_compose2DStep, stain2D);
    m_chain->addDependencyToProcessing(m_compose3DNoFluoStep, stain3D);
    m_chain->addDependencyToProcessing(m_compose3DWithFluoStep, stain3D);
    m_chain->setStepParameter(stain2D, stain);
    m_chain->setStepParameter(stain3D, stain);
    m_chain->setStepParameter(properties, stain);
    if (m_frameProcessor && !m_riChainDisabled && m_currentMode == Mode::ThreeD) {
        listen(properties, true);
    }
    select_stain(id);
}

bool NewStainsManager::update_stain(int id, const std::function<void(Stainwise&)>& edit)
{
    const auto found = m_stains.find(id);
    if (found == m_stains.end()) {
        return false;
    }
    Stainwise& stain = std::get<Stainwise>(found->second);
    edit(stain);
    m_chain->setStepParameter(m_stain2DSteps.at(id), stain);
    m_chain->setStepParameter(m_stain3DSteps.at(id), stain);
    m_chain->setStepParameter(m_stainPropertiesSteps.at(id), stain);
    emit_stains();
    return true;
}

void NewStainsManager::emit_stains()
{
    QList<Stainwise> stains;
    for (const auto& [id, entry] : m_stains) {
        stains.append(std::get<Stainwise>(entry));
    }
    emit stainsChanged(stains);
}

void NewStainsManager::select_stain(int id)
{
    if (m_stains.empty()) {
        return;
    }
    const auto found = m_stains.find(id);
    if (found == m_stains.end()) {
        apiLog()->warn("{}:{} Cannot select stain {}: there is no stain of that id", ZV_HERE, id);
        return;
    }
    m_selectedStain = std::get<Stainwise>(found->second);
    emit selectedStainChanged(m_selectedStain);
}

void NewStainsManager::deselect_stain(int id)
{
    if (m_selectedStain && m_selectedStain->id == id) {
        reset_selected_stain();
    }
}

void NewStainsManager::reset_selected_stain()
{
    m_selectedStain = boost::none;
    emit selectedStainChanged(m_selectedStain);
}

void NewStainsManager::change_stain_visibility_by_sarnik_type(Stainwise* stain) const
{
    if (stain->id >= FIRST_HIDDEN_ID) {
        stain->isVisible = false;
    }
}

// ---- stains file ----

bool NewStainsManager::loadStains(const QString& path)
{
    const std::string name = path.toStdString();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        apiLog()->error("{}:{} Cannot load stains: {} is not a file", ZV_HERE, name);
        emit invalidStainsFile();
        return false;
    }
    if (info.size() > api::MAX_STAINS_FILE_BYTES) {
        apiLog()->error("{}:{} Cannot load stains: {} holds {} bytes, more than the {} of a stains file", ZV_HERE, name,
                        info.size(), api::MAX_STAINS_FILE_BYTES);
        emit invalidStainsFile();
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        apiLog()->error("{}:{} Cannot load stains: {} does not open: {}", ZV_HERE, name,
                        file.errorString().toStdString());
        emit invalidStainsFile();
        return false;
    }
    // Read no further than the limit, should the file have grown since its size was taken.
    const QByteArray bytes = file.read(api::MAX_STAINS_FILE_BYTES + 1);
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed || bytes.size() > api::MAX_STAINS_FILE_BYTES) {
        apiLog()->error("{}:{} Cannot load stains: {} could not be read whole", ZV_HERE, name);
        emit invalidStainsFile();
        return false;
    }
    if (!unserialize_from_string(bytes.toStdString())) {
        return false;
    }
    emit stainsFileLoaded(path);
    return true;
}

bool NewStainsManager::saveStains(const QString& path) const
{
    const FileReplaceResult result = replaceFile(boost::filesystem::path(path.toStdString()), serialize_self());
    if (!result.ok()) {
        apiLog()->error("{}:{} Could not save the stains to {}: {}", ZV_HERE, path.toStdString(), result.reason);
        return false;
    }
    return true;
}

std::string NewStainsManager::serialize_self() const
{
    std::vector<Stainwise> stains;
    for (const auto& [id, entry] : m_stains) {
        stains.push_back(std::get<Stainwise>(entry));
    }
    return api::writeStainsDocument(stains);
}

bool NewStainsManager::unserialize_from_string(std::string text)
{
    std::map<int, Stainwise> read;
    try {
        std::optional<std::map<int, Stainwise>> document = api::readStainsDocument(text);
        if (!document) {
            apiLog()->error("{}:{} The stains file is not a well-formed XML document", ZV_HERE);
            emit invalidStainsFile();
            return false;
        }
        read = std::move(*document);
        for (auto& [id, stain] : read) {
            change_stain_visibility_by_sarnik_type(&stain);
        }
    } catch (const std::exception& error) {
        apiLog()->error("{}:{} Reading the stains file failed: {}", ZV_HERE, error.what());
        emit invalidStainsFile();
        return false;
    }
    if (const std::optional<framedata::RIGradVol> gradient = ri_grad_volume()) {
        if (!check_stains_ri_compatibility(read, gradient->annotations())) {
            apiLog()->info("{}:{} No stain of the file meets the RI range of the current volume", ZV_HERE);
            emit stainsIncompatibilityRequestDeleteAll(false);
            return false;
        }
    }
    deleteAllStains();
    for (const auto& [id, stain] : read) {
        insert_stain(stain);
    }
    emit_stains();
    return true;
}

} // namespace zv
