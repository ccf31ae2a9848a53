#pragma once

// One complete hologram set, the holograms of one turn of the illumination arm: one newHologram
// per hologram, then fullHoloSet. A valid POLAR set the software autofocus left in the analyser is
// sent again without turning the arm; otherwise a turn is recorded. Either way the analyser's data
// is invalidated at the end, so that the next set is a new turn.
//
// Threads: lives on the device thread. newHologram is emitted there for a reused set, and on the
// thread the hardware delivers frames on while a turn is recorded (connect with an automatic or
// queued connection).

#include <devices/state/base/BaseFullTurnState.h>
#include <devices/state/base/BaseFullTurnStateImpl.h>

#include <planedata/PlaneData.h>

#include <memory>

namespace zv::devices::state {

/// The single hologram set's implementation object (HoloOneState::Pimpl): the recorded images go
/// to newHologram instead of the analyser.
class HoloOneStatePimpl : public BaseFullTurnStateImpl
{
    Q_OBJECT
public:
    HoloOneStatePimpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                      HologramsAnalyser& analyser);
    ~HoloOneStatePimpl() override;

    HologramsAnalyser::Level analysisLevel() const override { return HologramsAnalyser::Level::POLAR; }
    /// Forwards the recorded image; the analyser does not get it.
    void onNewHologram(const zv::PlaneData<unsigned char>& img) override;

signals:
    void newHologram(const zv::PlaneData<unsigned char>& img);
};

class HoloOneState : public BaseFullTurnState
{
    Q_OBJECT
public:
    /// Nested by name only: Qt's meta-object compiler takes no nested classes.
    using Pimpl = HoloOneStatePimpl;

    explicit HoloOneState(QState* parent);
    ~HoloOneState() override;

    BaseFullTurnStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                     HologramsAnalyser& analyser) override;
    /// Only after setup.
    Pimpl& pimpl() const override;

signals:
    void newHologram(const zv::PlaneData<unsigned char>& img);
    void fullHoloSet();

protected:
    FullTurn initialise() override;
    AnalysisResult analyse() override;
    FullTurn update() override;
    void finalise() override;

private:
    Pimpl* m_pimpl = nullptr;
};

} // namespace zv::devices::state
