/*
 * Models a record of nine keyed children, three of which are small groups with classes of their
 * own defined here too, plus a band-pass record that comes from elsewhere. The value constructor
 * clones the nested records and wraps the plain values, while construction from a generic group
 * runs through fromStored and then the same value constructor. Nested records built from a generic
 * group must also carry the expected name, which the named helpers check. Accessors cast children
 * to their exact classes, so constructors, assignment and clone() all have to preserve those
 * classes.
 */
#include "definitions/algorithm/ReconstructionData.h"

#include "RecordUtils.h"
#include "algorithm/ChildCast.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv {

namespace {

using definitions::detail::childCast;
using definitions::detail::cloneChildren;
using definitions::detail::requireName;

const std::string RECONSTRUCTION_DATA_KEY = "reconstruction_data";
const std::string HOLOGRAM_DIMENSIONS_KEY = "hologram_dimensions";
const std::string FOURIER_FILTER_KEY = "fourier_filter";
const std::string FOURIER_FILTER_X_KEY = "fourier_filter_x";
const std::string FOURIER_FILTER_Y_KEY = "fourier_filter_y";
const std::string FOURIER_FILTER_RADIUS_KEY = "fourier_filter_radius";
const std::string FOURIER_FILTER_APODIZATION_KEY = "fourier_filter_apodization";
const std::string MOUNTING_MEDIUM_RI_KEY = "mounting_medium_ri";
const std::string MOUNTING_MEDIUM_NAME_KEY = "mounting_medium_name";
const std::string MAGNIFICATION_KEY = "magnification";
const std::string WAVELENGTH_KEY = "wavelength";
const std::string CAMERA_PIXEL_SIZE_KEY = "camera_pixel_size";

using HoloDimensions = ReconstructionData::HoloDimensions;
using CameraPixelSize = ReconstructionData::CameraPixelSize;
using FourierFilter = ReconstructionData::FourierFilter;

// Nested records are cloned, so later changes to the caller's objects do not reach the new record.
// The clones must keep their concrete class: if HoloDimensions did not override clone(), the child
// would be a plain Dim2DProperty and hologramDimensions() would throw std::bad_cast.
GroupProperty::Children makeChildren(const HoloDimensions& hologramDimensions, const FourierFilter& fourierFilter,
                                     double fourierFilterApodization, RIType mountingMediumRI,
                                     const std::string& mountingMediumName, double magnification, Distance wavelength,
                                     const CameraPixelSize& cameraPixelSize, const BandPass1024& bandpass)
{
    return {hologramDimensions.clone(),
            fourierFilter.clone(),
            std::make_shared<NumericProperty<double>>(fourierFilterApodization, FOURIER_FILTER_APODIZATION_KEY,
                                                      std::string()),
            std::make_shared<NumericProperty<RIType>>(mountingMediumRI, MOUNTING_MEDIUM_RI_KEY, std::string()),
            std::make_shared<SimpleProperty<std::string>>(mountingMediumName, MOUNTING_MEDIUM_NAME_KEY, std::string()),
            std::make_shared<NumericProperty<double>>(magnification, MAGNIFICATION_KEY, std::string()),
            std::make_shared<NumericProperty<Distance>>(wavelength, WAVELENGTH_KEY, std::string()),
            cameraPixelSize.clone(),
            bandpass.clone()};
}

// Reads into named locals instead of nesting the reads in the final call, because C++ leaves the
// evaluation order of function arguments open. With locals the sequence is fixed, from the
// band-pass back to the dimensions, and so is the error that surfaces first when several children
// are unusable.
ReconstructionData fromStored(const GroupProperty& group)
{
    const BandPass1024 bandpass = readChild<BandPass1024>(group, BandPass1024::prop_key());
    const CameraPixelSize pixelSize = readChild<CameraPixelSize>(group, CAMERA_PIXEL_SIZE_KEY);
    const Distance wavelength = childAs<NumericProperty<Distance>>(group, WAVELENGTH_KEY).value();
    const double magnification = childAs<NumericProperty<double>>(group, MAGNIFICATION_KEY).value();
    const std::string mediumName = childAs<SimpleProperty<std::string>>(group, MOUNTING_MEDIUM_NAME_KEY).value();
    const RIType mediumRI = childAs<NumericProperty<RIType>>(group, MOUNTING_MEDIUM_RI_KEY).value();
    const double filterApodization = childAs<NumericProperty<double>>(group, FOURIER_FILTER_APODIZATION_KEY).value();
    const FourierFilter filter = readChild<FourierFilter>(group, FOURIER_FILTER_KEY);
    const HoloDimensions dimensions = readChild<HoloDimensions>(group, HOLOGRAM_DIMENSIONS_KEY);
    // The constructor order is the reverse of the reading order above. Apodization and
    // magnification are both double, so exchanging those two would not be caught by the compiler.
    return ReconstructionData(dimensions, filter, filterApodization, mediumRI, mediumName, magnification, wavelength,
                              pixelSize, bandpass);
}

// Lets a constructor check the name while it is still initialising its base class, where no
// separate statement fits. The base is built before the check, so a group that cannot be turned
// into a Dim2DProperty fails for that reason first. A group called "size" where
// "hologram_dimensions" is expected gives a ValidationError reading "Invalid name size (expected
// hologram_dimensions)".
Dim2DProperty namedDim2D(const GroupProperty& group, const std::string& key)
{
    Dim2DProperty base(group);
    requireName(group, key);
    return base;
}

// Same order as namedDim2D, for a base made of two distances.
Size2DProperty namedSize2D(const GroupProperty& group, const std::string& key)
{
    Size2DProperty base(group);
    requireName(group, key);
    return base;
}

// Here the base is a plain copy of the group, so the name is the one thing this helper checks.
// Which children the group holds is not looked at.
GroupProperty namedGroup(const GroupProperty& group, const std::string& key)
{
    GroupProperty base(group);
    requireName(group, key);
    return base;
}

} // namespace

// --- HoloDimensions

HoloDimensions::HoloDimensions(int x, int y) : Dim2DProperty(x, y, HOLOGRAM_DIMENSIONS_KEY, std::string()) {}

// The base is initialised from the Dim2DProperty that the helper returns. Passing the group
// straight to the base would skip the name check.
HoloDimensions::HoloDimensions(const GroupProperty& group) : Dim2DProperty(namedDim2D(group, HOLOGRAM_DIMENSIONS_KEY))
{
}

HoloDimensions::HoloDimensions(const HoloDimensions& other) = default;

// The qualified call picks the setValue of GroupProperty itself, whatever a class in between may
// declare. The name needs no copying, since both constructors from values or from a group
// guarantee the same one.
HoloDimensions& HoloDimensions::operator=(const HoloDimensions& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

HoloDimensions::~HoloDimensions() = default;

// Overrides the clone of the base class so that a copy stored in ReconstructionData can still be
// cast to HoloDimensions.
std::shared_ptr<Property> HoloDimensions::clone() const
{
    return std::make_shared<HoloDimensions>(*this);
}

// --- CameraPixelSize

CameraPixelSize::CameraPixelSize(const Distance& width, const Distance& height)
    : Size2DProperty(width, height, CAMERA_PIXEL_SIZE_KEY, std::string())
{
}

// A group with two valid distances but another name is refused with a ValidationError, so a
// different size record cannot end up as the pixel size.
CameraPixelSize::CameraPixelSize(const GroupProperty& group) : Size2DProperty(namedSize2D(group, CAMERA_PIXEL_SIZE_KEY))
{
}

CameraPixelSize::CameraPixelSize(const CameraPixelSize& other) = default;

CameraPixelSize& CameraPixelSize::operator=(const CameraPixelSize& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

CameraPixelSize::~CameraPixelSize() = default;

// Needed for the cast in ReconstructionData::cameraPixelSize(), which a plain Size2DProperty would
// fail.
std::shared_ptr<Property> CameraPixelSize::clone() const
{
    return std::make_shared<CameraPixelSize>(*this);
}

// --- FourierFilter

FourierFilter::FourierFilter(double x, double y, double radius)
    : GroupProperty({std::make_shared<NumericProperty<double>>(x, FOURIER_FILTER_X_KEY, std::string()),
                     std::make_shared<NumericProperty<double>>(y, FOURIER_FILTER_Y_KEY, std::string()),
                     std::make_shared<NumericProperty<double>>(radius, FOURIER_FILTER_RADIUS_KEY, std::string())},
                    FOURIER_FILTER_KEY, std::string())
{
}

// The children are taken as they come. A missing or differently typed coordinate therefore shows
// up when x(), y() or radius() is called, as std::out_of_range or std::bad_cast.
FourierFilter::FourierFilter(const GroupProperty& group) : GroupProperty(namedGroup(group, FOURIER_FILTER_KEY)) {}

FourierFilter::FourierFilter(const FourierFilter& other) = default;

FourierFilter& FourierFilter::operator=(const FourierFilter& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

FourierFilter::~FourierFilter() = default;

// The key carries the full prefix, "fourier_filter_x", so looking up a bare "x" in this group
// finds nothing.
NumericProperty<double>& FourierFilter::x()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_X_KEY);
}
const NumericProperty<double>& FourierFilter::x() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_X_KEY);
}
NumericProperty<double>& FourierFilter::y()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_Y_KEY);
}
const NumericProperty<double>& FourierFilter::y() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_Y_KEY);
}
NumericProperty<double>& FourierFilter::radius()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_RADIUS_KEY);
}
const NumericProperty<double>& FourierFilter::radius() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_RADIUS_KEY);
}

// Gives makeChildren a child that fourierFilter() can cast back to this class.
std::shared_ptr<Property> FourierFilter::clone() const
{
    return std::make_shared<FourierFilter>(*this);
}

// --- ReconstructionData

ReconstructionData::ReconstructionData(const HoloDimensions& hologramDimensions, const FourierFilter& fourierFilter,
                                       double fourierFilterApodization, RIType mountingMediumRI,
                                       const std::string& mountingMediumName, double magnification, Distance wavelength,
                                       const CameraPixelSize& cameraPixelSize, const BandPass1024& bandpass)
    : GroupProperty(makeChildren(hologramDimensions, fourierFilter, fourierFilterApodization, mountingMediumRI,
                                 mountingMediumName, magnification, wavelength, cameraPixelSize, bandpass),
                    RECONSTRUCTION_DATA_KEY, std::string())
{
}

// The name of the outer group is not compared with reconstruction_data; the name checks apply to
// the nested records. The result carries this record's own name whatever the source was called.
ReconstructionData::ReconstructionData(const GroupProperty& group) : ReconstructionData(fromStored(group)) {}

ReconstructionData::ReconstructionData(const ReconstructionData& other) = default;

// Exists so that code needing a default constructor compiles, yet using it fails at run time. That
// also holds for indirect uses, such as growing a std::vector with resize() or reading an absent
// key with operator[] of std::map. The base gets an empty child list because no finished object is
// meant to come out.
ReconstructionData::ReconstructionData() : GroupProperty(Children(), RECONSTRUCTION_DATA_KEY, std::string())
{
    const std::string message =
        "Don't construct a default ReconstructionData: this constructor is there for Qt's MetaType system";
    // The text with the source location and the bare message are passed separately, so the
    // location can go to the log without becoming part of the exception text.
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

// Accessors go on casting to the nested classes after an assignment, so the clones put in place
// here must be of the same classes as the children they replace.
ReconstructionData& ReconstructionData::operator=(const ReconstructionData& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

ReconstructionData::~ReconstructionData() = default;

const std::string& ReconstructionData::prop_key()
{
    return RECONSTRUCTION_DATA_KEY;
}

// The nested record is returned by reference, so changing one of its dimensions changes this
// record without a call to a setter.
HoloDimensions& ReconstructionData::hologramDimensions()
{
    return childCast<HoloDimensions>(*this, HOLOGRAM_DIMENSIONS_KEY);
}
const HoloDimensions& ReconstructionData::hologramDimensions() const
{
    return childCast<HoloDimensions>(*this, HOLOGRAM_DIMENSIONS_KEY);
}
FourierFilter& ReconstructionData::fourierFilter()
{
    return childCast<FourierFilter>(*this, FOURIER_FILTER_KEY);
}
const FourierFilter& ReconstructionData::fourierFilter() const
{
    return childCast<FourierFilter>(*this, FOURIER_FILTER_KEY);
}
// The key is spelled out as "fourier_filter_apodization" although the method name is shortened.
// This value is a direct child of the record, not part of the fourierFilter() group.
NumericProperty<double>& ReconstructionData::fourierFilterApod()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_APODIZATION_KEY);
}
const NumericProperty<double>& ReconstructionData::fourierFilterApod() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_FILTER_APODIZATION_KEY);
}
NumericProperty<RIType>& ReconstructionData::mountingMediumRI()
{
    return childCast<NumericProperty<RIType>>(*this, MOUNTING_MEDIUM_RI_KEY);
}
const NumericProperty<RIType>& ReconstructionData::mountingMediumRI() const
{
    return childCast<NumericProperty<RIType>>(*this, MOUNTING_MEDIUM_RI_KEY);
}
SimpleProperty<std::string>& ReconstructionData::mountingMediumName()
{
    return childCast<SimpleProperty<std::string>>(*this, MOUNTING_MEDIUM_NAME_KEY);
}
const SimpleProperty<std::string>& ReconstructionData::mountingMediumName() const
{
    return childCast<SimpleProperty<std::string>>(*this, MOUNTING_MEDIUM_NAME_KEY);
}
NumericProperty<double>& ReconstructionData::magnification()
{
    return childCast<NumericProperty<double>>(*this, MAGNIFICATION_KEY);
}
const NumericProperty<double>& ReconstructionData::magnification() const
{
    return childCast<NumericProperty<double>>(*this, MAGNIFICATION_KEY);
}
NumericProperty<Distance>& ReconstructionData::wavelength()
{
    return childCast<NumericProperty<Distance>>(*this, WAVELENGTH_KEY);
}
const NumericProperty<Distance>& ReconstructionData::wavelength() const
{
    return childCast<NumericProperty<Distance>>(*this, WAVELENGTH_KEY);
}
CameraPixelSize& ReconstructionData::cameraPixelSize()
{
    return childCast<CameraPixelSize>(*this, CAMERA_PIXEL_SIZE_KEY);
}
const CameraPixelSize& ReconstructionData::cameraPixelSize() const
{
    return childCast<CameraPixelSize>(*this, CAMERA_PIXEL_SIZE_KEY);
}
// The key is asked from BandPass1024 itself, as in fromStored, so reading and access follow if
// that class changes its name.
BandPass1024& ReconstructionData::bandpass()
{
    return childCast<BandPass1024>(*this, BandPass1024::prop_key());
}
const BandPass1024& ReconstructionData::bandpass() const
{
    return childCast<BandPass1024>(*this, BandPass1024::prop_key());
}

// Returns an independent record of the same concrete class behind the general Property pointer.
std::shared_ptr<Property> ReconstructionData::clone() const
{
    return std::make_shared<ReconstructionData>(*this);
}

} // namespace zv
