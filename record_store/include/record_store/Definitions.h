#pragma once

// The small value types of the record database's interface besides the table rows: colormaps,
// located rows, metric types and entries, cycle ranges, channel responses and two conversions.
// None of them touches a database. The text tables behind them are fixed when the library loads,
// so every operation here may run on any thread.

#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <definitions/stage/Location.h>
#include <zvmath/Statistics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::storage {

/// How a population is displayed: colors with optional legends (one per color) and a display type.
class Colormap
{
public:
    enum Type : std::int32_t
    {
        None = 0,
        Bullets = 1,
        Colorbar = 2,
    };

    Colormap();
    /// An unknown type text gives None. zv::RuntimeError "Length of colors - legends not matching: <n> != <m>"
    /// when legends is neither empty nor as long as colors.
    Colormap(const std::vector<std::string>& colors, const std::vector<std::string>& legends, const std::string& type);
    /// Built as from colors(), legends() and typeAsString() of the other, checks included.
    Colormap(const Colormap& other);
    /// The source is left without state: only destruction or a move assignment into it are allowed.
    Colormap(Colormap&& other) noexcept;
    Colormap& operator=(const Colormap& other);
    Colormap& operator=(Colormap&& other) noexcept;
    ~Colormap();

    /// "" for None, "Bullets", "Colorbar"; zv::RuntimeError "Couldn t find a mapping for type<n>" otherwise.
    static std::string stringFromType(Type type);

    Type type() const;
    std::string typeAsString() const;
    std::vector<std::string> colors() const;
    std::vector<std::string> legends() const;
    /// (color, legend) in color order; empty legends when the colormap has none.
    std::vector<std::pair<std::string, std::string>> colorLegendPairs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// A stored location with its row id.
struct LocationInfo
{
    /// Id 0 and the "no well" location (both well coordinates 2147483647).
    LocationInfo();
    LocationInfo(LocationId id, const Location& location);

    LocationId locationId;
    Location location;
};

class MetricType
{
public:
    enum Type : std::int32_t
    {
        None = 0,
        ObjectFeature = 1,
        Count = 2,
    };

    MetricType() = default;
    /// "Object feature" or "Count"; any other text gives None (no error).
    explicit MetricType(const std::string& text);

    Type operator()() const { return m_type; }
    /// zv::RuntimeError "Could t find a mapping for type<n>" for None and values without a text.
    std::string asString() const;
    bool operator==(const MetricType& other) const { return m_type == other.m_type; }

private:
    Type m_type = None;
};

/// One metric definition as the file keeps it.
struct MetricEntry
{
    MetricId id;
    std::string name;
    std::string unit;
    std::string unitAscii;
    std::string meanName;
    std::string sumName;
    std::string group;
    std::string description;
    MetricType type;
};

/// An inclusive range of cycles: first, first + stride, ... up to last. Valid when last >= first
/// and stride >= 1; an invalid range has no cycles (with a warning on every use).
struct CycleRange
{
    /// The largest cycle number: files store cycles as CycleId's unsigned values, from 0.
    static constexpr std::int64_t LAST_CYCLE_NUMBER = 0xFFFFFFFF;

    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t stride = 0;

    std::uint64_t nbCycles() const;
    /// Whether both ends lie within 0 to LAST_CYCLE_NUMBER.
    bool endsAreCycleNumbers() const;
    /// Every cycle of the range, one entry each: a caller's range, since the list is as long as the
    /// range says. zv::RuntimeError for a valid range whose ends are not cycle numbers.
    std::vector<CycleId> list() const;
    /// "cycleRange=(first,last,stride)".
    std::string str() const;
};

/// The values are the ones the file stores.
enum class FluoChannelResponse : std::int32_t
{
    Positive = 1,
    Negative = -1,
    Disregarded = 0,
};

/// Exact: "positive", "negative", "disregarded"; zv::RuntimeError "Unknown response name: <text>" otherwise.
FluoChannelResponse fluoChannelResponse(const std::string& text);
/// zv::RuntimeError "Unknown response: <n>" for a value outside the three.
std::string fluoChannelResponseString(FluoChannelResponse response);

/// One entry per metric, in list order.
std::vector<MetricEntry> metricsAsEntries(const property::ListPropertyOf<Metric>& metrics);

/// Statistics of the values (NaN values left out; the indexes are not used).
stats::Stats statsFromIndexesValues(const std::vector<std::pair<CellIndex, double>>& values);

} // namespace zv::storage
