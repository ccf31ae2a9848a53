/*
 * Builds input for vol-archive tests: a volume, a hologram stack and a fluorescence image whose
 * values follow from the element index, so a test can work out the expected content by itself. The
 * three frame builders take their time and place from baseAt, which keeps their records comparable
 * across kinds. A helper gives an archive the settings of a small run. Two classes deal with
 * surroundings: one switches a global setting and puts it back, the other collects posted events
 * until the test looks at them.
 */
#pragma once

// Archives for the vol-archive tests: the settings of a small acquisition and frames of each kind
// with known content.

#include <storage/vol_files/VolArchive.h>

#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/RIVol.h>
#include <zvtools/Events.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

namespace zv::test {

using Seconds = std::chrono::duration<double>;

// Index -1 and cycle 0 are fixed, so records made here differ only in their time.
inline annotations::Annotations baseAt(Seconds time)
{
    return annotations::Annotations(time, Location(WellAddress(1, 2, "B3"), Position(), 0, "location", "Location"), -1,
                                    0);
}

inline framedata::RIVol riVolume(Seconds time, float offset = 0.0f)
{
    // The buffer length must match the dimensions: 2 * 3 * 4 = 24.
    const framedata::RIVol::Dimensions dims{2, 3, 4};
    auto data = std::make_unique<float[]>(24);
    // Without an offset the ramp runs from 1.33 to 1.33 + 23 * 0.003 = 1.399, inside the annotated
    // range of 1.33 to 1.42. An offset above 0.021 takes the last voxels past that range.
    for (int i = 0; i < 24; ++i)
        data[i] = 1.33f + offset + 0.003f * static_cast<float>(i);
    const annotations::RIVol annot(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 2,
                                   "water", RIType(1.33), RIType(1.33), RIType(1.42), false, false, 90, 100.0,
                                   baseAt(time));
    return framedata::RIVol(dims, std::move(data), annot);
}

inline framedata::HoloStack holoStack(Seconds time)
{
    const framedata::HoloStack::Dimensions dims{2, 4, 4};
    auto data = std::make_unique<unsigned char[]>(32);
    // The last value is 7 * 31 = 217, so nothing wraps at 256 and each byte is different.
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<unsigned char>(7 * i);
    return framedata::HoloStack(dims, std::move(data),
                                annotations::HoloStack(BandPass1024(256.0, 250.0, 170.0, "BandPass"), baseAt(time)));
}

inline framedata::FluoImage fluoImage(Seconds time, FluoChannel channel)
{
    const framedata::FluoImage::Dimensions dims{4, 5};
    auto data = std::make_unique<unsigned char[]>(20);
    // The channel shifts the whole ramp: numeric value 0 gives 0 to 19, value 1 gives 10 to 29, so
    // mixed-up channels show in the content.
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>(i + 10 * static_cast<int>(channel));
    const FluoParameters parameters(channel, 1, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0));
    return framedata::FluoImage(dims, std::move(data), FluoAnnotations(parameters, baseAt(time)));
}

/// Creates the archive of a small acquisition at the path.
inline void createArchive(storage::VolArchive& archive)
{
    const AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", RIType(1.33), false, FluoParametersList(),
                                       "/data/run");
    const AlgorithmSettings algorithm(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                                      makeDefaultRegularizationSettings(), MipSettings(3, 90));
    archive.create(MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm, HardwareAutofocusSettings());
}

/// Sets whether hologram stacks go into the archive, for the test's lifetime.
class HologramSaving
{
public:
    // The old value is read in the initialiser, before the body overwrites it.
    explicit HologramSaving(bool save) : m_before(appConfig::UserConfig::getInstance()->saveHolograms())
    {
        appConfig::UserConfig::getInstance()->setSaveHolograms(save);
    }
    ~HologramSaving() { appConfig::UserConfig::getInstance()->setSaveHolograms(m_before); }

private:
    bool m_before;
};

/// Keeps the progress values and completions posted to it.
class EventRecorder : public QObject
{
public:
    std::vector<int> progress;
    std::vector<bool> done;

    // Runs the handlers for events already posted to this object, at once and without an event
    // loop. Call it in the thread the recorder lives in.
    void deliver() { QCoreApplication::sendPostedEvents(this); }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == ProgressEvent::type())
            progress.push_back(static_cast<ProgressEvent*>(event)->progress());
        else if (event->type() == DoneEvent::type())
            done.push_back(static_cast<DoneEvent*>(event)->success());
    }
};

} // namespace zv::test
