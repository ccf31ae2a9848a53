// Writing the XML microscope configuration, in the three format variants.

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

// A fixed value that does not come from Configuration. The Format7 layout stores it as both px and
// py, and readCamera does not read it back.
constexpr double CAMERA_PIXEL_SIZE = 5.86e-6;

// ---- writing ----------------------------------------------------------------------------------

class Writer
{
public:
    // Makes the root the current element, so attributes set before the first append() land on it.
    // configToLegacyXml depends on this for version, serial and the like.
    Writer() { m_xml.setBaseNode(ROOT); }

    void set(const char* name, const std::string& value) { m_xml.setAttribute(name, value); }
    // The int and bool overloads end up here as well, so all numeric attributes get their text
    // from the same conversion.
    void set(const char* name, double value) { m_xml.setAttribute(name, convertToString(value)); }
    void set(const char* name, int value) { set(name, double(value)); }
    // Stored as a number because readFlag reads an integer and compares it with 0.
    void set(const char* name, bool value) { set(name, value ? 1.0 : 0.0); }
    // Needed beside the std::string overload: without it a const char* argument would select the
    // bool one, since the built-in pointer to bool conversion is preferred over constructing a
    // string, and names such as "acquisition" would be stored as 1.
    void set(const char* name, const char* value) { m_xml.setAttribute(name, value); }

    /// Appends a child of the current element and makes it current.
    void append(const char* name)
    {
        m_xml.appendNode(name);
        // Entering the last match, not the first, reaches the element just added when siblings
        // share a name, as the setting and PID elements do.
        m_xml.enterLastNode(name);
    }
    // Each append() whose element is to be followed by a sibling needs one leave(); without it the
    // next element would be nested inside.
    void leave() { m_xml.pop(); }
    // Climbs out of any depth at once. The section writers start with it, which is why they may
    // return with their own element still open.
    void root() { m_xml.reset(); }
    std::string str() const { return m_xml.str(); }

private:
    XmlConfig m_xml;
};

// The inverse of estimatorFromName, so the two have to change together. The switch has no default,
// and the throw after it is reached only by a value that is none of the listed enumerators.
std::string estimatorName(FqEstimatorType type)
{
    switch (type) {
    case FqEstimatorType::Fourier:
        return "fourier";
    case FqEstimatorType::MinMax:
        return "minmax";
    case FqEstimatorType::Histogram:
        return "histogram";
    }
    devices::logAndThrow<LogicError>(ZV_HERE, "Unknown fringe quality estimator: \""
                                                  + std::to_string(static_cast<int>(type)) + "\".");
}

// In this and the other section writers, full selects the newer layout, and false the reduced one
// of Format7.
void writeCamera(Writer& w, const Configuration& c, bool full)
{
    w.root();
    w.append("camera");
    w.set("type", c.camera.type);
    w.set("trgLen", c.camera.trgLen);
    w.set("trgPre", c.camera.trgPre);
    if (!full) {
        w.set("px", CAMERA_PIXEL_SIZE);
        w.set("py", CAMERA_PIXEL_SIZE);
    }
    w.set("fqEstimator", estimatorName(c.camera.fqEstimator));
    // The array fixes the order of the settings in the document. The names must be those that
    // readCamera knows, because it throws on others.
    const std::pair<const char*, const AcquisitionParams*> presets[] = {{"acquisition", &c.acquisitionSettings},
                                                                        {"calibration", &c.calibrationSettings},
                                                                        {"whitelight", &c.whiteLightSettings},
                                                                        {"autofocus", &c.autofocusSettings}};
    for (const auto& [name, preset] : presets) {
        // When such a document is read back, readCamera warns about the missing preset and its
        // default exposure and gain stay in place.
        if (!full && std::string(name) == "autofocus")
            continue;
        w.append("setting");
        w.set("name", name);
        w.set("exposure", preset->exposure);
        w.set("gain", preset->gain);
        w.leave();
    }
}

// Attributes of calibration have to be set while it is the current element, that is, before a
// nested append() or after the matching leave().
void writeCalibration(Writer& w, const CalibrationConfiguration& c, bool full)
{
    w.root();
    w.append("calibration");
    w.set("fourierOrder", c.fourierOrder);
    w.set("fqThresholdHigh", c.fqThresholdHigh);
    w.set("fqThresholdLow", c.fqThresholdLow);
    w.set("gainTuningThreshold", c.gainTuningThreshold);
    w.set("gainTuningTolerance", c.gainTuningTolerance);
    w.set("maxOpdScanLimit", c.maxOpdScanLimit);
    w.set("minOpdScanLimit", c.minOpdScanLimit);
    w.set("motorSlowPace", c.motorSlowPace);
    w.set("moduleFactor", c.moduleFactor);
    w.set("opdSearchPos", c.opdSearchPos);
    w.set("opdOriginSearchPos", c.opdOriginSearchPos);
    w.set("opdOriginRange", c.opdOriginRange);
    w.set("OPDIntThreshold", c.opdIntThreshold);
    w.set("opdDynamic", c.opdDynamic);
    if (full)
        w.set("opd3", c.opd3);
    w.set("referenceSearchSpotThreshold", c.referenceSearchSpotThreshold);
    w.set("searchSpeed", c.searchSpeed);
    w.set("wavySearchSpotThreshold", c.wavySearchSpotThreshold);
    w.set("dynamicDacTuning", c.dynamicDacTuning);
    if (full) {
        w.set("dynamicDacTuningTimeIntervalMsec", c.dynamicDacTuningTimeIntervalMsec);
        w.set("calibCheckCoherenceProportion", c.calibCheckCoherenceProportion);

        const Tm1GlobalParameters& t = c.tm1Global;
        // Closed again before the mirrors are written, so that the PID elements land directly
        // under calibration, where readMirrors looks for them.
        w.append("tm1Global");
        w.set("armPrepPos", t.armPrepPos);
        w.set("fps", t.fps);
        w.set("calibCrit", t.calibCrit);
        w.set("calibMinImages", t.calibMinImages);
        w.set("armRevPerSec", t.armRevPerSec);
        w.set("maxIter", t.maxIter);
        w.set("fourierOrder", t.fourierOrder);
        w.set("correctionCoeffX", t.correctionCoeffX);
        w.set("correctionCoeffY", t.correctionCoeffY);
        w.set("intensityThreshold", t.intensityThreshold);
        w.leave();

        const Opd3GlobalParameters& o = c.opd3Global;
        w.append("opd3Global");
        w.set("armPrepPos", o.armPrepPos);
        w.set("fps", o.fps);
        w.set("calibCrit", o.calibCrit);
        w.set("calibMinImages", o.calibMinImages);
        w.set("armRevPerSec", o.armRevPerSec);
        w.set("maxIter", o.maxIter);
        w.set("fourierOrder", o.fourierOrder);
        w.set("opdSearchRange", o.opdSearchRange);
        w.set("meanCoherenceThreshold", o.meanCoherenceThreshold);
        w.set("lowQualityCalibCrit", o.lowQualityCalibCrit);
        w.set("lowQualityCoherenceCrit", o.lowQualityCoherenceCrit);
        w.set("totalCoherenceCrit", o.totalCoherenceCrit);
        w.leave();
    }

    // The older format knows the four illumination mirrors only.
    const std::size_t mirrors = full ? c.mems.size() : 4;
    // The index is not checked, so c.mems needs at least four entries even for the older format.
    for (std::size_t i = 0; i < mirrors; ++i) {
        const MemsConfiguration& m = c.mems[i];
        w.append("PID");
        // The cast selects the int overload. A std::size_t converts equally well to int, double
        // and bool, so passing it directly would be ambiguous.
        w.set("id", int(i));
        w.set("mems_px", m.px);
        w.set("mems_py", m.py);
        w.set("mems_ix", m.ix);
        w.set("mems_iy", m.iy);
        w.set("mems_dx", m.dx);
        w.set("mems_dy", m.dy);
        w.set("mems_stable", m.stable);
        w.leave();
    }
    // Uses the same ids as the PID loop, since readMirrors joins the two elements of a mirror by
    // id and not by their place in the document.
    for (std::size_t i = 0; i < mirrors; ++i) {
        const MemsConfiguration& m = c.mems[i];
        w.append("MEMS");
        w.set("id", int(i));
        w.set("mems_swap", m.memsSwap);
        w.set("mems_sign_x", m.memsSignX);
        w.set("mems_sign_y", m.memsSignY);
        w.set("obstPos_x", m.obstPosX);
        w.set("obstPos_y", m.obstPosY);
        w.leave();
    }

    w.append("qualityLimits");
    w.set("minIntensityFirstQuartile", c.minIntensityFirstQuartile);
    w.set("minFringeFirstQuartile", c.minFringeFirstQuartile);
    w.set("saturationThresholdForTuning", c.saturationThresholdForTuning);
    w.set("intolerableSaturationThresholdForChecking", c.intolerableSaturationThresholdForChecking);
    w.set("maxNbrDeadPixels", c.maxNbrDeadPixels);
    w.leave();

    // Written even when there are no pairs. The arm elements sit one level deeper than the search
    // vectors, so the leave() inside the loop closes an arm and the one after it closes the
    // trajectory.
    w.append("opdTrajectory");
    for (const auto& [position, diff] : c.opdTrajectory) {
        w.append("arm");
        w.set("position", position);
        w.set("diff", diff);
        w.leave();
    }
    w.leave();

    // Vectors go out in their stored order and directly under calibration, without an enclosing
    // element.
    for (const SearchVector& v : c.searchVectors) {
        w.append("searchVector");
        w.set("oscAmp", v.oscAmp);
        w.set("oscFreq", v.oscFreq);
        w.set("armPos", v.armPos);
        w.set("startX", v.start.x);
        w.set("startY", v.start.y);
        w.set("dirX", v.direction.x);
        w.set("dirY", v.direction.y);
        w.set("norm", v.norm);
        w.set("startOpd", v.startOpd);
        w.set("endOpd", v.endOpd);
        // A Format7 document lacks both factors, and readSearchVectors then sets them to 0.
        if (full) {
            w.set("shortFactor4Dish", v.shortFactor4Dish);
            w.set("shortFactor96Wp", v.shortFactor96Wp);
        }
        w.leave();
    }

    // Returning with calibration still open is fine, because the next section writer goes back to
    // the root first.
    if (!full)
        return;
    // Each group is closed before the next one opens, because readHardwareAutofocus expects them
    // side by side below this element.
    w.append("hardwareAutofocus");
    w.append("laser");
    w.set("nbShots", c.nbShots);
    w.leave();
    w.append("spotDetection");
    w.set("gaussianBlurSigmaX", c.gaussianBlurSigma[0]);
    w.set("gaussianBlurSigmaY", c.gaussianBlurSigma[1]);
    w.set("minSpotDiameter", c.minSpotDiameter);
    w.set("minSpotIntensity", c.minSpotIntensity);
    w.leave();
    w.append("focusFinder");
    w.set("maxIterations", c.maxIterations);
    w.set("minStageDisplacement", c.minStageDisplacement);
    w.leave();
    w.append("sensitivityCalibration");
    w.set("step", c.sensitivityStep);
    w.set("range", c.sensitivityRange);
    w.set("maxSpotOffsetX", c.maxSpotOffset[0]);
    w.set("maxSpotOffsetY", c.maxSpotOffset[1]);
    w.set("minDetectedSpots", c.minDetectedSpots);
    w.set("maxAvgResidual", c.maxAvgResidual);
    w.set("maxSensitivityVariation", c.maxSensitivityVariation);
    w.leave();
    w.append("sensitivity");
    w.set("sensitivity", c.sensitivity);
    w.set("axisX", c.sensitivityAxis[0]);
    w.set("axisY", c.sensitivityAxis[1]);
    w.set("tm5X", c.tm5[0]);
    w.set("tm5Y", c.tm5[1]);
    w.set("tm6X", c.tm6[0]);
    w.set("tm6Y", c.tm6[1]);
    w.leave();
    // The leave() before this one closed sensitivity; this one closes hardwareAutofocus.
    w.leave();
}

// Joins the second and third value of a raw table point with a comma, the form in which
// readControl hands the text to addPoint. The first value is the step, which the caller writes as
// an attribute of its own.
std::string pairText(const std::tuple<double, double, double>& point)
{
    return convertToString(std::get<1>(point)) + "," + convertToString(std::get<2>(point));
}

void writeControl(Writer& w, const ControlConfiguration& c, bool full)
{
    w.root();
    w.append("control");
    w.set("parkPos", c.parkPos);
    w.set("speedMult", c.speedMult);
    w.set("ticks", c.ticks);
    if (full)
        w.set("armToPositionTimeoutMs", c.armToPositionTimeoutMs);
    w.append("opdparam");
    w.set("opdLimit", c.opdLimit);
    w.set("opdOrigin", c.opdOrigin);
    if (full) {
        w.set("opdMemsDampeningMs", c.opdMemsDampeningMs);
        w.set("opdLutFillMargin", c.opdLutFillMargin);
    }
    w.leave();

    // at() throws when a table is absent, so a configuration can be written only if it has tables
    // 1, 2 and 3. readControl itself creates just the tables named in the document.
    const Interpolate2D table1 = c.linopd.at(1);
    const Interpolate2D table2 = c.linopd.at(2);
    const Interpolate2D table3 = c.linopd.at(3);
    w.append("linopd");
    // The tables are walked in parallel by index: the row count comes from table 1 and the step
    // from table 2. They therefore need the same number of points at the same steps; three points
    // in each give three position elements.
    for (std::uint64_t n = 0; n < table1.size(); ++n) {
        const auto point2 = table2.rawValues(n);
        w.append("position");
        w.set("step", std::get<0>(point2));
        w.set("m1", pairText(table1.rawValues(n)));
        w.set("m2", pairText(point2));
        w.set("m3", pairText(table3.rawValues(n)));
        w.leave();
    }
}

// Writes the autofocus section as well as the stage. It is called for the full layout only, so
// Format7 documents contain neither.
void writeStage(Writer& w, const Configuration& c)
{
    w.root();
    w.append("autofocus");
    w.set("zOffsetThreshold", c.zOffsetThreshold);
    w.set("armRevPerSec", c.autofocusArmRevPerSec);
    w.set("minRIContent", c.minRIContent);

    w.root();
    w.append("stage");
    w.set("mm_ymax", c.mmYMax);
    w.set("mm_zmax", c.mmZMax);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string axis = AXES[i];
        // set() takes the name as const char*. The temporary string lives until the end of the
        // full expression, so the pointer stays valid for the whole call.
        w.set((axis + "_current_static").c_str(), c.axisCurrents[i].staticCurrent);
        w.set((axis + "_current_dynamic").c_str(), c.axisCurrents[i].dynamicCurrent);
        w.set((axis + "_current_latency").c_str(), c.axisCurrents[i].latency);
    }
    w.append("focus_um_from_ri");
    // at() throws if a channel has no entry; readStage provides one for each name in this list.
    for (const char* channel : FOCUS_CHANNELS)
        w.set(channel, c.focusFromRi.at(channel));
    w.leave();
    // The pointer may be null, in which case the element is left out and a later read leaves its
    // own pointer untouched.
    if (c.coordinateSystem) {
        const CoordinateSystem& system = *c.coordinateSystem;
        const Position& translation = system.translation();
        w.append("coordinate_system");
        w.set("tilt", system.cayleyVector().tilt().value());
        w.set("roll", system.cayleyVector().roll().value());
        w.set("twist", system.cayleyVector().twist().value());
        // Reverses the division by 1000 in readStage: a coordinate of 0.0025 is written as 2.5.
        w.set("mm_x", translation.coord(Axis::X).count() * 1000);
        w.set("mm_y", translation.coord(Axis::Y).count() * 1000);
        w.set("mm_z", translation.coord(Axis::Z).count() * 1000);
        w.set("wellplate_type", system.wellplateType().value());
        w.set("incubator_type", system.incubatorType().value());
        w.leave();
    }
    w.append("gs_x_motion");
    w.set("x", c.gsXMotion.x);
    w.set("y", c.gsXMotion.y);
    w.leave();
    w.append("gs_y_motion");
    w.set("x", c.gsYMotion.x);
    w.set("y", c.gsYMotion.y);
    w.leave();
}

} // namespace

// The root attributes come first, while the root is still the current element. After that each
// section starts from the root again, and the reader finds sections by name, so their order does
// not affect reading back.
std::string configToLegacyXml(const Configuration& c, ConfigFormat format)
{
    const bool full = format != ConfigFormat::Format7;
    Writer w;
    w.set("version", c.version);
    w.set("serial", c.serial);
    w.set("format", full ? 11 : 7);
    w.set("configVersion", c.configVersion);
    // The text is copied from the configuration, not computed for this document. Format7 output
    // carries no signature.
    if (full)
        w.set("signature", c.signature.value);
    writeCamera(w, c, full);
    writeCalibration(w, c.calibration, full);
    writeControl(w, c.control, full);
    // Written for both layouts alike, because none of these attributes depends on the format.
    w.root();
    w.append("optics");
    w.set("bandPassRadius", c.bandPassRadius);
    w.set("waveLength", c.waveLength);
    w.set("magnification", c.magnification);
    w.set("fourierFilterApod", c.fourierFilterApod);
    w.set("fourierFilterCY", c.fourierFilterCY);
    w.set("fourierFilterCX", c.fourierFilterCX);
    w.set("fourierFilterR", c.fourierFilterR);
    if (full)
        writeStage(w, c);
    // Taken once, so that the check below sees exactly the text that is returned.
    const std::string document = w.str();

    // Stored files keep the signature text as it was; say when it no longer covers what is written.
    if (full && !c.signature.value.empty()) {
        bool holds = false;
        try {
            // An exception from the check counts as a signature that does not hold, so that it
            // cannot stop the document from being written.
            holds = verifyConfigurationSignature(document);
        } catch (const std::exception&) {
            holds = false;
        }
        // Only logged; the document is returned whether or not the signature matches.
        if (!holds)
            logger::getLogger("Devices")->warn("{}:{} The copied signature does not match the written configuration "
                                               "of {}: it verifies only a document left unchanged",
                                               ZV_HERE, c.serial);
    }
    return document;
}

// Applies the strict rule for stage currents: a missing one throws. Documents without them need
// configFromLegacyXml with Format7.
Configuration configFromXml(const std::string& xml)
{
    return configFromLegacyXml(xml, ConfigFormat::Format11);
}

// Produces the full layout, so the linopd tables 1 to 3 and all focus channels must be present, or
// the write throws.
std::string configToXml(const Configuration& configuration)
{
    return configToLegacyXml(configuration, ConfigFormat::Format11);
}

} // namespace zv
