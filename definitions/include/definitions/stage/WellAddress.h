#pragma once

#include <properties/composite_types/Dim2DProperty.h>

#include <memory>
#include <string>

namespace zv {

/// One well of a dish or plate: x is the column (the letter of its name, A = 0), y the row (the
/// number, 1 = 0). Ordered by column, then row; names take no part in the order.
class WellAddress : public Dim2DProperty
{
public:
    /// Either coordinate at this value means "no well".
    static constexpr int INVALID_COORD = 2147483647;

    /// An empty name gives the name "well_address" and an empty display name; any other name
    /// serves as display name too. Negative coordinates are refused by the children.
    WellAddress(int x, int y, const std::string& name);
    explicit WellAddress(const GroupProperty& group);
    WellAddress(const WellAddress& other);
    WellAddress& operator=(const WellAddress& other);
    ~WellAddress() override;

    bool isValid() const;
    /// "A1" for (0, 0), "H12" for (7, 11); "Invalid" for an invalid address.
    std::string wellName() const;
    bool operator<(const WellAddress& other) const;

    std::shared_ptr<Property> clone() const override;
};

/// Parses a well name: one capital letter and a decimal row number ("B12", "A01"), nothing
/// else. Anything else is logged and thrown as zv::LogicError.
const WellAddress wellAddressFromString(std::string text);

} // namespace zv
