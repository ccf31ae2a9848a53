#pragma once

// Where the frames of the open acquisition meet post-processing and the digital stains: one RI
// pipeline and one fluorescence pipeline per channel, fed by a pair of source providers (RI
// volume first, fluorescence images second), and the stains manager. One switch decides whether
// the views and the stains manager get the source frames or the pipelines' outputs. The chains of
// all pipelines form the post-processing document that the archive stores.
//
// Threads: lives on the thread that constructs it (the main thread), which runs an event loop;
// every operation is called there and every signal emitted there. The source providers are set on
// that thread too (the storage-processing connector delivers on the providers' thread); frames that
// arrive from them go out on the next turn of the event loop. The stains manager and the
// pipelines are its children: a copy made for an export moves to the export's own thread whole.

#include <api/NewStainsManager.h>

#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/LambdaListener.h>
#include <processing/ppmgmt/Pipeline.h>

#include <QObject>

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace zv {

class PostProcessingManager : public QObject
{
    Q_OBJECT

public:
    /// Content type and channel (FluoChannel::INVALID for every content type but Fluo).
    using Key = std::pair<ContentType, FluoChannel>;
    /// RI provider first, fluorescence provider second.
    using Providers = std::pair<std::shared_ptr<processing::DataProvider>, std::shared_ptr<processing::DataProvider>>;

    /// Default pipelines, processing off, stains on, no source.
    explicit PostProcessingManager(QObject* parent = nullptr);
    /// For an export job: the same chains in pipelines of its own, a copy of the stains manager,
    /// the same switch; no source (the job binds providers of its own).
    PostProcessingManager(const PostProcessingManager& other, QObject* parent = nullptr);
    PostProcessingManager& operator=(const PostProcessingManager&) = delete;
    /// Unregisters from the source providers first: no provider calls a destroyed manager.
    ~PostProcessingManager() override;

    bool appliesProcessing() const;
    /// A change re-emits the current frame from the providers getDataSource then returns; a source
    /// frame still waiting for the next turn does not go out after it.
    void setAppliesProcessing(bool apply);

    NewStainsManager& stainsManager();
    const NewStainsManager& stainsManager() const;
    bool stainsManagerEnabled() const;
    /// false: the stains manager keeps its stains and gets providers that never carry data.
    void toggleStainsManager(bool enabled);

    /// std::out_of_range "invalid map<K, T> key" for a key that is not held.
    postprocessing::Pipeline* pipeline(const Key& key);
    const postprocessing::Pipeline* pipeline(const Key& key) const;
    bool processingChainsEmpty() const;

    /// The document: one member per pipeline ("RI", "DAPI", "FITC", "TRITC", "Cy5").
    Json::Value serialize();
    /// Builds all five pipelines anew from document (an absent member gives the pipeline's own
    /// default, other members are ignored) and swaps them in only when all were built. null reads
    /// as an empty document, after an error log. Another kind, a chain the reader rejects or a
    /// chain the pipeline refuses: zv::framedata::CorruptFile, the current pipelines kept. The new
    /// pipelines have no source: call setDataProviders afterwards while a source is bound.
    void loadPostProcessings(const Json::Value& document);
    /// Binds the source providers; the listeners on the previous ones are removed first.
    void setDataProviders(Providers providers);
    /// What the views and the stains manager read: the pipelines' outputs with processing on, the
    /// sources with processing off, providers without data while no source is bound.
    Providers getDataSource();

signals:
    /// A pipeline's chain was edited: the document should be stored again.
    void modified();
    void appliesProcessingToggled(bool applies);
    /// An empty volume means there is none.
    void newRiVol(zv::framedata::RIVol volume);
    void newFluoImages(zv::FluoImagesMap images);

private:
    /// The pipelines in a map of their own; nothing of the manager changes.
    std::map<Key, std::unique_ptr<postprocessing::Pipeline>> build_pipelines(const Json::Value& document);
    void connect_pipelines();
    std::unique_ptr<postprocessing::Pipeline> deserialize_and_build(const Json::Value& document, const Key& key);
    void update_stains_manager_datasource();
    void on_source_ri();
    void on_source_fluo();
    void on_processed_fluo(FluoChannel channel, const framedata::FluoImage& image);

    std::map<Key, std::unique_ptr<postprocessing::Pipeline>> m_pipelines;
    NewStainsManager m_stainsManager;
    bool m_applyProcessing = true;
    bool m_stainsEnabled = true;
    FluoImagesMap m_processedFluo;
    Providers m_emptyProviders;
    Providers m_sourceProviders;
    Providers m_processedProviders;
    /// Counts the switches of applyProcessing: a source frame deferred to the next turn goes out
    /// only when no switch came in between, since the switch re-emitted the current frame itself.
    std::uint64_t m_switches = 0;
    /// Registered on the current source providers; replaced on every bind.
    std::unique_ptr<processing::LambdaListener> m_riSourceListener;
    std::unique_ptr<processing::LambdaListener> m_fluoSourceListener;
};

} // namespace zv
