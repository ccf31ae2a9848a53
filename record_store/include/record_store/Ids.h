#pragma once

// The integer ids that cross the record database's interface. Each is its own type, so that a
// population number cannot be passed where a result id is asked for.

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <ostream>

namespace zv::storage {

template <class Tag>
class StrongId
{
public:
    constexpr StrongId() = default;
    constexpr explicit StrongId(std::int64_t value) : m_value(value) {}

    constexpr std::int64_t value() const { return m_value; }

    constexpr auto operator<=>(const StrongId& other) const = default;

    /// Keys unordered containers.
    struct HashFunction
    {
        std::size_t operator()(const StrongId& id) const { return std::hash<std::int64_t>{}(id.m_value); }
    };

private:
    std::int64_t m_value = 0;
};

template <class Tag>
std::ostream& operator<<(std::ostream& stream, const StrongId<Tag>& id)
{
    return stream << id.value();
}

/// Row id of a segmentation result.
using ResultId = StrongId<struct ResultIdTag>;
/// Population number within a result; UNDEFINED_POPULATION asks the insert for a new number.
using PopulationId = StrongId<struct PopulationIdTag>;
using LocationId = StrongId<struct LocationIdTag>;
/// Row id of a fluorescence channel.
using ChannelId = StrongId<struct ChannelIdTag>;
using MaskId = StrongId<struct MaskIdTag>;
using MetricId = StrongId<struct MetricIdTag>;
/// Index of one cell object within a mask.
using CellIndex = StrongId<struct CellIndexTag>;
/// Major or minor version of an analysis protocol.
using ProtocolVersion = StrongId<struct ProtocolVersionTag>;
using BuildNumber = StrongId<struct BuildNumberTag>;

inline constexpr PopulationId UNDEFINED_POPULATION{-1};

/// The id types above, which bind and print as their integer.
template <class T>
struct IsStrongId : std::false_type
{
};
template <class Tag>
struct IsStrongId<StrongId<Tag>> : std::true_type
{
};

} // namespace zv::storage

/// Ids print as their decimal integer in messages.
template <class Tag>
struct fmt::formatter<zv::storage::StrongId<Tag>> : fmt::formatter<std::int64_t>
{
    template <class Context>
    auto format(const zv::storage::StrongId<Tag>& id, Context& context) const
    {
        return fmt::formatter<std::int64_t>::format(id.value(), context);
    }
};
