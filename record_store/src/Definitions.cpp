/*
 * Converts the record store's small value types to text and back, expands cycle ranges into cycle
 * numbers, and prepares metric lists and statistics. Constant tables hold the texts; two search
 * helpers answer null on a miss, and each caller decides whether that means None or an exception.
 * Counting and listing cycles share the same validity check and span, so they agree on a range
 * that both accept. A colour map owns its data through a pointer, and copies duplicate the data.
 */
#include "record_store/Definitions.h"
#include "record_store/ResultEntry.h"
#include "record_store/detail/RaiseError.h"

#include <logging/Logger.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace zv::storage {

using detail::raiseRuntimeError;

namespace {

// Fixed two-way text tables, exact and case-sensitive both ways.
template <class T>
struct TextEntry
{
    T value;
    std::string_view text;
};

constexpr std::array<TextEntry<Colormap::Type>, 3> COLORMAP_TYPES{{
    {Colormap::None, ""},
    {Colormap::Bullets, "Bullets"},
    {Colormap::Colorbar, "Colorbar"},
}};

// None has no row, so a metric type of None has no text and asString() raises an error for it.
constexpr std::array<TextEntry<MetricType::Type>, 2> METRIC_TYPES{{
    {MetricType::ObjectFeature, "Object feature"},
    {MetricType::Count, "Count"},
}};

constexpr std::array<TextEntry<FluoChannelResponse>, 3> RESPONSES{{
    {FluoChannelResponse::Positive, "positive"},
    {FluoChannelResponse::Negative, "negative"},
    {FluoChannelResponse::Disregarded, "disregarded"},
}};

// The result points into a table with static lifetime, so callers may keep it without copying;
// null means no match.
template <class T, std::size_t N>
const TextEntry<T>* byText(const std::array<TextEntry<T>, N>& table, std::string_view text)
{
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.text == text; });
    return found == table.end() ? nullptr : &*found;
}

template <class T, std::size_t N>
const TextEntry<T>* byValue(const std::array<TextEntry<T>, N>& table, T value)
{
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.value == value; });
    return found == table.end() ? nullptr : &*found;
}

bool validRange(const CycleRange& range)
{
    // Both ends belong to the range, so first equal to last is valid and means one cycle. Callers
    // check this before spanOf(), which presumes last is not below first.
    if (range.last >= range.first && range.stride >= 1)
        return true;
    logger::getLogger("Storage")->warn("{}:{} Invalid cycle range first: {} last: {} stride: {} leading to 0 cycle",
                                       ZV_HERE, range.first, range.last, range.stride);
    return false;
}

// last - first of a valid range, without overflow: both ends are included, so the cycles are
// first + k * stride for k up to span / stride.
std::uint64_t spanOf(const CycleRange& range)
{
    // Unsigned subtraction wraps modulo 2^64, which gives the true distance for negative ends too:
    // first -2 and last 3 give 5.
    return static_cast<std::uint64_t>(range.last) - static_cast<std::uint64_t>(range.first);
}

} // namespace

// The legends are either empty or as many as the colours. The constructor enforces this and
// colorLegendPairs() indexes by it, so code that changes one list has to keep the other in step.
struct Colormap::Impl
{
    std::vector<std::string> colors;
    std::vector<std::string> legends;
    Type type = None;
};

Colormap::Colormap() : m_impl(std::make_unique<Impl>()) {}

Colormap::Colormap(const std::vector<std::string>& colors, const std::vector<std::string>& legends,
                   const std::string& type)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->colors = colors;
    m_impl->legends = legends;
    // The empty text maps to None like any unknown text.
    const auto* entry = byText(COLORMAP_TYPES, type);
    m_impl->type = entry ? entry->value : None;
    // Leaving the legends out is allowed: 3 colours with 0 legends pass, 3 with 2 raise an error.
    if (!legends.empty() && legends.size() != colors.size())
        raiseRuntimeError(ZV_HERE, "Length of colors - legends not matching: " + std::to_string(colors.size())
                                       + " != " + std::to_string(legends.size()));
}

// Rebuilds the other map through its accessors, so the copy gets its own Impl and passes the
// length check again.
Colormap::Colormap(const Colormap& other) : Colormap(other.colors(), other.legends(), other.typeAsString()) {}

// Leaves the source without an Impl. Until it is assigned a new value, its accessors must not be
// called.
Colormap::Colormap(Colormap&& other) noexcept = default;

Colormap& Colormap::operator=(const Colormap& other)
{
    if (this == &other)
        return *this;
    // A target that was moved from has no Impl, so it gets one before the data is copied into it.
    if (!m_impl)
        m_impl = std::make_unique<Impl>();
    *m_impl = *other.m_impl;
    return *this;
}

Colormap& Colormap::operator=(Colormap&& other) noexcept = default;

// Defaulted here and not in the class, because the owning pointer can delete an Impl only where
// that type is complete.
Colormap::~Colormap() = default;

std::string Colormap::stringFromType(Type type)
{
    if (type == None)
        return {};
    const auto* entry = byValue(COLORMAP_TYPES, type);
    if (!entry)
        raiseRuntimeError(ZV_HERE, "Couldn t find a mapping for type" + std::to_string(static_cast<int>(type)));
    return std::string(entry->text);
}

Colormap::Type Colormap::type() const
{
    return m_impl->type;
}

std::string Colormap::typeAsString() const
{
    return stringFromType(m_impl->type);
}

std::vector<std::string> Colormap::colors() const
{
    return m_impl->colors;
}

std::vector<std::string> Colormap::legends() const
{
    return m_impl->legends;
}

std::vector<std::pair<std::string, std::string>> Colormap::colorLegendPairs() const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(m_impl->colors.size());
    // The index is valid for the legends as well whenever there are any; without legends, each
    // colour is paired with an empty text.
    for (std::size_t i = 0; i < m_impl->colors.size(); ++i)
        pairs.emplace_back(m_impl->colors[i], m_impl->legends.empty() ? std::string() : m_impl->legends[i]);
    return pairs;
}

// A default object is a placeholder: identifier 0 and a well address with invalid coordinates.
LocationInfo::LocationInfo()
    : locationId(0), location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""),
                              Position(Distance(0.0), Distance(0.0), Distance(0.0)), 0, "location", "Location")
{
}

LocationInfo::LocationInfo(LocationId id, const Location& location) : locationId(id), location(location) {}

// An unknown text gives None without an error. The match is exact, so "count" is unknown while
// "Count" is found.
MetricType::MetricType(const std::string& text)
{
    const auto* entry = byText(METRIC_TYPES, text);
    m_type = entry ? entry->value : None;
}

std::string MetricType::asString() const
{
    const auto* entry = byValue(METRIC_TYPES, m_type);
    if (!entry)
        raiseRuntimeError(ZV_HERE, "Could t find a mapping for type" + std::to_string(static_cast<int>(m_type)));
    return std::string(entry->text);
}

std::string ResultEntry::Protocol::versionStr() const
{
    std::string text = std::to_string(static_cast<std::int32_t>(versionMajor.value()));
    // The minor part is tested for presence, not for its value: 2 with a minor of 0 gives "2.0", 2
    // without one gives "2".
    if (versionMinor)
        text += "." + std::to_string(static_cast<std::int32_t>(versionMinor->value()));
    return text;
}

std::uint64_t CycleRange::nbCycles() const
{
    if (!validRange(*this))
        return 0;
    // The division drops the rest that no full stride fills, and the 1 counts the first cycle:
    // (0,10,3) gives 10 / 3 + 1 = 4, for cycles 0, 3, 6 and 9. Ends beyond the cycle numbers are
    // not refused here, unlike in list().
    return spanOf(*this) / static_cast<std::uint64_t>(stride) + 1;
}

bool CycleRange::endsAreCycleNumbers() const
{
    // Both ends are tested against both bounds because the order of the ends is not checked here.
    // In a valid range, the cycles between them are then within bounds too.
    return first >= 0 && first <= LAST_CYCLE_NUMBER && last >= 0 && last <= LAST_CYCLE_NUMBER;
}

std::vector<CycleId> CycleRange::list() const
{
    std::vector<CycleId> cycles;
    if (!validRange(*this))
        return cycles;
    // Beyond the cycle numbers, a cycle would come out as another one.
    if (!endsAreCycleNumbers())
        raiseRuntimeError(ZV_HERE,
                          str() + " reaches beyond the cycle numbers 0 to " + std::to_string(LAST_CYCLE_NUMBER));
    // The check above bounds this count, and with it the memory reserved below.
    const std::uint64_t count = spanOf(*this) / static_cast<std::uint64_t>(stride) + 1;
    cycles.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        // k * stride never exceeds the span, so no cycle passes last: (2,9,3) has span 7 and count
        // 3, giving 2, 5 and 8. The narrowing is harmless because both ends are valid cycle
        // numbers.
        const auto cycle =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(first) + k * static_cast<std::uint64_t>(stride));
        cycles.emplace_back(static_cast<int>(cycle));
    }
    return cycles;
}

std::string CycleRange::str() const
{
    return "cycleRange=(" + std::to_string(first) + "," + std::to_string(last) + "," + std::to_string(stride) + ")";
}

// An unknown text raises an error here, where a colour map or metric type would fall back to None.
FluoChannelResponse fluoChannelResponse(const std::string& text)
{
    const auto* entry = byText(RESPONSES, text);
    if (!entry)
        raiseRuntimeError(ZV_HERE, "Unknown response name: " + text);
    return entry->value;
}

std::string fluoChannelResponseString(FluoChannelResponse response)
{
    const auto* entry = byValue(RESPONSES, response);
    if (!entry)
        raiseRuntimeError(ZV_HERE, "Unknown response: " + std::to_string(static_cast<std::int32_t>(response)));
    return std::string(entry->text);
}

std::vector<MetricEntry> metricsAsEntries(const property::ListPropertyOf<Metric>& metrics)
{
    std::vector<MetricEntry> entries;
    entries.reserve(metrics.size());
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        // The entries keep the order of the metrics. The type goes through its text, so a text
        // without a table row arrives as None.
        const Metric& metric = metrics.at(i);
        entries.push_back(MetricEntry{MetricId(metric.id().value()), metric.displayName(), metric.unit().value(),
                                      metric.unitAscii().value(), metric.meanName().value(), metric.sumName().value(),
                                      metric.group().value(), metric.description().value(),
                                      MetricType(metric.metricType().value())});
    }
    return entries;
}

stats::Stats statsFromIndexesValues(const std::vector<std::pair<CellIndex, double>>& values)
{
    std::vector<double> kept;
    kept.reserve(values.size());
    for (const auto& [index, value] : values) {
        // NaN has to go before the sort: it compares false with everything, which breaks the
        // ordering std::sort requires. Values NaN, 3 and 1 become 1 and 3. If nothing remains, an
        // empty list is passed on.
        if (!std::isnan(value))
            kept.push_back(value);
    }
    std::sort(kept.begin(), kept.end());
    return stats::computeStatisticsFromSorted(kept);
}

} // namespace zv::storage
