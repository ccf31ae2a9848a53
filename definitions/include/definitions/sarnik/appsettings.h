#pragma once

// The expert tuning values of the instrument software, read once from appconfig.xml and then
// passed by const reference; and the user's switches for the current run.

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace zv::appConfig {

struct ReconstructionConfig
{
    double sincFilterRadius = 1.4;
    std::int32_t targetL = 96;
    std::int32_t targetM = 512;
    std::int32_t targetN = 512;
    double deltaZ = 3.66667e-07; // metres
    double apodization = 0.0625;
    std::int32_t maxWrappedPixels = 100;
    double lowFringeQualityThreshold = 0.2;
    double outlierMADMultiplicator = 3.0;
    double fqMinimumDeviation = 0.05;
    double resMinimumDeviation = 100.0;
    double discMinimumDeviation = 1000.0;
};

struct RegularizationConfig
{
    bool enableOn = true;
    double riDiffConvergenceThreshold = 0.0001;
    std::int32_t unconvergedPixelsCountConvergenceThreshold = 0;
    std::int32_t maximumIterations = 500;
    double fourierWindowRadius = 351.0;
    std::int32_t fourierWindowBottom = -17;
    std::int32_t fourierWindowTop = 8;
    double fourierWindowRadialApod = 0.125;
    double fourierWindowAxialApod = 0.125;
    bool nonPositivityOn = false;
};

/// Element "maxIntensityProjection"; centre-based slice indexes.
struct MipConfig
{
    std::int32_t lowerBound = -5;
    std::int32_t upperBound = 15;
};

struct AcquisitionConfig
{
    std::int32_t cameraCaptureTimeoutMs = 1000;
    std::int32_t cameraMaxRetries = 3;
    std::int64_t hologramsPerSet = 100;
    std::int32_t armTurnTimeMsec = 2000;
    std::int32_t calibFps = 50;
    std::int32_t holoDimX = 1024;
    std::int32_t holoDimY = 1024;
    std::int32_t fluoBinningX = 2;
    std::int32_t fluoBinningY = 2;
    std::int32_t fluoDimX = 512;
    std::int32_t fluoDimY = 512;
    /// Seconds; the file holds milliseconds under "recalibrationTimeIntervalMsec".
    double recalibrationTimeInterval = 1800.0;
    bool saveDevData = false;
};

struct GridscanConfig
{
    double overlap = 0.125;
};

struct AutofocusConfig
{
    bool enabled = true;
};

struct CroppingConfig
{
    bool enabled = true;
};

struct WaitForReconnectionConfig
{
    std::int32_t maxWaitTime = 1200000; // milliseconds
    std::int32_t maxDisconnectionRetries = 5;
};

/// A copyable value. Construction reads the file; a missing file, or one written by another
/// version, is replaced by a complete default file at the same path (atomically, its missing
/// folders created first; a file of another version is first kept beside it as
/// "<name>.<its version>.bak"). A file that is not well-formed XML, or whose version is no
/// version number, makes the constructor throw, and so does a folder that cannot be written.
class AppConfig
{
public:
    explicit AppConfig(const boost::filesystem::path& file);

    ReconstructionConfig reconstruction;
    RegularizationConfig regularization;
    MipConfig mip;
    AcquisitionConfig acquisition;
    GridscanConfig gridscan;
    AutofocusConfig autofocus;
    CroppingConfig cropping;
    WaitForReconnectionConfig waitForReconnection;
};

/// The user's switches for this run; all off at first. Set at start-up, before other threads
/// read them; not locked.
class UserConfig
{
public:
    static UserConfig* getInstance();

    bool saveHolograms() const { return m_saveHolograms; }
    bool saveHWAF() const { return m_saveHWAF; }
    bool emptyFOV() const { return m_emptyFOV; }
    void setSaveHolograms(bool on) { m_saveHolograms = on; }
    void setSaveHWAF(bool on) { m_saveHWAF = on; }
    void setEmptyFOV(bool on) { m_emptyFOV = on; }

private:
    UserConfig() = default;

    bool m_saveHolograms = false;
    bool m_saveHWAF = false;
    bool m_emptyFOV = false;
};

} // namespace zv::appConfig
