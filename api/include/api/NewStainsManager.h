#pragma once

// The digital stains of the user and their rendering: the stains by id with one selected stain,
// the processing chain "StainsManager" that renders the current RI volume, its stains and the
// fluorescence images for the display mode, the stain regions picked from voxels, and the stains
// file. Every change is reported by the signals below.
//
// Threads: lives on the thread that constructs it (the GUI thread), which must run an event
// loop; every operation is called there and every signal is emitted there. The processing
// back-end computes on its own threads; its outputs come back to this thread only as posted
// events.

#include <algochain/StainColor.h>
#include <algochain/StainProperties.h>
#include <algochain/StainRegion.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/RiToRgba.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <processing/backend/Chain.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/FrameProcessor.h>
#include <processing/backend/StepIdentifier.h>

#include <QList>
#include <QObject>
#include <QString>

#include <boost/optional.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zv {

struct ColorMap;

namespace _private {
class StainManagerListener;
}

class NewStainsManager : public QObject
{
    Q_OBJECT

public:
    enum class Mode : std::int32_t
    {
        RI = 0,
        TwoD = 1,
        ThreeD = 2,
        Export = 3,
    };
    Q_ENUM(Mode)

    using StepId = processing::StepIdentifier::IdPtr;
    using SourceProviders = processing::FrameProcessor::SourceProviders;

    explicit NewStainsManager(QObject* parent = nullptr);
    /// The display state, the fluorescence parameters and copies of the stains of other (its
    /// highest id ends up selected); no data source, the RI chain enabled.
    NewStainsManager(const NewStainsManager& other, QObject* parent = nullptr);
    NewStainsManager& operator=(const NewStainsManager&) = delete;
    ~NewStainsManager() override;

    // ---- stains ----
    // A voxel is the indices (slice, row, column) of the volume's dimensions.

    /// Gives the stain the region of the voxels that lie inside the RI-gradient volume and stores
    /// it; nothing happens when none does. Before the first RI-gradient volume:
    /// zv::LogicError, nothing stored. A stored id: zv::LogicError, nothing changed.
    void createStain(Stainwise stain, QList<std::array<int, 3>> voxels);
    void deleteStain(int id);
    void deleteAllStains();
    /// Percentages.
    void changeStainAlpha(int id, int alpha);
    void changeStainHardness(int id, int hardness);
    void changeStainColor(int id, StainColor color);
    void changeStainName(int id, QString name);
    void changeStainRegion(int id, StainRegion region);
    void changeStainVisibility(int id, bool visible);
    /// opacity in percent.
    void changeFluoParams(StainColor color, int opacity, FluoChannel channel);
    /// Selects the stain; an id that is not stored is ignored with a warning.
    void selectedStainIdChanged(int id);

    bool canCreateStain() const;
    bool hasVisibleStains() const;
    boost::optional<std::tuple<Stainwise, StainProperties>> stainProperties(int id) const;

    /// Replaces the stains by those of the file. False, with the stains kept, when the file is
    /// missing, unreadable, larger than 16 MiB or not a well-formed document
    /// (invalidStainsFile), or when no stain meets the current volume's RI range
    /// (stainsIncompatibilityRequestDeleteAll). True emits stainsFileLoaded.
    bool loadStains(const QString& path);
    /// Replaces the file at once (a failed save leaves the old file whole); false after an error
    /// log when it could not be written.
    bool saveStains(const QString& path) const;

    // ---- modes and display ----

    /// Ignored before the first data source and while the RI chain is disabled.
    void setMode(Mode mode);
    Mode mode() const;
    int numberOfSlices() const;
    int currentZ() const;
    bool skipRiChain() const;
    void enableRiProcessingChain();
    void disableRiProcessingChain();
    /// RI volumes first, fluorescence images second; the pair in use changes nothing.
    void setDataSource(SourceProviders source);
    /// Not owned: the caller keeps the map alive.
    void setColorMap(const ColorMap* map);
    void setGlobalRiMinMax(const std::pair<double, double>& range);
    void setOpacity(int percent);
    /// offset counts from the middle slice; an index outside the volume is ignored.
    void setZSlice(int offset);
    /// The slice count of the RI volume about to reach the data source: a slice on view past its
    /// end becomes its middle before the chain slices it. Non-positive counts are ignored.
    void expectSliceCount(int count);

    // ---- voxel queries (the RI against gradient diagram) ----

    /// Voxels outside the RI-gradient volume are skipped; nothing is emitted before it exists.
    void glowVoxels(QList<std::array<int, 3>> voxels);
    void stainVoxels(QList<std::array<int, 3>> voxels);
    void requestRIGradPointForVoxel(std::array<int, 3> voxel);

signals:
    void modeChanged(zv::NewStainsManager::Mode mode);
    void canCreateStainChanged(bool canCreate);
    void newStainedRIPlane(zv::framedata::StainedRIPlane stainedPlane);
    void newStainedRIVol(zv::framedata::StainedRIVol stainedVol);
    void sendGlowRIGradPoints(std::vector<std::pair<float, float>> points);
    void sendStainRIGradPoints(std::vector<std::pair<float, float>> points);
    void sendRIGradPoint(std::pair<float, float> point);
    void stainsChanged(QList<Stainwise> stains);
    void selectedStainChanged(boost::optional<Stainwise> stain);
    void stainPropertiesChanged(std::tuple<Stainwise, StainProperties> properties);
    void invalidStainsFile();
    void stainsFileLoaded(QString filename);
    void stainsIncompatibilityRequestDeleteAll(bool deleteAll);
    void newRIGradBounds(double bottom, double top);

protected:
    struct FluoSteps
    {
        StepId getter = nullptr;
        StepId alpha = nullptr;
        StepId volume = nullptr;
    };

    void setMode(Mode mode, bool force);
    bool check_stains_ri_compatibility(std::map<int, Stainwise> stains, annotations::RIGradVol annotations) const;
    void insert_self_into_chain();
    void set_chain_parameters();
    void set_ri_rgba_step_params();

    void insert_stain(Stainwise stain);
    bool update_stain(int id, const std::function<void(Stainwise&)>& edit);
    void emit_stains();
    void select_stain(int id);
    void deselect_stain(int id);
    void reset_selected_stain();
    void change_stain_visibility_by_sarnik_type(Stainwise* stain) const;

    /// The region of the voxels inside the RI-gradient volume; empty when none is inside.
    /// Before the first RI-gradient volume: error log and zv::LogicError.
    std::optional<StainRegion> computeStainRegion(const QList<std::array<int, 3>>& voxels) const;
    /// Mean plus and minus two population standard deviations of RI and gradient norm, in single
    /// precision; values must not be empty.
    static StainRegion regionOf(const std::vector<std::pair<float, float>>& values);
    /// (RI, gradient norm) of each voxel inside the volume, in list order.
    std::vector<std::pair<float, float>> riGradValues(const std::optional<framedata::RIGradVol>& volume,
                                                      const QList<std::array<int, 3>>& voxels) const;

    std::string serialize_self() const;
    bool unserialize_from_string(std::string text);

    std::unique_ptr<_private::StainManagerListener> m_listener;
    StepId m_riGradStep = nullptr;
    StepId m_sliceRiGradStep = nullptr;
    StepId m_riRgbaStep = nullptr;
    StepId m_sliceRiRgbaStep = nullptr;
    std::map<FluoChannel, FluoSteps> m_fluoSteps;
    std::map<int, StepId> m_stain2DSteps;
    std::map<int, StepId> m_stain3DSteps;
    std::map<int, StepId> m_stainPropertiesSteps;
    StepId m_compose2DStep = nullptr;
    StepId m_compose2DOnlyFluoStep = nullptr;
    StepId m_compose3DOnlyFluoStep = nullptr;
    StepId m_compose3DNoFluoStep = nullptr;
    StepId m_compose3DWithFluoStep = nullptr;
    StepId m_sliceOverlay3DNoFluoStep = nullptr;
    StepId m_overlay2DStep = nullptr;
    StepId m_overlay3DStep = nullptr;
    std::shared_ptr<processing::Chain> m_chain;
    std::unique_ptr<processing::FrameProcessor> m_frameProcessor;
    std::map<int, std::tuple<Stainwise, StainProperties>> m_stains;
    int m_sliceCount = 96;
    int m_currentSlice = 47;
    std::pair<double, double> m_riGradBounds{0.0, 1.0};
    algochain::parameters::RiToRgba m_riToRgba;
    float m_opacity = 0.5f;
    boost::optional<Stainwise> m_selectedStain;
    Mode m_currentMode = Mode::RI;
    bool m_riChainDisabled = false;
    std::map<FluoChannel, std::tuple<StainColor, double>> m_fluoParams;

private:
    friend class _private::StainManagerListener;

    /// The current output of "RI Grad", when there is a frame processor and it has one.
    std::optional<framedata::RIGradVol> ri_grad_volume() const;
    void listen(StepId step, bool listening);
    void give_slice_to_slice_steps();

    // Results of the chain, on this thread (called by the listener).
    void on_ri_volume(const framedata::RIVol& volume);
    void on_ri_grad_volume(const framedata::RIGradVol& volume);
    void on_stain_properties(const StainProperties& properties);
    /// False when the plane or volume is dropped.
    bool annotate_plane(framedata::StainedRIPlane& plane) const;
    bool annotate_volume(framedata::StainedRIVol& volume) const;
};

} // namespace zv
