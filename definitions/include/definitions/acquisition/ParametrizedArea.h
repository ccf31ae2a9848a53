#pragma once

#include "definitions/acquisition/GridScan.h"
#include "definitions/fluo/FluoParameters.h"
#include "definitions/stage/LocationList.h"
#include "definitions/stage/WellAddress.h"

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition {

/// A rectangle of wells (inclusive corners, corner_min <= corner_max in both coordinates)
/// acquired with one grid scan, refractive-index rhythm and fluorescence configuration.
class ParametrizedArea : public GroupProperty
{
public:
    /// Free-form annotations of the user; this library neither adds nor reads any.
    class UserAnnotations : public GroupProperty
    {
    public:
        UserAnnotations();
        /// zv::ValidationError unless the group is named "user_annotations".
        explicit UserAnnotations(const GroupProperty& group);
        UserAnnotations(const UserAnnotations& other);
        UserAnnotations& operator=(const UserAnnotations& other);
        ~UserAnnotations() override;

        static const std::string& prop_key();
        std::shared_ptr<Property> clone() const override;
    };

    /// The corners may be given in any order: they are normalised coordinate by coordinate.
    ParametrizedArea(const std::string& areaName, const GridScan& gridscan, int riFireEach,
                     const FluoParametersList& fluoConfiguration, const WellAddress& corner1,
                     const WellAddress& corner2, const UserAnnotations& userAnnotations);
    /// The global area "Global": no grid scan, RI every cycle, corners unset.
    explicit ParametrizedArea(const FluoParametersList& fluoConfiguration);
    explicit ParametrizedArea(const GroupProperty& group);
    ParametrizedArea(const ParametrizedArea& other);
    /// Copies of the other's children; this record keeps its names.
    ParametrizedArea& operator=(const ParametrizedArea& other);
    ~ParametrizedArea() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& areaName();
    const SimpleProperty<std::string>& areaName() const;
    GridScan& gridscan();
    const GridScan& gridscan() const;
    NumericProperty<int>& riFireEach();
    const NumericProperty<int>& riFireEach() const;
    FluoParametersList& fluoConfiguration();
    const FluoParametersList& fluoConfiguration() const;
    WellAddress& cornerMin();
    const WellAddress& cornerMin() const;
    WellAddress& cornerMax();
    const WellAddress& cornerMax() const;
    UserAnnotations& userAnnotations();
    const UserAnnotations& userAnnotations() const;

    /// The area "Area" spanning the wells of the locations. zv::RuntimeError for an empty list.
    static ParametrizedArea createFromLocations(const LocationList& locations);

    /// Column by column, each from its smallest to its largest row: the user's locations of each
    /// well (by number within the well), or one default location per well without any.
    /// zv::RuntimeError "Invalid corner detected" when a corner is unset.
    LocationList generateAcquisitionPattern(const LocationList& userLocations) const;
    /// The locations of this area alone, without user locations: one default location per well,
    /// column by column. zv::RuntimeError "Invalid corner detected" when a corner is unset.
    LocationList acquisitionLocations() const;

    std::shared_ptr<Property> clone() const override;
};

/// The areas of an acquisition; on overlap, the first area in list order holds a well.
class ParametrizedAreaList : public ListProperty<ParametrizedArea>
{
public:
    ParametrizedAreaList();
    explicit ParametrizedAreaList(const ParametrizedArea& area);
    explicit ParametrizedAreaList(const std::vector<ParametrizedArea>& areas);
    /// Every child is read as an area; the group's names are taken over.
    explicit ParametrizedAreaList(const GroupProperty& group);
    ParametrizedAreaList(const ParametrizedAreaList& other);
    ParametrizedAreaList& operator=(const ParametrizedAreaList& other);
    ~ParametrizedAreaList() override;

    static const std::string& prop_key();

    /// The first area holding the location's well, or end().
    iterator areaForLocation(const Location& location) const;

    /// A serpentine over the rectangle that bounds all areas (the first column ascending, then
    /// alternating), visiting only wells of some area, each once. An empty list gives an empty
    /// pattern with a warning; an unset corner is zv::RuntimeError "Invalid corner detected".
    LocationList generateAcquisitionPattern(const LocationList& userLocations) const;
    /// The locations an acquisition of these areas visits, in its order, without user locations:
    /// the serpentine with one default location per well. Errors as generateAcquisitionPattern.
    LocationList acquisitionLocations() const;

    std::shared_ptr<Property> clone() const override;

private:
    iterator firstAreaContaining(int column, int row) const;
};

} // namespace zv::acquisition
