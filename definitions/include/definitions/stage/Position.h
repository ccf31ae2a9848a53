#pragma once

#include <properties/composite_types/Size3DProperty.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zv {

enum class Axis : std::uint8_t
{
    X = 0, // "width"
    Y = 1, // "height"
    Z = 2, // "depth"
};

/// A point or offset in stage space, three distances in metres. Always named "position".
class Position : public Size3DProperty
{
public:
    /// (0, 0, 0).
    Position();
    Position(const Distance& x, const Distance& y, const Distance& z);
    /// The group must be named "position"; its names are taken over.
    explicit Position(const GroupProperty& group);
    Position(const Position& other);
    /// Copies the coordinates; this record keeps its own names.
    Position& operator=(const Position& other);
    ~Position() override;

    static const std::string& prop_key();

    Distance coord(Axis axis) const;
    void setAxis(Axis axis, const Distance& value);
    /// A copy moved by delta along the axis; this record is unchanged.
    Position incrementAxis(Axis axis, const Distance& delta) const;

    Position operator+(const Position& other) const;
    Position operator-(const Position& other) const;
    Position operator*(double factor) const;

    /// " position [width=<x>, height=<y>, depth=<z>] um", in micrometres.
    std::string str() const override;
    std::shared_ptr<Property> clone() const override;

private:
    NumericProperty<Distance>& axisChild(Axis axis);
    const NumericProperty<Distance>& axisChild(Axis axis) const;
};

} // namespace zv
