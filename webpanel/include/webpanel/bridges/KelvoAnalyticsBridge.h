#pragma once

// The page's "kelvo_analytics_api" object: the analysis engine as the page drives it. Protocols
// (application modules, listing, selecting, uninstalling), the segmentation workflow (preparation,
// clusters, previews, the run, fluorescence previews, the set-up of a stored result), the stored
// results with their metrics, plots and plate views, the hidden metrics, plot snapshots, and the
// analysis groups and populations of a result.
//
// The page names an installed protocol by its position in the engine's installed list at the time
// of the call. Long requests return at once; the engine answers later through its events, which
// this object re-emits (converted where the page needs another form) on its own thread.
//
// Threads: a QObject of the main thread; every slot runs there and no exception leaves a slot.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zv::kelvo_analytics {
class IKelvoAnalytics;
}
namespace zv::storage {
class RecordStore;
}
namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class KelvoAnalyticsBridge : public QObject
{
    Q_OBJECT

public:
    /// At most this many clusters are turned into page data.
    static constexpr int MAX_CLUSTERS = 50;

    /// Refers to the record store and the engine without owning them. With a port, the protocol
    /// served on that local port is registered as installed. Registers itself as
    /// "kelvo_analytics_api".
    KelvoAnalyticsBridge(WebChannelHelper& channel, zv::storage::RecordStore& recordStore,
                         zv::kelvo_analytics::IKelvoAnalytics& engine,
                         const std::optional<unsigned short>& analysisModulePort = std::nullopt);
    ~KelvoAnalyticsBridge() override;
    KelvoAnalyticsBridge(const KelvoAnalyticsBridge&) = delete;
    KelvoAnalyticsBridge& operator=(const KelvoAnalyticsBridge&) = delete;

signals:
    void applicationModuleLoaded(bool success, QString message, int successfullyInstalled);
    void protocolLoadingFinished(bool success, QString message, QJsonObject metadata);
    void segmentationPreparationFinished(bool success, QString message);
    void clustersCreated(bool success, QString message, QJsonObject clusters, QJsonObject clusterParameterValues,
                         int totalNbOfImages);
    void previewComputed(bool success, QString message, int clusterId, int clusterParameterIndex, int overlayIndex,
                         QByteArray overlay);
    void fluoPreviewImagesComputed(bool success, QString message, QJsonArray imagesAndContours, int fluoThreshold);
    void initialPreviewsFinished(bool success, QString message);
    void refinePreviewFinished(bool success, QString message);
    void segmentationFinished(bool success, QString message, int resultId, int nextToRun);
    void resultsStored(bool success, QString message, int resultId);
    void resultDeleted(bool success, QString message);
    void plottingMetrics(bool success, QString message, QJsonArray metrics);
    void plottingData(bool success, QString message, QJsonArray metrics);
    void plottingDataPerWell(bool success, QString message, QJsonArray metrics);
    void plottingFilteredDataPerWell(bool success, QString message, QJsonArray metrics);
    void plateViewComputed(bool success, QString message, QJsonObject plateView);
    void segmentationProgress(int percentage, double remainingTime);

public slots:
    /// The open-file dialog; true when a file was chosen (its installation answers
    /// applicationModuleLoaded), false when cancelled (no answer follows).
    bool openApplicationModuleFile(QString caption, QString path, QString filter);
    /// {"name", "version", "installDate"} per installed protocol, in protocol-number order.
    QJsonArray listInstalledProtocols();
    /// parentResultId < 0: a first analysis. Out of range: protocolLoadingFinished(false, "Wrong
    /// protocol number", {}) before returning.
    void selectProtocol(int protocolNumber, int parentResultId);
    bool uninstallProtocol(int protocolNumber);
    /// The number of the fluorescence protocol for that result, or -1.
    int fluoProtocolIndex(int resultId);
    void prepareSegmentation();
    int fixedStride() const;
    /// sizeX becomes the width limit of the representative images.
    void createClusters(QJsonObject locations, int cycleFirst, int cycleLast, int cycleStride,
                        QString segmentationParameterDisplayName, QString segmentationParameterName,
                        QString segmentationParameterValue, int sizeX);
    bool skipPreview() const;
    void computeInitialPreviews(QJsonArray clusterIds);
    void refinePreview(int clusterId, QJsonArray clusterParameterIndices);
    void cancelCurrentProcedure();
    /// specialParameters: {"clusters": [...]} or {"thresholds": [...], "biopops": [...]}, or empty.
    void runSegmentation(QString segmentationName, QJsonObject specialParameters);
    QJsonObject getAcquisitionSettings() const;
    QJsonObject getAcquisitionSettingsForSegmentation(int resultId) const;
    /// Loads the result's analysis groups into the engine on the way.
    QJsonObject getSegmentationSetup(int resultID) const;
    /// The "voxel_size" record (width, height and depth in metres) of the result's first stored
    /// projection (its parent's when it has none of its own), in which its pixel counts are
    /// areas; an empty object when the file holds none.
    QJsonObject resultVoxelSize(int resultId) const;
    /// The stored results as property JSON; an empty "segmentation_results" list when no
    /// segmentation file is open.
    QJsonObject listSegmentationResults() const;
    /// {"id", "name", "legends": [{"label", "color"}]} per population, the parent result's first.
    QJsonArray listPopulations(int resultId) const;
    void deleteSegmentationResult(int resultID) const;
    /// Writes the decoded bytes to fileName, which must be a ".png" or ".svg" path that a save
    /// dialog of this library returned during this run; true once the file holds them.
    bool savePlotSnapshot(QString fileName, QString imageBase64);
    /// Opens the folder holding filename with the desktop's handler.
    void openFolder(QString filename);
    void listMetrics(int resultId);
    void getPlottingData(int resultId);
    void getPlottingDataPerWell(int resultId);
    void getFilteredPlottingDataPerWell(int resultId, QString metricName, int popId, QStringList listOfWells,
                                        QJsonArray listOfBioPopIds);
    /// filteringPopId <= 0: no filtering population. The image shows the metric as the page's
    /// charts do: titled shownTitle (the metric's name when empty), its values times valueFactor.
    void getPlateView(int resultId, QString metricName, int filteringPopId, int sourcePopId, QStringList listOfWells,
                      QString shownTitle, double valueFactor);
    void getFluoPreviewImages(QJsonObject locations, int cycleFirst, int cycleLast, int cycleStride,
                              QString channelName, int imgSizeX);
    /// The new group's id, or -1.
    int createAnalysisGroup(QJsonObject analysisGroupProperty);
    bool editAnalysisGroup(QJsonObject analysisGroupProperty, int userGroupId);
    QJsonArray listBioPopulations(int resultId);
    bool setBioPopulations(int resultId, QJsonArray pops);
    bool deleteAnalysisGroup(int userGroupId);
    bool compatibleUtf8Settings() const;
    /// There is no region-settings panel to open on this platform: logged only.
    void openUtf8WindowsDialog() const;
    QList<int> metricsToHide() const;
    QList<int> addMetricToHide(int id);
    QList<int> removeMetricToHide(int id);
    bool isFluoProtocol(int resultId) const;
    void exit() const;

private:
    class Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
