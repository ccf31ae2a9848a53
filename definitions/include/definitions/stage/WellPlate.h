#pragma once

#include "definitions/stage/CoordinateSystem.h"
#include "definitions/stage/Location.h"
#include "definitions/stage/Position.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zv {

/// One plate model on the stage: identity, well grid, limits and the coordinate system it is
/// mounted in. Well address x is the column, y the row. A record whose uuid is the nil UUID is
/// version 0 (no real identity), any other is version 1.
class WellPlate : public GroupProperty
{
public:
    static const std::string emptyUUID;

    /// Throws zv::RuntimeError "Invalid wellplate UUID <uuid>." when uuid is no UUID text.
    WellPlate(const CoordinateSystem& coordinates, const std::string& uuid, const std::string& name,
              const std::string& wellName, int rows, int columns, Distance wellRadius, Distance wellXSpacing,
              Distance wellYSpacing, Distance evenColumnsDy, const Position& offsetFromOrigin,
              int minAcceptableLiquidVolume, int maxAcceptableLiquidVolume, Distance zSafetyMargin,
              Distance zFocusMargin, Distance freeNavRadius, bool userSelectable, bool allowWLScan);
    /// Reads every child but the coordinate system from the group; missing ones take defaults.
    WellPlate(const CoordinateSystem& coordinates, const GroupProperty& group);
    explicit WellPlate(const GroupProperty& group);
    WellPlate();
    WellPlate(const WellPlate& other);
    /// The other's version and copies of its children; this record keeps its names.
    WellPlate& operator=(const WellPlate& other);
    ~WellPlate() override;

    static const std::string& prop_key();
    static std::int64_t currentVersion();
    std::int64_t version() const { return m_version; }

    CoordinateSystem& coordinates();
    const CoordinateSystem& coordinates() const;
    SimpleProperty<std::string>& uuid();
    const SimpleProperty<std::string>& uuid() const;
    SimpleProperty<std::string>& wp_name();
    const SimpleProperty<std::string>& wp_name() const;
    SimpleProperty<std::string>& wellName();
    const SimpleProperty<std::string>& wellName() const;
    NumericProperty<int>& rows();
    const NumericProperty<int>& rows() const;
    NumericProperty<int>& columns();
    const NumericProperty<int>& columns() const;
    NumericProperty<Distance>& wellRadius();
    const NumericProperty<Distance>& wellRadius() const;
    NumericProperty<Distance>& wellXSpacing();
    const NumericProperty<Distance>& wellXSpacing() const;
    NumericProperty<Distance>& wellYSpacing();
    const NumericProperty<Distance>& wellYSpacing() const;
    NumericProperty<Distance>& evenColumnsDy();
    const NumericProperty<Distance>& evenColumnsDy() const;
    Position& offsetFromOrigin();
    const Position& offsetFromOrigin() const;
    NumericProperty<int>& minAcceptableLiquidVolume();
    const NumericProperty<int>& minAcceptableLiquidVolume() const;
    NumericProperty<int>& maxAcceptableLiquidVolume();
    const NumericProperty<int>& maxAcceptableLiquidVolume() const;
    NumericProperty<Distance>& zSafetyMargin();
    const NumericProperty<Distance>& zSafetyMargin() const;
    NumericProperty<Distance>& zFocusMargin();
    const NumericProperty<Distance>& zFocusMargin() const;
    NumericProperty<Distance>& freeNavRadius();
    const NumericProperty<Distance>& freeNavRadius() const;
    SimpleProperty<bool>& userSelectable();
    const SimpleProperty<bool>& userSelectable() const;
    SimpleProperty<bool>& allowWLScan();
    const SimpleProperty<bool>& allowWLScan() const;

    /// Rows, columns and well radius all positive.
    bool isValid() const;
    bool locationIsWithinWell(const Location& location) const;
    bool locationIsWithinFreeNav(const Location& location, Distance margin) const;
    /// The stage position of the location; zv::LogicError "Cannot convert invalid location ..."
    /// when it is not within its well.
    Position convertToAbsolutePosition(const Location& location) const;

    std::shared_ptr<Property> clone() const override;
    /// Keeps the version, whatever the new children hold.
    void setValue(const Children& children) override;

private:
    std::int64_t m_version = 0;
};

} // namespace zv
