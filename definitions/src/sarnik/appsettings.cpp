/*
 * Loads the application configuration from an XML file and refuses values the software cannot work
 * with. A file is used only when its version equals the running one; otherwise a default document
 * is built, any existing file is backed up, and the default is written in its place. Either way
 * the same readers then fill the section structs from the document in memory, and the checks run
 * once all sections are read. The XML document carries a cursor that the helpers move, so each
 * section is entered from the base element before its attributes are touched.
 */
#include "definitions/sarnik/appsettings.h"

#include "definitions/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include <string>

namespace fs = boost::filesystem;

namespace zv::appConfig {

namespace {

const std::string BASE_NODE = "SARNIK";
const std::string VERSION_ATTRIBUTE = "version";
// Stands in for a missing version attribute. Unless the running version is v0.0.0 itself, such a
// file counts as one of another version and is backed up and regenerated.
const std::string NO_VERSION = "v0.0.0";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Definitions");
}

// This text is written into new files and parsed back by VersionNumber::fromFullString at the next
// start. The two must round-trip, or every start would regenerate the file.
std::string currentVersionText()
{
    return VersionNumber::currentVersion.str(false);
}

bool fileExists(const fs::path& file)
{
    // With an error code the status call reports failure instead of throwing. A path whose status
    // cannot be determined is therefore treated like an absent file.
    boost::system::error_code error;
    const fs::file_status status = fs::status(file, error);
    return !error && status.type() != fs::file_not_found && status.type() != fs::status_error;
}

// Attribute texts of the default file.
std::string intText(std::int64_t value)
{
    return std::to_string(value);
}

// Writes six decimals, so 0.0025 becomes "0.002500" and anything below 0.0000005 in size is
// written as zero.
std::string doubleText(double value)
{
    return fmt::format("{:f}", value);
}

std::string generalText(double value)
{
    return fmt::format("{:g}", value);
}

/// Cursor on a new element of that name under the base element.
void enterNewSection(XmlConfig& document, const std::string& name)
{
    // Without the reset the new element would be added inside the section entered before it, where
    // the readers, which search from the base element, would not find it.
    document.reset();
    document.appendNode(name);
    document.enterFirstNode(name);
}

// Most values come from default-constructed structs, the same defaults the readers fall back on.
// Attribute names must match those in the readers exactly: a name that differs raises no error,
// the reader just takes its fallback.
XmlConfig buildDefaultDocument()
{
    const ReconstructionConfig reconstruction;
    const AcquisitionConfig acquisition;
    const RegularizationConfig regularization;
    const MipConfig mip;
    const GridscanConfig gridscan;
    const WaitForReconnectionConfig reconnection;

    XmlConfig document;
    document.setBaseNode(BASE_NODE);
    // The cursor is still on the base element here, which is where currentDocument looks for the
    // version.
    document.setAttribute(VERSION_ATTRIBUTE, currentVersionText());

    enterNewSection(document, "reconstruction");
    document.setAttribute("sincFilterRadius", doubleText(reconstruction.sincFilterRadius));
    document.setAttribute("targetL", intText(reconstruction.targetL));
    document.setAttribute("targetM", intText(reconstruction.targetM));
    document.setAttribute("targetN", intText(reconstruction.targetN));
    document.setAttribute("deltaZ", generalText(reconstruction.deltaZ));
    document.setAttribute("apodization", doubleText(reconstruction.apodization));
    document.setAttribute("maxWrappedPixels", intText(reconstruction.maxWrappedPixels));
    document.setAttribute("lowFringeQualityThreshold", doubleText(reconstruction.lowFringeQualityThreshold));
    document.setAttribute("outlierMADMultiplicator", doubleText(reconstruction.outlierMADMultiplicator));
    document.setAttribute("fqMinimumDeviation", doubleText(reconstruction.fqMinimumDeviation));
    document.setAttribute("resMinimumDeviation", doubleText(reconstruction.resMinimumDeviation));
    document.setAttribute("discMinimumDeviation", doubleText(reconstruction.discMinimumDeviation));

    enterNewSection(document, "acquisition");
    document.setAttribute("cameraCaptureTimeoutMs", intText(acquisition.cameraCaptureTimeoutMs));
    document.setAttribute("cameraMaxRetries", intText(acquisition.cameraMaxRetries));
    document.setAttribute("hologramsPerSet", intText(acquisition.hologramsPerSet));
    document.setAttribute("armTurnTimeMsec", intText(acquisition.armTurnTimeMsec));
    document.setAttribute("calibFps", intText(acquisition.calibFps));
    document.setAttribute("holoDimX", intText(acquisition.holoDimX));
    document.setAttribute("holoDimY", intText(acquisition.holoDimY));
    document.setAttribute("fluoBinningX", intText(acquisition.fluoBinningX));
    document.setAttribute("fluoBinningY", intText(acquisition.fluoBinningY));
    document.setAttribute("fluoDimX", intText(acquisition.fluoDimX));
    document.setAttribute("fluoDimY", intText(acquisition.fluoDimY));
    // The file holds milliseconds while the struct holds seconds, so the default is spelled out:
    // 1800000 ms is 1800 s, or 30 minutes. readAcquisition has the same number as its fallback,
    // and the two should change together.
    document.setAttribute("recalibrationTimeIntervalMsec", intText(1800000));
    // Flags are stored as 1 or 0 because boolAttribute reads them back as integers.
    document.setAttribute("saveDevData", intText(acquisition.saveDevData ? 1 : 0));

    enterNewSection(document, "regularization");
    document.setAttribute("enableOn", intText(regularization.enableOn ? 1 : 0));
    document.setAttribute("riDiffConvergenceThreshold", doubleText(regularization.riDiffConvergenceThreshold));
    document.setAttribute("unconvergedPixelsCountConvergenceThreshold",
                          intText(regularization.unconvergedPixelsCountConvergenceThreshold));
    document.setAttribute("maximumIterations", intText(regularization.maximumIterations));
    document.setAttribute("fourierWindowRadius", doubleText(regularization.fourierWindowRadius));
    document.setAttribute("fourierWindowBottom", intText(regularization.fourierWindowBottom));
    document.setAttribute("fourierWindowTop", intText(regularization.fourierWindowTop));
    document.setAttribute("fourierWindowRadialApod", doubleText(regularization.fourierWindowRadialApod));
    document.setAttribute("fourierWindowAxialApod", doubleText(regularization.fourierWindowAxialApod));
    document.setAttribute("nonPositivityOn", intText(regularization.nonPositivityOn ? 1 : 0));

    enterNewSection(document, "maxIntensityProjection");
    document.setAttribute("lowerBound", intText(mip.lowerBound));
    document.setAttribute("upperBound", intText(mip.upperBound));

    enterNewSection(document, "gridscan");
    document.setAttribute("overlap", doubleText(gridscan.overlap));

    enterNewSection(document, "autofocus");
    // The 1 applies to newly written files only. If a file lacks this attribute, the constructor
    // keeps the default of the autofocus member instead; cropping below works the same way.
    document.setAttribute("enabled", intText(1));

    enterNewSection(document, "cropping");
    document.setAttribute("enabled", intText(1));

    enterNewSection(document, "waitForReconnection");
    document.setAttribute("maxWaitTime", intText(reconnection.maxWaitTime));
    document.setAttribute("maxDisconnectionRetries", intText(reconnection.maxDisconnectionRetries));

    document.reset();
    return document;
}

/// Keeps a file of another version beside it, so that an expert's edits survive regeneration.
void keepBackup(const fs::path& file, const VersionNumber& version)
{
    // The suffix is appended to the whole file name, extension included, so the backup lands in
    // the same folder under a name that carries its version.
    fs::path backup = file;
    backup += "." + version.str(false) + ".bak";
    // This copies rather than moves, so the original stays in place until the new file is written.
    // An earlier backup of the same version is replaced. A failed copy throws, which stops the
    // constructor before it overwrites the file.
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing);
    log()->warn("{}:{} Kept the previous Appconfig as {}", ZV_HERE, stringFromPath(backup));
}

/// The cursor on the first element of that name under the base element (null when absent).
XmlConfig& section(XmlConfig& document, const std::string& name)
{
    // Starting from the base element makes the sections readable in any order. The cursor belongs
    // to the document, so finish reading one section before asking for the next.
    return document.reset().enterFirstNode(name);
}

// Any non-zero integer counts as true, so 2 and -1 switch a flag on just as 1 does.
bool boolAttribute(const XmlConfig& document, const std::string& name, bool defaultValue)
{
    return document.getIntegerAttribute(name, defaultValue ? 1 : 0) != 0;
}

// Each attribute falls back to the value the fresh struct already holds, so a file with some
// attributes removed still loads. The other section readers follow the same pattern. Nothing is
// judged here; the check functions do that afterwards.
ReconstructionConfig readReconstruction(XmlConfig& document)
{
    ReconstructionConfig c;
    const XmlConfig& node = section(document, "reconstruction");
    c.sincFilterRadius = node.getDoubleAttribute("sincFilterRadius", c.sincFilterRadius);
    c.targetL = node.getIntegerAttribute("targetL", c.targetL);
    c.targetM = node.getIntegerAttribute("targetM", c.targetM);
    c.targetN = node.getIntegerAttribute("targetN", c.targetN);
    c.deltaZ = node.getDoubleAttribute("deltaZ", c.deltaZ);
    c.apodization = node.getDoubleAttribute("apodization", c.apodization);
    c.maxWrappedPixels = node.getIntegerAttribute("maxWrappedPixels", c.maxWrappedPixels);
    c.lowFringeQualityThreshold = node.getDoubleAttribute("lowFringeQualityThreshold", c.lowFringeQualityThreshold);
    c.outlierMADMultiplicator = node.getDoubleAttribute("outlierMADMultiplicator", c.outlierMADMultiplicator);
    c.fqMinimumDeviation = node.getDoubleAttribute("fqMinimumDeviation", c.fqMinimumDeviation);
    c.resMinimumDeviation = node.getDoubleAttribute("resMinimumDeviation", c.resMinimumDeviation);
    c.discMinimumDeviation = node.getDoubleAttribute("discMinimumDeviation", c.discMinimumDeviation);
    return c;
}

RegularizationConfig readRegularization(XmlConfig& document)
{
    RegularizationConfig c;
    const XmlConfig& node = section(document, "regularization");
    c.enableOn = boolAttribute(node, "enableOn", c.enableOn);
    c.riDiffConvergenceThreshold = node.getDoubleAttribute("riDiffConvergenceThreshold", c.riDiffConvergenceThreshold);
    c.unconvergedPixelsCountConvergenceThreshold = node.getIntegerAttribute(
        "unconvergedPixelsCountConvergenceThreshold", c.unconvergedPixelsCountConvergenceThreshold);
    c.maximumIterations = node.getIntegerAttribute("maximumIterations", c.maximumIterations);
    c.fourierWindowRadius = node.getDoubleAttribute("fourierWindowRadius", c.fourierWindowRadius);
    c.fourierWindowBottom = node.getIntegerAttribute("fourierWindowBottom", c.fourierWindowBottom);
    c.fourierWindowTop = node.getIntegerAttribute("fourierWindowTop", c.fourierWindowTop);
    c.fourierWindowRadialApod = node.getDoubleAttribute("fourierWindowRadialApod", c.fourierWindowRadialApod);
    c.fourierWindowAxialApod = node.getDoubleAttribute("fourierWindowAxialApod", c.fourierWindowAxialApod);
    c.nonPositivityOn = boolAttribute(node, "nonPositivityOn", c.nonPositivityOn);
    return c;
}

// The bounds are slice offsets from the centre of the volume and may be negative. Whether they fit
// depends on targetL, so checkMip needs the reconstruction settings as well.
MipConfig readMip(XmlConfig& document)
{
    MipConfig c;
    const XmlConfig& node = section(document, "maxIntensityProjection");
    c.lowerBound = node.getIntegerAttribute("lowerBound", c.lowerBound);
    c.upperBound = node.getIntegerAttribute("upperBound", c.upperBound);
    return c;
}

AcquisitionConfig readAcquisition(XmlConfig& document)
{
    AcquisitionConfig c;
    const XmlConfig& node = section(document, "acquisition");
    c.cameraCaptureTimeoutMs = node.getIntegerAttribute("cameraCaptureTimeoutMs", c.cameraCaptureTimeoutMs);
    c.cameraMaxRetries = node.getIntegerAttribute("cameraMaxRetries", c.cameraMaxRetries);
    // The cast gives the fallback the integer type that getIntegerAttribute works with.
    c.hologramsPerSet = node.getIntegerAttribute("hologramsPerSet", static_cast<int>(c.hologramsPerSet));
    c.armTurnTimeMsec = node.getIntegerAttribute("armTurnTimeMsec", c.armTurnTimeMsec);
    c.calibFps = node.getIntegerAttribute("calibFps", c.calibFps);
    c.holoDimX = node.getIntegerAttribute("holoDimX", c.holoDimX);
    c.holoDimY = node.getIntegerAttribute("holoDimY", c.holoDimY);
    c.fluoBinningX = node.getIntegerAttribute("fluoBinningX", c.fluoBinningX);
    c.fluoBinningY = node.getIntegerAttribute("fluoBinningY", c.fluoBinningY);
    c.fluoDimX = node.getIntegerAttribute("fluoDimX", c.fluoDimX);
    c.fluoDimY = node.getIntegerAttribute("fluoDimY", c.fluoDimY);
    // Converts milliseconds to seconds. The divisor is a double so that fractions survive: 1500
    // gives 1.5, where integer division would give 1.
    c.recalibrationTimeInterval = node.getIntegerAttribute("recalibrationTimeIntervalMsec", 1800000) / 1000.0;
    c.saveDevData = boolAttribute(node, "saveDevData", c.saveDevData);
    return c;
}

GridscanConfig readGridscan(XmlConfig& document)
{
    GridscanConfig c;
    c.overlap = section(document, "gridscan").getDoubleAttribute("overlap", c.overlap);
    return c;
}

WaitForReconnectionConfig readWaitForReconnection(XmlConfig& document)
{
    WaitForReconnectionConfig c;
    const XmlConfig& node = section(document, "waitForReconnection");
    c.maxWaitTime = node.getIntegerAttribute("maxWaitTime", c.maxWaitTime);
    c.maxDisconnectionRetries = node.getIntegerAttribute("maxDisconnectionRetries", c.maxDisconnectionRetries);
    return c;
}

/// The file's document when it is of the running version; otherwise none (after the logs).
std::optional<XmlConfig> currentDocument(const fs::path& file, std::optional<VersionNumber>& fileVersion)
{
    // fileVersion stays empty on this path, which is how the constructor tells a first start from
    // a file of another version.
    if (!fileExists(file))
        return std::nullopt;
    XmlConfig document(file);
    document.setBaseNode(BASE_NODE);
    // The version sits on the base element, so the cursor has to be there before the attribute is
    // read.
    document.reset();
    const std::string versionText = document.getStringAttribute(VERSION_ATTRIBUTE, NO_VERSION);
    log()->info("{}:{} Appconfig version is {}, expected {}", ZV_HERE, versionText, currentVersionText());
    // Set before the comparison so that the caller also learns the version of a file that is
    // turned down, which it needs to name the backup.
    fileVersion = VersionNumber::fromFullString(versionText);
    // Only an exact match is accepted; older and newer files alike are replaced by the defaults.
    if (*fileVersion == VersionNumber::currentVersion)
        return document;
    return std::nullopt;
}

/// The sensor of the instrument's camera, in pixels: the hologram window is cut from it.
constexpr std::int32_t cameraSensorWidth = 1936;
constexpr std::int32_t cameraSensorHeight = 1216;

/// Refuses a value the file holds that no part of the software can work with: the run that meets
/// it would fail inside (a reconstruction refused, a buffer out of all measure), long after the
/// file was read and far from its cause.
[[noreturn]] void refuseValue(const std::string& section, const std::string& name, const std::string& why,
                              const std::string& value)
{
    // For a holoDimX of 1937 the text reads: The application configuration's "acquisition"
    // "holoDimX" must be from 1 to 1936: 1937.
    const std::string message =
        fmt::format("The application configuration's \"{}\" \"{}\" {}: {}", section, name, why, value);
    definitions::logAndThrow<InvalidArgument>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

void requireFinite(const std::string& section, const std::string& name, double value)
{
    // Catches NaN as well as both infinities. NaN would slip through a plain range test, since
    // every ordering comparison with it is false.
    if (!std::isfinite(value))
        refuseValue(section, name, "must be a finite number", fmt::format("{}", value));
}

// Integer settings such as targetL are passed here too and converted to double. Zero is refused
// along with negative values.
void requirePositive(const std::string& section, const std::string& name, double value)
{
    requireFinite(section, name, value);
    if (!(value > 0))
        refuseValue(section, name, "must be above 0", fmt::format("{}", value));
}

// Both ends are allowed. The 64-bit parameters let 32-bit settings and limits be compared without
// overflow.
void requireWithin(const std::string& section, const std::string& name, std::int64_t value, std::int64_t lowest,
                   std::int64_t highest)
{
    if (value < lowest || value > highest)
        refuseValue(section, name, fmt::format("must be from {} to {}", lowest, highest), std::to_string(value));
}

void checkReconstruction(const ReconstructionConfig& c)
{
    const std::string section = "reconstruction";
    // The first entry spells out the pair type, from which the type of the whole list is deduced;
    // the entries after it can then be plain braces.
    for (const auto& [name, value] : {std::pair<const char*, double>{"sincFilterRadius", c.sincFilterRadius},
                                      {"apodization", c.apodization},
                                      {"lowFringeQualityThreshold", c.lowFringeQualityThreshold},
                                      {"outlierMADMultiplicator", c.outlierMADMultiplicator},
                                      {"fqMinimumDeviation", c.fqMinimumDeviation},
                                      {"resMinimumDeviation", c.resMinimumDeviation},
                                      {"discMinimumDeviation", c.discMinimumDeviation}})
        requireFinite(section, name, value);
    requirePositive(section, "deltaZ", c.deltaZ);
    // checkMip relies on this: its slice range only makes sense when targetL is at least 1.
    requirePositive(section, "targetL", c.targetL);
    requirePositive(section, "targetM", c.targetM);
    requirePositive(section, "targetN", c.targetN);
    // The upper limit is the largest 32-bit integer, so in effect this turns away negative values;
    // 0 is accepted.
    requireWithin(section, "maxWrappedPixels", c.maxWrappedPixels, 0, std::numeric_limits<std::int32_t>::max());
}

void checkRegularization(const RegularizationConfig& c)
{
    const std::string section = "regularization";
    for (const auto& [name, value] :
         {std::pair<const char*, double>{"riDiffConvergenceThreshold", c.riDiffConvergenceThreshold},
          {"fourierWindowRadius", c.fourierWindowRadius},
          {"fourierWindowRadialApod", c.fourierWindowRadialApod},
          {"fourierWindowAxialApod", c.fourierWindowAxialApod}})
        requireFinite(section, name, value);
    // Zero iterations are accepted, negative counts are not.
    requireWithin(section, "maximumIterations", c.maximumIterations, 0, std::numeric_limits<std::int32_t>::max());
}

/// The projection's centre-based slice bounds, within the volume's depth (targetL slices, the
/// centre at (targetL - 1) / 2), lower first.
void checkMip(const MipConfig& c, const ReconstructionConfig& reconstruction)
{
    const std::string section = "maxIntensityProjection";
    // Integer division puts the centre of an even depth on the lower of the two middle slices.
    // With targetL 100 the centre is 49 and the bounds may run from -49 to 50; with 101 the centre
    // is 50 and they run from -50 to 50. Widening to 64 bits comes before the subtraction.
    const std::int64_t centre = (static_cast<std::int64_t>(reconstruction.targetL) - 1) / 2;
    const std::int64_t lowest = -centre;
    const std::int64_t highest = static_cast<std::int64_t>(reconstruction.targetL) - 1 - centre;
    requireWithin(section, "lowerBound", c.lowerBound, lowest, highest);
    requireWithin(section, "upperBound", c.upperBound, lowest, highest);
    // Equal bounds pass and select a single slice.
    if (c.lowerBound > c.upperBound)
        refuseValue(section, "lowerBound", fmt::format("must not be above \"upperBound\" ({})", c.upperBound),
                    std::to_string(c.lowerBound));
}

void checkAcquisition(const AcquisitionConfig& c)
{
    const std::string section = "acquisition";
    // The hologram window is cut from the camera's sensor.
    requireWithin(section, "holoDimX", c.holoDimX, 1, cameraSensorWidth);
    // The height limit is the sensor's 1216 rows, and a window needs at least one.
    requireWithin(section, "holoDimY", c.holoDimY, 1, cameraSensorHeight);
    requireFinite(section, "recalibrationTimeIntervalMsec", c.recalibrationTimeInterval);
}

void checkGridscan(const GridscanConfig& c)
{
    requireFinite("gridscan", "overlap", c.overlap);
}

} // namespace

// Throws when a value is refused, so an AppConfig that exists has passed the checks. A refusal
// does not touch the file: as its version still matches, the next start refuses it again until the
// value is edited.
AppConfig::AppConfig(const fs::path& file)
{
    std::optional<VersionNumber> fileVersion;
    // An empty result means either that there is no file or that its version differs; fileVersion
    // is set only in the second case.
    std::optional<XmlConfig> document = currentDocument(file, fileVersion);
    if (!document) {
        // A fresh profile has no file yet: writing the defaults there is the ordinary first start.
        if (fileVersion)
            log()->warn("{}:{} Cannot use file {}, generating default Appconfig", ZV_HERE, stringFromPath(file));
        else
            log()->info("{}:{} No Appconfig at {} yet, writing the default one", ZV_HERE, stringFromPath(file));
        // The defaults are later read from this document in memory, so the file just written is
        // not opened again.
        document.emplace(buildDefaultDocument());
        if (fileVersion)
            keepBackup(file, *fileVersion);
        // A fresh user folder has no configuration folder yet.
        if (file.has_parent_path())
            fs::create_directories(file.parent_path());
        // Comes after the backup and after the folder is created: written earlier, it would
        // replace the old contents before they were copied, or find no folder to write into.
        document->write(file);
    }
    // All sections are read before the first check, since checkMip compares two of them. Each
    // reader moves the cursor itself, so the order of the reads does not matter.
    reconstruction = readReconstruction(*document);
    regularization = readRegularization(*document);
    mip = readMip(*document);
    acquisition = readAcquisition(*document);
    gridscan = readGridscan(*document);
    autofocus.enabled = boolAttribute(section(*document, "autofocus"), "enabled", autofocus.enabled);
    cropping.enabled = boolAttribute(section(*document, "cropping"), "enabled", cropping.enabled);
    waitForReconnection = readWaitForReconnection(*document);
    // Has to run before checkMip. With a targetL of 0 the slice range there would be 0 to -1, and
    // the projection bounds would be blamed for a fault in the reconstruction section.
    checkReconstruction(reconstruction);
    checkRegularization(regularization);
    checkMip(mip, reconstruction);
    checkAcquisition(acquisition);
    checkGridscan(gridscan);
}

// The instance is created on the first call, and C++ guarantees that concurrent first calls create
// only one. It lives until the program ends and callers must not delete the pointer.
UserConfig* UserConfig::getInstance()
{
    static UserConfig instance;
    return &instance;
}

} // namespace zv::appConfig
