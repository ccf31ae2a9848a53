/*
 * Models a record of eleven keyed children: plain numbers, a distance, a nested group of target
 * dimensions and a pair of Rytov dimensions. Small helpers wrap and unwrap the numbers, and both
 * the value constructor and fromStored rely on them, so a number is written and read as the same
 * property class. A stored group is reduced to values and rebuilt through the value constructor.
 * The Rytov child is the one that may be absent from a stored group, in which case a fixed
 * fallback is used.
 */
#include "definitions/algorithm/ReconstructionSettings.h"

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

const std::string RECONSTRUCTION_SETTINGS_KEY = "reconstruction_settings";
const std::string APODIZATION_KEY = "apodization";
const std::string MAX_WRAPPED_PIXELS_KEY = "max_wrapped_pixels";
const std::string TARGET_DIMS_KEY = "target_dims";
const std::string VOXEL_DEPTH_KEY = "voxel_depth";
const std::string MIN_UNWRAPPED_HOLOGRAMS_KEY = "min_unwrapped_holograms_in_set";
const std::string LOW_FRINGE_QUALITY_THRESHOLD_KEY = "low_fringe_quality_threshold";
// The stored spelling splits "MAD" into single letters. Tidying it would make groups already
// stored under this key unreadable.
const std::string OUTLIER_MAD_MULTIPLICATOR_KEY = "outlier_m_a_d_multiplicator";
const std::string FQ_MINIMUM_DEVIATION_KEY = "fq_minimum_deviation";
const std::string RES_MINIMUM_DEVIATION_KEY = "res_minimum_deviation";
const std::string DISC_MINIMUM_DEVIATION_KEY = "disc_minimum_deviation";
const std::string RYTOV_DIMENSIONS_KEY = "rytov_dimensions";

using TargetDimensions = ReconstructionSettings::TargetDimensions;

// Returns the base pointer so that children of different classes fit in one braced list. The
// choice between real and integer decides the class of the child: an int passed to real() would be
// converted silently, and an accessor expecting NumericProperty<int> would then throw
// std::bad_cast.
std::shared_ptr<Property> real(double value, const std::string& key)
{
    return std::make_shared<NumericProperty<double>>(value, key, std::string());
}

std::shared_ptr<Property> integer(int value, const std::string& key)
{
    return std::make_shared<NumericProperty<int>>(value, key, std::string());
}

// Counterpart of real(): both name NumericProperty<double>, so a type change has to be made in the
// two together.
double realChild(const GroupProperty& group, const std::string& key)
{
    return childAs<NumericProperty<double>>(group, key).value();
}

// Counterpart of integer(), tied to it in the same way.
int intChild(const GroupProperty& group, const std::string& key)
{
    return childAs<NumericProperty<int>>(group, key).value();
}

// Locals fix the order of the reads, which runs from the last constructor parameter to the first.
// When several children are unusable, the one nearest the end of the parameter list is reported
// first.
ReconstructionSettings fromStored(const GroupProperty& group)
{
    // Groups without this child are taken to mean 1024 x 1024, not the 512 x 512 of
    // currentRytovDimensions. Using the current value as fallback would silently change what such
    // groups stand for.
    const Dim2DProperty rytov =
        childOrDefault<Dim2DProperty>(group, RYTOV_DIMENSIONS_KEY, ReconstructionSettings::originalRytovDimensions);
    const double disc = realChild(group, DISC_MINIMUM_DEVIATION_KEY);
    const double res = realChild(group, RES_MINIMUM_DEVIATION_KEY);
    const double fq = realChild(group, FQ_MINIMUM_DEVIATION_KEY);
    const double outlier = realChild(group, OUTLIER_MAD_MULTIPLICATOR_KEY);
    const double lowFringe = realChild(group, LOW_FRINGE_QUALITY_THRESHOLD_KEY);
    const int minUnwrapped = intChild(group, MIN_UNWRAPPED_HOLOGRAMS_KEY);
    const Distance voxelDepth = childAs<NumericProperty<Distance>>(group, VOXEL_DEPTH_KEY).value();
    const TargetDimensions target = readChild<TargetDimensions>(group, TARGET_DIMS_KEY);
    const int maxWrapped = intChild(group, MAX_WRAPPED_PIXELS_KEY);
    const double apodization = realChild(group, APODIZATION_KEY);
    // Five doubles follow one another here, from lowFringe to disc, so a swapped pair would
    // compile and merely exchange two settings. Keep this in step with the constructor.
    return ReconstructionSettings(apodization, maxWrapped, target, voxelDepth, minUnwrapped, lowFringe, outlier, fq,
                                  res, disc, rytov);
}

// Builds the base first and checks the name second, as a constructor can do only inside its
// initialiser. The third argument adapts the error text: a group named "dims" yields "Invalid
// target dimension name dims (expected target_dims)".
Dim3DProperty namedDim3D(const GroupProperty& group)
{
    Dim3DProperty base(group);
    requireName(group, TARGET_DIMS_KEY, "target dimension name");
    return base;
}

} // namespace

// Defined after the keys above, in the same file, so that they are built in this order.
const Dim2DProperty ReconstructionSettings::currentRytovDimensions(512, 512, RYTOV_DIMENSIONS_KEY, std::string());
// Serves as the fallback in fromStored, so it has to stay as it is even when the current
// dimensions change. It also carries the key as its name, because the constructor clones it with
// that name and rytovDimensions() looks it up by it.
const Dim2DProperty ReconstructionSettings::originalRytovDimensions(1024, 1024, RYTOV_DIMENSIONS_KEY, std::string());

// --- TargetDimensions

TargetDimensions::TargetDimensions(int x, int y, int z) : Dim3DProperty(x, y, z, TARGET_DIMS_KEY, std::string()) {}

// The group must be named target_dims; three valid dimensions under another name are refused with
// a ValidationError.
TargetDimensions::TargetDimensions(const GroupProperty& group) : Dim3DProperty(namedDim3D(group)) {}

TargetDimensions::TargetDimensions(const TargetDimensions& other) = default;

// Copies the children alone. Both sides already share the fixed name, so there is nothing else to
// bring into line.
TargetDimensions& TargetDimensions::operator=(const TargetDimensions& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

TargetDimensions::~TargetDimensions() = default;

// The settings constructor stores the result of this call. Without the override it would store a
// plain Dim3DProperty, and targetDims() would throw std::bad_cast.
std::shared_ptr<Property> TargetDimensions::clone() const
{
    return std::make_shared<TargetDimensions>(*this);
}

// --- ReconstructionSettings

ReconstructionSettings::ReconstructionSettings(double apodization, int maxWrappedPixels,
                                               const TargetDimensions& targetDims, Distance voxelDepth,
                                               int minUnwrappedHologramsInSet, double lowFringeQualityThreshold,
                                               double outlierMADMultiplicator, double fqMinimumDeviation,
                                               double resMinimumDeviation, double discMinimumDeviation,
                                               const Dim2DProperty& rytovDimensions)
    : GroupProperty(
        {real(apodization, APODIZATION_KEY), integer(maxWrappedPixels, MAX_WRAPPED_PIXELS_KEY), targetDims.clone(),
         std::make_shared<NumericProperty<Distance>>(voxelDepth, VOXEL_DEPTH_KEY, std::string()),
         integer(minUnwrappedHologramsInSet, MIN_UNWRAPPED_HOLOGRAMS_KEY),
         real(lowFringeQualityThreshold, LOW_FRINGE_QUALITY_THRESHOLD_KEY),
         real(outlierMADMultiplicator, OUTLIER_MAD_MULTIPLICATOR_KEY),
         real(fqMinimumDeviation, FQ_MINIMUM_DEVIATION_KEY), real(resMinimumDeviation, RES_MINIMUM_DEVIATION_KEY),
         real(discMinimumDeviation, DISC_MINIMUM_DEVIATION_KEY), rytovDimensions.clone()},
        RECONSTRUCTION_SETTINGS_KEY, std::string())
{
}

// Values are carried over into newly built children, so extra children in the source group are
// dropped and the name of the source group is not compared.
ReconstructionSettings::ReconstructionSettings(const GroupProperty& group) : ReconstructionSettings(fromStored(group))
{
}

ReconstructionSettings::ReconstructionSettings(const ReconstructionSettings& other) = default;

// Present for type registration, as the message says. The child list stays empty because the body
// ends in a throw; an object that got past it would have accessors failing with std::out_of_range.
ReconstructionSettings::ReconstructionSettings() : GroupProperty(Children(), RECONSTRUCTION_SETTINGS_KEY, std::string())
{
    const std::string message =
        "Don't construct a default ReconstructionSettings: this constructor is there for Qt's MetaType system";
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

// Clones the children instead of sharing their pointers, so a later change through an accessor of
// one record leaves the other untouched.
ReconstructionSettings& ReconstructionSettings::operator=(const ReconstructionSettings& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

ReconstructionSettings::~ReconstructionSettings() = default;

const std::string& ReconstructionSettings::prop_key()
{
    return RECONSTRUCTION_SETTINGS_KEY;
}

NumericProperty<double>& ReconstructionSettings::apodization()
{
    return childCast<NumericProperty<double>>(*this, APODIZATION_KEY);
}
const NumericProperty<double>& ReconstructionSettings::apodization() const
{
    return childCast<NumericProperty<double>>(*this, APODIZATION_KEY);
}
NumericProperty<int>& ReconstructionSettings::maxWrappedPixels()
{
    return childCast<NumericProperty<int>>(*this, MAX_WRAPPED_PIXELS_KEY);
}
const NumericProperty<int>& ReconstructionSettings::maxWrappedPixels() const
{
    return childCast<NumericProperty<int>>(*this, MAX_WRAPPED_PIXELS_KEY);
}
// Returns the nested class, not just Dim3DProperty, which works because every route into this
// record stores a TargetDimensions.
TargetDimensions& ReconstructionSettings::targetDims()
{
    return childCast<TargetDimensions>(*this, TARGET_DIMS_KEY);
}
const TargetDimensions& ReconstructionSettings::targetDims() const
{
    return childCast<TargetDimensions>(*this, TARGET_DIMS_KEY);
}
// The child holds a Distance, so callers receive a quantity with a unit and not a bare number like
// the neighbouring settings.
NumericProperty<Distance>& ReconstructionSettings::voxelDepth()
{
    return childCast<NumericProperty<Distance>>(*this, VOXEL_DEPTH_KEY);
}
const NumericProperty<Distance>& ReconstructionSettings::voxelDepth() const
{
    return childCast<NumericProperty<Distance>>(*this, VOXEL_DEPTH_KEY);
}
NumericProperty<int>& ReconstructionSettings::minUnwrappedHologramsInSet()
{
    return childCast<NumericProperty<int>>(*this, MIN_UNWRAPPED_HOLOGRAMS_KEY);
}
const NumericProperty<int>& ReconstructionSettings::minUnwrappedHologramsInSet() const
{
    return childCast<NumericProperty<int>>(*this, MIN_UNWRAPPED_HOLOGRAMS_KEY);
}
NumericProperty<double>& ReconstructionSettings::lowFringeQualityThreshold()
{
    return childCast<NumericProperty<double>>(*this, LOW_FRINGE_QUALITY_THRESHOLD_KEY);
}
const NumericProperty<double>& ReconstructionSettings::lowFringeQualityThreshold() const
{
    return childCast<NumericProperty<double>>(*this, LOW_FRINGE_QUALITY_THRESHOLD_KEY);
}
NumericProperty<double>& ReconstructionSettings::outlierMADMultiplicator()
{
    return childCast<NumericProperty<double>>(*this, OUTLIER_MAD_MULTIPLICATOR_KEY);
}
const NumericProperty<double>& ReconstructionSettings::outlierMADMultiplicator() const
{
    return childCast<NumericProperty<double>>(*this, OUTLIER_MAD_MULTIPLICATOR_KEY);
}
NumericProperty<double>& ReconstructionSettings::fqMinimumDeviation()
{
    return childCast<NumericProperty<double>>(*this, FQ_MINIMUM_DEVIATION_KEY);
}
const NumericProperty<double>& ReconstructionSettings::fqMinimumDeviation() const
{
    return childCast<NumericProperty<double>>(*this, FQ_MINIMUM_DEVIATION_KEY);
}
NumericProperty<double>& ReconstructionSettings::resMinimumDeviation()
{
    return childCast<NumericProperty<double>>(*this, RES_MINIMUM_DEVIATION_KEY);
}
const NumericProperty<double>& ReconstructionSettings::resMinimumDeviation() const
{
    return childCast<NumericProperty<double>>(*this, RES_MINIMUM_DEVIATION_KEY);
}
NumericProperty<double>& ReconstructionSettings::discMinimumDeviation()
{
    return childCast<NumericProperty<double>>(*this, DISC_MINIMUM_DEVIATION_KEY);
}
const NumericProperty<double>& ReconstructionSettings::discMinimumDeviation() const
{
    return childCast<NumericProperty<double>>(*this, DISC_MINIMUM_DEVIATION_KEY);
}
// This child is a plain Dim2DProperty without a class that fixes its name. Whoever calls the value
// constructor must pass one named rytov_dimensions: the same pair under another name is stored
// under that other name, and this lookup then throws std::out_of_range.
Dim2DProperty& ReconstructionSettings::rytovDimensions()
{
    return childCast<Dim2DProperty>(*this, RYTOV_DIMENSIONS_KEY);
}
const Dim2DProperty& ReconstructionSettings::rytovDimensions() const
{
    return childCast<Dim2DProperty>(*this, RYTOV_DIMENSIONS_KEY);
}

// Goes through the copy constructor and not through fromStored, so no child is read back or
// replaced by a fallback.
std::shared_ptr<Property> ReconstructionSettings::clone() const
{
    return std::make_shared<ReconstructionSettings>(*this);
}

} // namespace zv
