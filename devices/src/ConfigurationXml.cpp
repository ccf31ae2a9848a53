/*
 * Builds a Configuration from the XML text of a microscope configuration. configFromLegacyXml
 * parses the text once and passes a single XmlConfig cursor to one reader after another, each
 * filling its own part of the result. The cursor is shared state, so a reader goes back to the
 * root through section() before it descends and does not depend on where the previous one stopped.
 * Absent attributes generally fall back to the value already in the struct or to a literal beside
 * the read, while unknown camera settings, unknown estimator names and stage currents out of range
 * throw.
 */
#include "devices/ConfigurationXml.h"

#include "ConfigurationXmlNames.h"

#include "devices/LogAndThrow.h"

#include <definitions/stage/CoordinateSystem.h>
#include <foundation/NumberFormat.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace zv {

namespace {

using namespace configuration_xml;

// Inclusive upper limit for each stage current.
constexpr int MAX_CURRENT = 1000;
// Lies outside the valid range of 0 to MAX_CURRENT, so an absent current cannot be confused with a
// real setting of 0.
constexpr int MISSING_CURRENT = -1;

// ---- reading ----------------------------------------------------------------------------------

void readInt(const XmlConfig& xml, const char* name, int& member)
{
    // The member serves as its own fallback, so an absent attribute leaves the default the struct
    // was built with.
    member = xml.getIntegerAttribute(name, member);
}

// Follows the same rule as readInt: defaults live in the configuration structs, not in this code.
void readDouble(const XmlConfig& xml, const char* name, double& member)
{
    member = xml.getDoubleAttribute(name, member);
}

// Unlike readInt, this ignores what the member held before: an absent attribute gives false even
// where the struct defaults to true. Any nonzero integer counts as true, so 2 does as well as the
// 1 that the writer stores.
bool readFlag(const XmlConfig& xml, const char* name)
{
    return xml.getIntegerAttribute(name, 0) != 0;
}

/// The cursor on the root's first child of that name (no cursor when there is none).
XmlConfig& section(XmlConfig& xml, const char* name)
{
    // Without the reset, the name would be looked up below whichever element was read last.
    return xml.reset().enterFirstNode(name);
}

// The attributes of control have to be read before the cursor steps down to opdparam, because the
// read helpers look only at the current element.
void readControl(XmlConfig& xml, ControlConfiguration& control)
{
    section(xml, "control");
    readInt(xml, "parkPos", control.parkPos);
    readDouble(xml, "speedMult", control.speedMult);
    readInt(xml, "ticks", control.ticks);
    readInt(xml, "armToPositionTimeoutMs", control.armToPositionTimeoutMs);
    xml.enterFirstNode("opdparam");
    readInt(xml, "opdLimit", control.opdLimit);
    readInt(xml, "opdOrigin", control.opdOrigin);
    readInt(xml, "opdMemsDampeningMs", control.opdMemsDampeningMs);
    readInt(xml, "opdLutFillMargin", control.opdLutFillMargin);

    // The cursor is inside opdparam here and linopd is its sibling, so the path starts again from
    // the root.
    section(xml, "control").enterFirstNode("linopd");
    // This loop form serves for repeated elements throughout the readers: travelSiblings moves to
    // the next match, and the cursor tests false once none is left, which also covers a document
    // without such elements.
    for (xml.travelSiblings("position"); xml; xml.travelSiblings("position")) {
        const double step = xml.getDoubleAttribute("step", 0);
        // The attribute names decide which tables exist. A position with step 100, m1 "2,3" and m2
        // "4,5" adds one point at step 100 to table 1 and one to table 2; step itself is skipped
        // because it does not start with m.
        for (const std::string& name : xml.listAttributes()) {
            if (name.empty() || name.front() != 'm')
                continue;
            // Dropping the first letter turns m2 into 2. A name that starts with m but has no
            // number behind it makes std::stoi throw, which ends the whole read.
            const int table = std::stoi(name.substr(1));
            // try_emplace creates a table only for a new number and otherwise yields the existing
            // one, so points accumulate over the position elements. The first argument is the map
            // key, the second goes to the table's constructor.
            control.linopd.try_emplace(table, table).first->second.addPoint(step, xml.getStringAttribute(name, "0,0"));
        }
    }
}

// Takes the XML as const because it must only read attributes: the loop in readMirrors continues
// from the element the cursor is on.
void readMemsEntry(const XmlConfig& xml, MemsConfiguration& mems)
{
    readInt(xml, "mems_swap", mems.memsSwap);
    readInt(xml, "mems_sign_x", mems.memsSignX);
    readInt(xml, "mems_sign_y", mems.memsSignY);
    readInt(xml, "obstPos_x", mems.obstPosX);
    readInt(xml, "obstPos_y", mems.obstPosY);
}

// Fills the members of MemsConfiguration that readMemsEntry leaves alone. The two sets do not
// overlap, so neither call undoes the other.
void readPidEntry(const XmlConfig& xml, MemsConfiguration& mems)
{
    readDouble(xml, "mems_px", mems.px);
    readDouble(xml, "mems_py", mems.py);
    readDouble(xml, "mems_ix", mems.ix);
    readDouble(xml, "mems_iy", mems.iy);
    readDouble(xml, "mems_dx", mems.dx);
    readDouble(xml, "mems_dy", mems.dy);
    readDouble(xml, "mems_stable", mems.stable);
}

void readCalibrationScalars(XmlConfig& xml, CalibrationConfiguration& c)
{
    section(xml, "calibration");
    readInt(xml, "fourierOrder", c.fourierOrder);
    // Clearing the lowest bit rounds down: 7 becomes 6, and 6 stays 6.
    c.fourierOrder &= ~1; // the Fourier fits take even orders only
    readDouble(xml, "fqThresholdHigh", c.fqThresholdHigh);
    readDouble(xml, "fqThresholdLow", c.fqThresholdLow);
    readInt(xml, "gainTuningThreshold", c.gainTuningThreshold);
    readInt(xml, "gainTuningTolerance", c.gainTuningTolerance);
    readInt(xml, "maxOpdScanLimit", c.maxOpdScanLimit);
    readInt(xml, "minOpdScanLimit", c.minOpdScanLimit);
    readDouble(xml, "motorSlowPace", c.motorSlowPace);
    readDouble(xml, "moduleFactor", c.moduleFactor);
    readInt(xml, "opdSearchPos", c.opdSearchPos);
    readInt(xml, "opdOriginSearchPos", c.opdOriginSearchPos);
    readInt(xml, "opdOriginRange", c.opdOriginRange);
    readInt(xml, "OPDIntThreshold", c.opdIntThreshold);
    c.opdDynamic = readFlag(xml, "opdDynamic");
    c.opd3 = readFlag(xml, "opd3");
    readInt(xml, "referenceSearchSpotThreshold", c.referenceSearchSpotThreshold);
    readDouble(xml, "searchSpeed", c.searchSpeed);
    readInt(xml, "wavySearchSpotThreshold", c.wavySearchSpotThreshold);
    readInt(xml, "wavySearchMaxPidSteps", c.wavySearchMaxPidSteps);
    c.dynamicDacTuning = readFlag(xml, "dynamicDacTuning");
    readInt(xml, "dynamicDacTuningTimeIntervalMsec", c.dynamicDacTuningTimeIntervalMsec);
    readDouble(xml, "calibCheckCoherenceProportion", c.calibCheckCoherenceProportion);

    // Moves the cursor below calibration, so it has to come after the attribute reads above.
    // Without the element, the limits keep their defaults.
    if (xml.enterFirstNode("qualityLimits")) {
        readDouble(xml, "minIntensityFirstQuartile", c.minIntensityFirstQuartile);
        readDouble(xml, "minFringeFirstQuartile", c.minFringeFirstQuartile);
        readInt(xml, "saturationThresholdForTuning", c.saturationThresholdForTuning);
        readInt(xml, "intolerableSaturationThresholdForChecking", c.intolerableSaturationThresholdForChecking);
        readInt(xml, "maxNbrDeadPixels", c.maxNbrDeadPixels);
    }
}

// The two parameter sets share many attribute names, such as fps and maxIter, and only the element
// under the cursor tells them apart. A missing element leaves its whole set at the defaults.
void readGlobalParameters(XmlConfig& xml, CalibrationConfiguration& c)
{
    if (section(xml, "calibration").enterFirstNode("tm1Global")) {
        Tm1GlobalParameters& p = c.tm1Global;
        readInt(xml, "armPrepPos", p.armPrepPos);
        readDouble(xml, "fps", p.fps);
        readDouble(xml, "calibCrit", p.calibCrit);
        readInt(xml, "calibMinImages", p.calibMinImages);
        readDouble(xml, "armRevPerSec", p.armRevPerSec);
        readInt(xml, "maxIter", p.maxIter);
        // Kept as read; the rounding to an even order applies only to the fourierOrder of
        // calibration itself.
        readInt(xml, "fourierOrder", p.fourierOrder);
        readDouble(xml, "correctionCoeffX", p.correctionCoeffX);
        readDouble(xml, "correctionCoeffY", p.correctionCoeffY);
        readDouble(xml, "intensityThreshold", p.intensityThreshold);
    }
    // The cursor may still be inside tm1Global, so this lookup starts over from the root.
    if (section(xml, "calibration").enterFirstNode("opd3Global")) {
        Opd3GlobalParameters& p = c.opd3Global;
        readInt(xml, "armPrepPos", p.armPrepPos);
        readDouble(xml, "fps", p.fps);
        readDouble(xml, "calibCrit", p.calibCrit);
        readInt(xml, "calibMinImages", p.calibMinImages);
        readDouble(xml, "armRevPerSec", p.armRevPerSec);
        readInt(xml, "maxIter", p.maxIter);
        readInt(xml, "fourierOrder", p.fourierOrder);
        readInt(xml, "opdSearchRange", p.opdSearchRange);
        readDouble(xml, "meanCoherenceThreshold", p.meanCoherenceThreshold);
        readDouble(xml, "lowQualityCalibCrit", p.lowQualityCalibCrit);
        readDouble(xml, "lowQualityCoherenceCrit", p.lowQualityCoherenceCrit);
        readDouble(xml, "totalCoherenceCrit", p.totalCoherenceCrit);
    }
}

// The data of one mirror is spread over a MEMS and a PID element, joined by id into the same entry
// of c.mems. Each kind gets its own pass from calibration, because the first loop ends with no
// current element.
void readMirrors(XmlConfig& xml, CalibrationConfiguration& c)
{
    section(xml, "calibration");
    // at() throws for an id beyond the last mirror. A negative id turns into a huge value in the
    // cast and fails the same way. An absent id means mirror 0, and a repeated id overwrites the
    // attributes it carries.
    for (xml.travelSiblings("MEMS"); xml; xml.travelSiblings("MEMS"))
        readMemsEntry(xml, c.mems.at(std::size_t(xml.getIntegerAttribute("id", 0))));
    section(xml, "calibration");
    for (xml.travelSiblings("PID"); xml; xml.travelSiblings("PID"))
        readPidEntry(xml, c.mems.at(std::size_t(xml.getIntegerAttribute("id", 0))));
}

// Each vector is built anew from its element, so the fallbacks are the literals given here and not
// earlier member values.
void readSearchVectors(XmlConfig& xml, CalibrationConfiguration& c)
{
    section(xml, "calibration");
    for (xml.travelSiblings("searchVector"); xml; xml.travelSiblings("searchVector")) {
        SearchVector v(Vec2D(xml.getDoubleAttribute("dirX", 1), xml.getDoubleAttribute("dirY", 1)),
                       xml.getDoubleAttribute("norm", 0));
        v.start = Vec2D(xml.getDoubleAttribute("startX", 0), xml.getDoubleAttribute("startY", 0));
        v.oscFreq = xml.getDoubleAttribute("oscFreq", 314);
        v.oscAmp = xml.getDoubleAttribute("oscAmp", 0.05);
        v.armPos = xml.getIntegerAttribute("armPos", 0);
        v.startOpd = xml.getIntegerAttribute("startOpd", 500);
        v.endOpd = xml.getIntegerAttribute("endOpd", 400);
        v.shortFactor4Dish = xml.getDoubleAttribute("shortFactor4Dish", 0);
        v.shortFactor96Wp = xml.getDoubleAttribute("shortFactor96Wp", 0);
        c.searchVectors.push_back(v);
    }
    // Stable, so that equal arm positions keep their document order from one read to the next.
    std::stable_sort(c.searchVectors.begin(), c.searchVectors.end(),
                     [](const SearchVector& a, const SearchVector& b) { return a.armPos < b.armPos; });

    // These pairs are not sorted, unlike the search vectors: they keep their document order.
    section(xml, "calibration").enterFirstNode("opdTrajectory");
    for (xml.travelSiblings("arm"); xml; xml.travelSiblings("arm"))
        c.opdTrajectory.emplace_back(xml.getIntegerAttribute("position", 0), xml.getIntegerAttribute("diff", 1));
}

void readHardwareAutofocus(XmlConfig& xml, CalibrationConfiguration& c)
{
    // The groups are siblings below hardwareAutofocus, so each call walks the full path from the
    // root; entering from the previous group would search below that group. The call moves the
    // shared cursor, and the reads that follow it belong to the named group.
    auto child = [&xml](const char* name) -> XmlConfig& {
        return section(xml, "calibration").enterFirstNode("hardwareAutofocus").enterFirstNode(name);
    };
    child("laser");
    readInt(xml, "nbShots", c.nbShots);
    child("spotDetection");
    readDouble(xml, "gaussianBlurSigmaX", c.gaussianBlurSigma[0]);
    readDouble(xml, "gaussianBlurSigmaY", c.gaussianBlurSigma[1]);
    readInt(xml, "minSpotDiameter", c.minSpotDiameter);
    readInt(xml, "minSpotIntensity", c.minSpotIntensity);
    child("focusFinder");
    readInt(xml, "maxIterations", c.maxIterations);
    readDouble(xml, "minStageDisplacement", c.minStageDisplacement);
    // Element and attribute share this name: child() selects the element, the next read takes the
    // attribute.
    child("sensitivity");
    readDouble(xml, "sensitivity", c.sensitivity);
    readDouble(xml, "axisX", c.sensitivityAxis[0]);
    readDouble(xml, "axisY", c.sensitivityAxis[1]);
    readInt(xml, "tm5X", c.tm5[0]);
    readInt(xml, "tm5Y", c.tm5[1]);
    readInt(xml, "tm6X", c.tm6[0]);
    readInt(xml, "tm6Y", c.tm6[1]);
    child("sensitivityCalibration");
    readDouble(xml, "step", c.sensitivityStep);
    readDouble(xml, "range", c.sensitivityRange);
    readInt(xml, "maxSpotOffsetX", c.maxSpotOffset[0]);
    readInt(xml, "maxSpotOffsetY", c.maxSpotOffset[1]);
    readInt(xml, "minDetectedSpots", c.minDetectedSpots);
    readDouble(xml, "maxAvgResidual", c.maxAvgResidual);
    readDouble(xml, "maxSensitivityVariation", c.maxSensitivityVariation);
}

// The match is exact and case-sensitive, so "Fourier" is refused. The names must agree with
// estimatorName on the writing side, or a written document could not be read back.
FqEstimatorType estimatorFromName(const std::string& name)
{
    if (name == "fourier")
        return FqEstimatorType::Fourier;
    if (name == "histogram")
        return FqEstimatorType::Histogram;
    if (name == "minmax")
        return FqEstimatorType::MinMax;
    const std::string message = "Unknown fringe quality estimator: \"" + name + "\".";
    devices::logAndThrow<LogicError>(ZV_HERE, message);
}

void readCamera(XmlConfig& xml, Configuration& configuration)
{
    CameraConfiguration& camera = configuration.camera;
    section(xml, "camera");
    camera.type = xml.getStringAttribute("type", camera.type);
    readInt(xml, "trgLen", camera.trgLen);
    readInt(xml, "trgPre", camera.trgPre);
    // The fallback is applied before the name is checked, so leaving the attribute out is fine and
    // only an unknown name fails.
    const std::string estimator = xml.getStringAttribute("fqEstimator", "fourier");
    logger::getLogger("Devices")->debug("{}:{} Morvane: Selected FQ estimator is {}", ZV_HERE, estimator);
    camera.fqEstimator = estimatorFromName(estimator);

    // Doubles as a checklist: each setting found is removed, so what remains after the loop is
    // what the document did not supply. The pointers lead into configuration and are used only
    // during this call.
    std::map<std::string, AcquisitionParams*> presets{{"acquisition", &configuration.acquisitionSettings},
                                                      {"calibration", &configuration.calibrationSettings},
                                                      {"whitelight", &configuration.whiteLightSettings},
                                                      {"autofocus", &configuration.autofocusSettings}};
    for (xml.travelSiblings("setting"); xml; xml.travelSiblings("setting")) {
        const std::string name = xml.getStringAttribute("name", "");
        const auto found = presets.find(name);
        // A repeated name ends here too: the first "calibration" entry has been erased, so a
        // second one is not found and throws.
        if (found == presets.end())
            devices::logAndThrow<RuntimeError>(ZV_HERE, "Invalid camera setting \"" + name + "\".");
        // A setting that lacks exposure or gain keeps the default for that value, without a
        // warning.
        readInt(xml, "exposure", found->second->exposure);
        readDouble(xml, "gain", found->second->gain);
        presets.erase(found);
    }
    // A missing preset is tolerated and keeps its defaults. Documents written in the Format7
    // layout reach this for autofocus, which that layout leaves out.
    for (const auto& [name, preset] : presets)
        logger::getLogger("Devices")->warn("{}:{} No attribute \"{}\" found. Using default value.", ZV_HERE, name);
}

// This autofocus section sits directly under the root and is separate from both hardwareAutofocus
// in calibration and the camera setting called autofocus.
void readOpticsAndAutofocus(XmlConfig& xml, Configuration& c)
{
    section(xml, "optics");
    readDouble(xml, "bandPassRadius", c.bandPassRadius);
    readDouble(xml, "waveLength", c.waveLength);
    readDouble(xml, "magnification", c.magnification);
    readDouble(xml, "fourierFilterApod", c.fourierFilterApod);
    readDouble(xml, "fourierFilterCY", c.fourierFilterCY);
    readDouble(xml, "fourierFilterCX", c.fourierFilterCX);
    readDouble(xml, "fourierFilterR", c.fourierFilterR);
    section(xml, "autofocus");
    readInt(xml, "zOffsetThreshold", c.zOffsetThreshold);
    readDouble(xml, "armRevPerSec", c.autofocusArmRevPerSec);
    readDouble(xml, "minRIContent", c.minRIContent);
}

/// An axis current: -1 stands for missing; above the limit, or negative otherwise (which the stage
/// controller cannot take), the read fails.
int readCurrent(const XmlConfig& xml, const std::string& axis, const char* suffix)
{
    // The attribute name is put together from both parts: axis1 and _current_static give
    // axis1_current_static.
    const int value = xml.getIntegerAttribute(axis + suffix, MISSING_CURRENT);
    // With the check below, 0 to 1000 pass while 1001 and -2 throw. A -1 written in the document
    // is treated like an absent attribute.
    if (value > MAX_CURRENT)
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Current value " + axis
                                                        + " is exceeding allowed one: " + std::to_string(MAX_CURRENT));
    if (value < 0 && value != MISSING_CURRENT)
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Current value " + axis + " is below allowed one: 0");
    return value;
}

void readStage(XmlConfig& xml, Configuration& c, ConfigFormat format)
{
    section(xml, "stage");
    c.mmYMax = xml.getDoubleAttribute("mm_ymax", 2);
    c.mmZMax = xml.getDoubleAttribute("mm_zmax", 16);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string axis = AXES[i];
        const int staticCurrent = readCurrent(xml, axis, "_current_static");
        const int dynamicCurrent = readCurrent(xml, axis, "_current_dynamic");
        const int latency = readCurrent(xml, axis, "_current_latency");
        // One absent value makes the whole axis count as missing. With static 300 and dynamic 500
        // but no latency, Format7 sets all three to 0, while the other formats refuse the
        // document.
        if (staticCurrent == MISSING_CURRENT || dynamicCurrent == MISSING_CURRENT || latency == MISSING_CURRENT) {
            if (format != ConfigFormat::Format7)
                devices::logAndThrow<RuntimeError>(ZV_HERE, "Missing current value " + axis);
            c.axisCurrents[i] = AxisCurrents{0, 0, 0};
        } else {
            // The initializer is positional and puts dynamic before static, the reverse of the
            // reading order above, so it depends on the member order of AxisCurrents.
            c.axisCurrents[i] = AxisCurrents{dynamicCurrent, staticCurrent, latency};
        }
    }

    // Refilled so that it has an entry for each of FOCUS_CHANNELS even when the element is absent;
    // writeStage fetches them with at() and relies on this.
    c.focusFromRi.clear();
    const bool haveFocus = bool(section(xml, "stage").enterFirstNode("focus_um_from_ri"));
    for (const char* channel : FOCUS_CHANNELS) {
        // Cy5 alone falls back to 1, the other channels to 0.
        const double fallback = std::string(channel) == "Cy5" ? 1 : 0;
        c.focusFromRi[channel] = haveFocus ? xml.getDoubleAttribute(channel, fallback) : fallback;
    }

    // Without this element the coordinateSystem pointer is left untouched. writeStage in turn
    // omits the element when the pointer is null.
    if (section(xml, "stage").enterFirstNode("coordinate_system")) {
        const double tilt = xml.getDoubleAttribute("tilt", 0);
        const double roll = xml.getDoubleAttribute("roll", 0);
        const double twist = xml.getDoubleAttribute("twist", 0);
        const double x = xml.getDoubleAttribute("mm_x", 0);
        const double y = xml.getDoubleAttribute("mm_y", 0);
        const double z = xml.getDoubleAttribute("mm_z", 0);
        const std::string wellplate = xml.getStringAttribute("wellplate_type", "");
        const std::string incubator = xml.getStringAttribute("incubator_type", "");
        const IncubatorType incubatorType = CoordinateSystem::incubatorTypeFromString(incubator);
        const WellplateType wellplateType = CoordinateSystem::wellplateTypeFromString(wellplate);
        // Positions are millimetres in the document and are divided by 1000 for Distance: an mm_x
        // of 2.5 becomes 0.0025. The three rotation values are passed on unscaled.
        c.coordinateSystem = std::make_shared<CoordinateSystem>(
            CoordinateSystem::CayleyVector(tilt, roll, twist),
            Position(Distance(x / 1000), Distance(y / 1000), Distance(z / 1000)), wellplateType, incubatorType);
    }
    if (section(xml, "stage").enterFirstNode("gs_x_motion")) {
        readDouble(xml, "x", c.gsXMotion.x);
        readDouble(xml, "y", c.gsXMotion.y);
    }
    if (section(xml, "stage").enterFirstNode("gs_y_motion")) {
        readDouble(xml, "x", c.gsYMotion.x);
        readDouble(xml, "y", c.gsYMotion.y);
    }
}

} // namespace

// An exception from a section reader passes straight through, so the caller gets a completely read
// Configuration or none. The format argument rules the read; the document's own format attribute
// is merely stored in c.format.
Configuration configFromLegacyXml(const std::string& text, ConfigFormat format)
{
    XmlConfig xml;
    xml.parseXml(text);
    xml.setBaseNode(ROOT);

    Configuration c;
    // The check works on the raw text, and its outcome is only recorded: a document whose
    // signature does not match is still read, and the caller has to look at the stored flag.
    const bool valid = verifyConfigurationSignature(text);
    // Returns to the root element, whose own attributes are read next.
    xml.reset();
    c.signature = ConfigurationSignature{xml.getStringAttribute("signature", ""), valid};
    c.version = xml.getStringAttribute("version", c.version);
    c.serial = xml.getStringAttribute("serial", c.serial);
    readInt(xml, "format", c.format);
    readInt(xml, "configVersion", c.configVersion);

    readControl(xml, c.control);
    readCalibrationScalars(xml, c.calibration);
    readGlobalParameters(xml, c.calibration);
    readMirrors(xml, c.calibration);
    readSearchVectors(xml, c.calibration);
    readHardwareAutofocus(xml, c.calibration);
    readCamera(xml, c);
    readOpticsAndAutofocus(xml, c);
    // The one reader that gets the format, because only the handling of missing currents depends
    // on it.
    readStage(xml, c, format);
    return c;
}

// Values other than Format7 and Format10 give 11, which would include an enumerator added later
// without a case here.
int configFormatNumber(ConfigFormat format)
{
    switch (format) {
    case ConfigFormat::Format7:
        return 7;
    case ConfigFormat::Format10:
        return 10;
    default:
        return 11;
    }
}

} // namespace zv
