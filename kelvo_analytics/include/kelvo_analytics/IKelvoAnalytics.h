#pragma once

// The analysis engine's one programming interface. The user interface, the engine's Python
// module and the application hold the engine only through it; its answers arrive as the signals
// of KelvoAnalyticsEvents.

#include <QMetaType>

#include <cstdint>

namespace zv::kelvo_analytics {

class IKelvoAnalytics
{
public:
    /// The index of a cluster of projections. Plain 8-byte value: zero by default, copied bitwise,
    /// ordered as an unsigned number.
    class ClusterId
    {
    public:
        constexpr ClusterId() = default;
        constexpr explicit ClusterId(std::uint64_t value) : m_value(value) {}

        constexpr std::uint64_t value() const { return m_value; }

        friend constexpr bool operator==(ClusterId lhs, ClusterId rhs) { return lhs.m_value == rhs.m_value; }
        friend constexpr bool operator<(ClusterId lhs, ClusterId rhs) { return lhs.m_value < rhs.m_value; }

    private:
        std::uint64_t m_value = 0;
    };

    /// The index of a value of the clustering parameter within one cluster; the same kind of value.
    class ClusterParameterIndex
    {
    public:
        constexpr ClusterParameterIndex() = default;
        constexpr explicit ClusterParameterIndex(std::uint64_t value) : m_value(value) {}

        constexpr std::uint64_t value() const { return m_value; }

        friend constexpr bool operator==(ClusterParameterIndex lhs, ClusterParameterIndex rhs)
        {
            return lhs.m_value == rhs.m_value;
        }
        friend constexpr bool operator<(ClusterParameterIndex lhs, ClusterParameterIndex rhs)
        {
            return lhs.m_value < rhs.m_value;
        }

    private:
        std::uint64_t m_value = 0;
    };

    virtual ~IKelvoAnalytics() = default;
};

} // namespace zv::kelvo_analytics

Q_DECLARE_METATYPE(zv::kelvo_analytics::IKelvoAnalytics::ClusterId)
Q_DECLARE_METATYPE(zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex)
