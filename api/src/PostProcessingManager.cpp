/*
 * Holds one RI pipeline and one pipeline per fluorescence channel over a pair of source providers,
 * and decides whether receivers see source frames or processed ones. Source frames come in through
 * two listeners and processed frames through the pipelines' signals; m_applyProcessing selects
 * which path emits newRiVol and newFluoImages. Results are also kept in m_processedProviders,
 * which feeds the stains manager while processing is on. Pipelines are built from a JSON document
 * with one member per key. They must exist before setDataProviders runs, so both constructors load
 * a document first.
 */
#include "api/PostProcessingManager.h"

#include "PostProcessingKeys.h"
#include "api/LogAndThrow.h"

#include <processing/backend/Serializer.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QTimer>

#include <json/value.h>

#include <boost/any.hpp>

#include <stdexcept>

namespace zv {

namespace _private {

std::string postProcessingKeyText(const PostProcessingKey& key)
{
    // The channel counts only for Fluo; for the other kinds key.second is ignored.
    switch (key.first) {
    case ContentType::RI:
        return "RI";
    case ContentType::Fluo:
        return fluoChannelDisplayName(key.second);
    case ContentType::Stained:
        return "Stain";
    case ContentType::Overlayed:
        return "Overlay";
    case ContentType::FluoMix:
        return "FluoMix";
    default:
        api::logAndThrow<LogicError>(ZV_HERE, "Unexpected content type");
    }
}

PostProcessingKey postProcessingKeyOf(const std::string& text)
{
    if (text == "RI") {
        // Keys without a channel carry INVALID, so that a parsed "RI" compares equal to RI_KEY.
        return {ContentType::RI, FluoChannel::INVALID};
    }
    if (text == "Stain") {
        return {ContentType::Stained, FluoChannel::INVALID};
    }
    if (text == "Overlay") {
        return {ContentType::Overlayed, FluoChannel::INVALID};
    }
    if (text == "FluoMix") {
        return {ContentType::FluoMix, FluoChannel::INVALID};
    }
    return {ContentType::Fluo, fluoChannelFromDisplayName(text)};
}

} // namespace _private

namespace {

using _private::postProcessingKeyText;

const std::string CANNOT_READ = "Cannot read postprocessing pipeline";
const std::string NOT_VALID = "Post processing definition file not valid, hence not loaded.";

std::shared_ptr<spdlog::logger> apiLog()
{
    return logger::getLogger("Api");
}

// A fresh pair without data: first is for the RI volume, second for the map of fluorescence
// images. Neither pointer is null.
PostProcessingManager::Providers newProviders()
{
    return {std::make_shared<processing::DataProvider>(), std::make_shared<processing::DataProvider>()};
}

const PostProcessingManager::Key RI_KEY{ContentType::RI, FluoChannel::INVALID};

/// The data of provider as T; empty when it holds none.
template <class T>
T dataOf(const std::shared_ptr<processing::DataProvider>& provider)
{
    // The value is held in a local so that the pointer from any_cast stays valid until the copy is
    // returned. The pointer form gives null instead of throwing, so a provider holding another
    // type yields T() too. The provider itself must not be null.
    const boost::any value = provider->data();
    if (const T* held = boost::any_cast<T>(&value)) {
        return *held;
    }
    return T();
}

PostProcessingManager::Key fluoKey(FluoChannel channel)
{
    return {ContentType::Fluo, channel};
}

/// The member of document that stores a chain is outside input: whatever the reader or the
/// pipeline refuses in it makes the document unreadable.
[[noreturn]] void unreadable(const std::string& key, const char* cause)
{
    api::logAndThrow<framedata::CorruptFile>(logger::located(ZV_HERE, CANNOT_READ + " \"" + key + "\": " + cause),
                                             CANNOT_READ, spdlog::level::err);
}

} // namespace

PostProcessingManager::PostProcessingManager(QObject* parent)
    : QObject(parent), m_stainsManager(this), m_emptyProviders(newProviders())
{
    // An empty object rather than null: both give pipelines without a stored chain, but null is
    // logged as an error.
    loadPostProcessings(Json::Value(Json::objectValue));
    setAppliesProcessing(false);
}

PostProcessingManager::PostProcessingManager(const PostProcessingManager& other, QObject* parent)
    : QObject(parent), m_stainsManager(other.m_stainsManager, this), m_emptyProviders(newProviders())
{
    // serialize reads the chains only; the other manager is not changed.
    loadPostProcessings(const_cast<PostProcessingManager&>(other).serialize());
    // Loading does not touch the flag, because historyChanged is connected only after a chain is
    // loaded; it is therefore copied on its own. The source providers are not taken over: the copy
    // has none until setDataProviders.
    setAppliesProcessing(other.m_applyProcessing);
}

PostProcessingManager::~PostProcessingManager()
{
    // First: a delivery in flight on another thread ends before anything of this object goes.
    m_riSourceListener.reset();
    m_fluoSourceListener.reset();
}

bool PostProcessingManager::appliesProcessing() const
{
    return m_applyProcessing;
}

void PostProcessingManager::setAppliesProcessing(bool apply)
{
    if (apply == m_applyProcessing) {
        return;
    }
    apiLog()->trace("{}:{} toggling post processing to {}", ZV_HERE, apply);
    m_applyProcessing = apply;
    // Source frames waiting in the event queue captured the earlier count. One posted at count 4
    // finds 5 when it runs and is dropped, so it cannot overwrite the frames emitted below.
    ++m_switches;
    update_stains_manager_datasource();
    emit appliesProcessingToggled(apply);
    // Read after the flag has changed, so this is the newly selected pair, and receivers get its
    // frames without waiting for new data. An RI provider without data still emits a default
    // volume; fluorescence images are emitted only when there are some.
    const Providers current = getDataSource();
    if (current.first) {
        emit newRiVol(dataOf<framedata::RIVol>(current.first));
    }
    if (current.second && current.second->hasData()) {
        emit newFluoImages(dataOf<FluoImagesMap>(current.second));
    }
}

NewStainsManager& PostProcessingManager::stainsManager()
{
    return m_stainsManager;
}

const NewStainsManager& PostProcessingManager::stainsManager() const
{
    return m_stainsManager;
}

bool PostProcessingManager::stainsManagerEnabled() const
{
    return m_stainsEnabled;
}

void PostProcessingManager::toggleStainsManager(bool enabled)
{
    apiLog()->debug("{}:{} toggling stains manager to {}", ZV_HERE, enabled);
    m_stainsEnabled = enabled;
    update_stains_manager_datasource();
}

// Throws for a key that was not built, such as one for Stain or Overlay. The manager keeps
// ownership, and the pointer is valid only until the next successful loadPostProcessings, which
// replaces every pipeline.
postprocessing::Pipeline* PostProcessingManager::pipeline(const Key& key)
{
    const auto found = m_pipelines.find(key);
    if (found == m_pipelines.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return found->second.get();
}

const postprocessing::Pipeline* PostProcessingManager::pipeline(const Key& key) const
{
    // Casting const away is harmless here: the other overload only searches the map.
    return const_cast<PostProcessingManager*>(this)->pipeline(key);
}

bool PostProcessingManager::processingChainsEmpty() const
{
    for (const auto& [key, pipeline] : m_pipelines) {
        if (!pipeline->empty()) {
            return false;
        }
    }
    return true;
}

Json::Value PostProcessingManager::serialize()
{
    Json::Value document(Json::objectValue);
    // Pipelines with an empty chain are written as well, so the document has a member for each
    // pipeline.
    for (const auto& [key, pipeline] : m_pipelines) {
        document[postProcessingKeyText(key)] = *processing::Serializer::serializeChain(pipeline->chain());
    }
    return document;
}

void PostProcessingManager::loadPostProcessings(const Json::Value& document)
{
    // Null is logged but still goes on, and replaces the pipelines with ones that have no stored
    // chain. An array or a number throws before anything has changed.
    if (document.isNull()) {
        apiLog()->error("{}:{} {}", ZV_HERE, NOT_VALID);
    } else if (!document.isObject()) {
        // A member lookup in any other kind would throw out of jsoncpp.
        api::logAndThrow<framedata::CorruptFile>(ZV_HERE, NOT_VALID);
    }
    // Built aside: a document that fails half-way leaves the working pipelines in place.
    std::map<Key, std::unique_ptr<postprocessing::Pipeline>> built = build_pipelines(document);
    // The swap comes first because connect_pipelines looks the new pipelines up in m_pipelines.
    // The old ones are destroyed by the clear, which also ends their connections. The new ones are
    // not bound to m_sourceProviders here; the next setDataProviders does that.
    m_pipelines.swap(built);
    built.clear();
    connect_pipelines();
}

std::map<PostProcessingManager::Key, std::unique_ptr<postprocessing::Pipeline>> PostProcessingManager::build_pipelines(
    const Json::Value& document)
{
    // The keys made here are those that connect_pipelines and setDataProviders look up, so the two
    // sides must change together. Document members with other names, for example "Stain", are
    // ignored.
    std::map<Key, std::unique_ptr<postprocessing::Pipeline>> built;
    built[RI_KEY] = deserialize_and_build(document, RI_KEY);
    for (FluoChannel channel : getAllFluoChannels()) {
        built[fluoKey(channel)] = deserialize_and_build(document, fluoKey(channel));
    }
    return built;
}

// The returned unique_ptr is the owner even though the pipeline gets a QObject parent. A deleted
// child leaves its parent's list, and the manager's members are destroyed before its QObject base
// deletes remaining children, so no pipeline is deleted twice.
std::unique_ptr<postprocessing::Pipeline> PostProcessingManager::deserialize_and_build(const Json::Value& document,
                                                                                       const Key& key)
{
    std::unique_ptr<postprocessing::Pipeline> pipeline;
    if (key.first == ContentType::RI) {
        pipeline = std::make_unique<postprocessing::PipelineRI>();
    } else if (key.first == ContentType::Fluo) {
        pipeline = std::make_unique<postprocessing::PipelineFluo>(key.second);
    } else {
        api::logAndThrow<LogicError>(ZV_HERE, "PP Pipelines of other types than RI and Fluo not supported");
    }
    // A child, so that the manager moves to another thread with its pipelines.
    pipeline->setParent(this);
    const std::string text = postProcessingKeyText(key);
    // A document without this member is accepted: the pipeline simply stays without a chain.
    if (document.isObject() && document.isMember(text)) {
        try {
            const std::unique_ptr<processing::Chain> stored = processing::Serializer::unserializeChain(document[text]);
            pipeline->loadChain(*stored);
            // The pipeline makes its steps only once it has a source: a step over an input it
            // cannot take would otherwise fail on every later setDataProviders. A trial source
            // makes them now; the next setDataProviders replaces it.
            pipeline->setDataProviders(newProviders());
        } catch (const framedata::CorruptFile&) {
            throw; // logged by the reader
        } catch (const Json::Exception& error) {
            // This handler and the two below turn what they catch into CorruptFile, so that a
            // caller meets one exception type whichever layer refused the stored chain.
            unreadable(text, error.what());
        } catch (const Exception& error) {
            // The chain and the pipeline's rules: a step the pipeline cannot take, a parameter
            // out of its bounds.
            unreadable(text, error.what());
        } catch (const std::logic_error& error) {
            unreadable(text, error.what());
        }
    }
    // Connected after the chain is loaded, so that restoring a document does not count as an edit,
    // which would switch processing on and emit modified. The pipeline is the context object, so
    // the connection ends with it.
    connect(pipeline.get(), &postprocessing::Pipeline::historyChanged, pipeline.get(), [this] {
        setAppliesProcessing(true);
        emit modified();
    });
    return pipeline;
}

void PostProcessingManager::connect_pipelines()
{
    // New result providers drop whatever the previous pipelines produced. The lookups below need
    // m_pipelines to be filled already, since pipeline() throws for a missing key.
    m_processedProviders = newProviders();
    // The cast is valid because deserialize_and_build makes a PipelineRI for this key, and a
    // PipelineFluo for each channel key below.
    auto* ri = static_cast<postprocessing::PipelineRI*>(pipeline(RI_KEY));
    connect(ri, &postprocessing::PipelineRI::newRiVol, ri, [this](const framedata::RIVol& volume) {
        // Stored even while processing is off, so that switching it on can show the last processed
        // volume at once.
        m_processedProviders.first->setData(volume);
        if (m_applyProcessing) {
            emit newRiVol(volume);
        }
    });
    for (FluoChannel channel : getAllFluoChannels()) {
        auto* fluo = static_cast<postprocessing::PipelineFluo*>(pipeline(fluoKey(channel)));
        connect(fluo, &postprocessing::PipelineFluo::newFluoImage, fluo,
                [this, channel](const framedata::FluoImage& image) { on_processed_fluo(channel, image); });
    }
}

// Gathers the channels' separate results and publishes them only as a whole set. With two source
// channels the first result gives 1 against 2 and waits; the second gives 2 against 2 and is
// published. A later result for either channel replaces its image, keeps the size at 2 and is
// published straight away.
void PostProcessingManager::on_processed_fluo(FluoChannel channel, const framedata::FluoImage& image)
{
    const FluoImagesMap source =
        m_sourceProviders.second ? dataOf<FluoImagesMap>(m_sourceProviders.second) : FluoImagesMap();
    // A result for a channel that the current source does not have is left out, as it would
    // distort the size comparison below.
    if (source.contains(channel)) {
        m_processedFluo.insert(channel, image);
    }
    const std::string name = fluoChannelDisplayName(channel);
    if (m_processedFluo.size() == source.size()) {
        apiLog()->trace("{}:{} got new fluo image {} from pipeline and set data", ZV_HERE, name);
        m_processedProviders.second->setData(m_processedFluo);
        if (m_applyProcessing) {
            emit newFluoImages(m_processedFluo);
        }
    } else {
        apiLog()->trace("{}:{} got new fluo image {} from pipeline but fluomap is incomplete: {} vs {}", ZV_HERE, name,
                        m_processedFluo.size(), source.size());
    }
}

void PostProcessingManager::setDataProviders(Providers providers)
{
    // The old listeners leave the old providers before anything else changes: a rebound manager
    // is called by its current providers only.
    m_riSourceListener.reset();
    m_fluoSourceListener.reset();
    // Set before the pipelines are bound, because on_processed_fluo measures their results against
    // this source.
    m_sourceProviders = providers;
    pipeline(RI_KEY)->setDataProviders(providers);
    for (FluoChannel channel : getAllFluoChannels()) {
        pipeline(fluoKey(channel))->setDataProviders(providers);
    }
    m_riSourceListener = std::make_unique<processing::LambdaListener>([this](const boost::any&) { on_source_ri(); });
    m_fluoSourceListener =
        std::make_unique<processing::LambdaListener>([this](const boost::any&) { on_source_fluo(); });
    // Either half may be null: no listener is registered for it, and getDataSource then falls back
    // to the empty pair for both halves.
    if (providers.first) {
        providers.first->registerListener(m_riSourceListener.get());
    }
    if (providers.second) {
        providers.second->registerListener(m_fluoSourceListener.get());
    }
    update_stains_manager_datasource();
}

void PostProcessingManager::on_source_ri()
{
    if (m_applyProcessing) {
        return; // the RI pipeline delivers
    }
    // The volume is taken now but emitted from the manager's event loop, since a provider may call
    // from another thread. With the manager as context, the posted call is dropped if the manager
    // is destroyed first.
    const auto volume = dataOf<framedata::RIVol>(m_sourceProviders.first);
    QTimer::singleShot(0, this, [this, volume, switches = m_switches] {
        // After a switch the source frame is stale: with processing on it would replace the
        // pipeline's output, with processing off it may be older than the frame re-emitted.
        if (switches == m_switches) {
            emit newRiVol(volume);
        }
    });
}

void PostProcessingManager::on_source_fluo()
{
    apiLog()->trace("{}:{} clearing processed fluo because received new source data.", ZV_HERE);
    // Results of the former source must not be counted with those of the new one, so gathering
    // starts again from zero, and the stored set is withdrawn until the pipelines have delivered
    // every channel.
    m_processedFluo.clear();
    m_processedProviders.second->unsetData();
    if (!m_applyProcessing && m_sourceProviders.second->hasData()) {
        const auto images = dataOf<FluoImagesMap>(m_sourceProviders.second);
        QTimer::singleShot(0, this, [this, images, switches = m_switches] {
            // As for the RI volume.
            if (switches == m_switches) {
                emit newFluoImages(images);
            }
        });
    }
}

// Neither pointer in the result is null. One missing source half selects the empty pair for both,
// so that source and empty providers are not mixed.
PostProcessingManager::Providers PostProcessingManager::getDataSource()
{
    if (!m_sourceProviders.first || !m_sourceProviders.second) {
        return m_emptyProviders;
    }
    return m_applyProcessing ? m_processedProviders : m_sourceProviders;
}

void PostProcessingManager::update_stains_manager_datasource()
{
    // A disabled stains manager is given the empty pair instead of keeping its last source, so
    // later frames do not reach it.
    m_stainsManager.setDataSource(m_stainsEnabled ? getDataSource() : m_emptyProviders);
}

} // namespace zv
