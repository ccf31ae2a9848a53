#include "kelvo_analytics/protocols/MetricResults.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>

namespace zv::kelvo_analytics::protocols {

namespace {

constexpr char SEPARATOR = ',';

/// The fields between the separators; the views point into line.
void split(std::string_view line, std::vector<std::string_view>& fields)
{
    fields.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(SEPARATOR, start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

/// A field that starts with a double quote loses its first and its last character.
std::string_view stripQuotes(std::string_view field)
{
    if (field.empty() || field.front() != '"')
        return field;
    return field.size() < 2 ? std::string_view() : field.substr(1, field.size() - 2);
}

/// A whole decimal number filling the field, or false.
template <class T>
bool parseWhole(std::string_view field, T& value)
{
    if (field.empty())
        return false;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value, 10);
    return error == std::errc() && stop == end;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

/// A C-locale decimal number (surrounding blanks and a leading "+" allowed, "nan" and "inf"
/// included), or false.
bool parseValue(std::string_view field, double& value)
{
    while (!field.empty() && isBlank(field.front()))
        field.remove_prefix(1);
    while (!field.empty() && isBlank(field.back()))
        field.remove_suffix(1);
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    if (field.empty())
        return false;
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::general);
    return error == std::errc() && stop == end;
}

/// One line without its line end (LF or CR LF); false at the end of the stream.
bool readLine(std::istream& stream, std::string& line)
{
    if (!std::getline(stream, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

std::vector<storage::MetricValueEntry> parseMetricResults(const boost::filesystem::path& path,
                                                          const MipsByName& mipsByName,
                                                          const std::vector<storage::MetricEntry>& metrics,
                                                          storage::ResultId result, storage::PopulationId population)
{
    std::ifstream stream(path.string(), std::ios::in);
    std::string line;
    if (!stream.is_open() || stream.peek() == std::char_traits<char>::eof() || !readLine(stream, line))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Misformed or unexisting file " + path.string());

    std::vector<std::string_view> fields;
    split(line, fields);
    if (fields.size() <= 2 || stripQuotes(fields[0]) != "Mask" || stripQuotes(fields[1]) != "Cell")
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid headers: " + line);

    // Column index - 2 to its metric.
    std::vector<storage::MetricId> columns;
    columns.reserve(fields.size() - 2);
    for (std::size_t column = 2; column < fields.size(); ++column) {
        std::int64_t id = 0;
        // A field that is no number is refused as it stands: read as 0 it would file the column's
        // values under another metric.
        if (!parseWhole(fields[column], id))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid metric with id: " + std::string(fields[column]));
        bool known = false;
        for (const storage::MetricEntry& metric : metrics) {
            if (metric.id.value() == id) {
                known = true;
                break;
            }
        }
        if (!known)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid metric with id: " + std::to_string(id));
        columns.push_back(storage::MetricId(id));
    }
    const std::size_t columnCount = fields.size();

    std::vector<storage::MetricValueEntry> records;
    while (readLine(stream, line)) {
        split(line, fields);
        if (fields.size() != columnCount)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid number of columns: " + std::to_string(fields.size()));
        const auto mip = mipsByName.find(stripQuotes(fields[0]));
        if (mip == mipsByName.end())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid MIP name: " + std::string(fields[0]));
        std::int32_t object = 0;
        // Read as 0, a malformed index would put the row's values on another object.
        if (!parseWhole(fields[1], object))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Invalid object index: " + std::string(fields[1]));
        for (std::size_t column = 2; column < columnCount; ++column) {
            double value = 0.0;
            if (parseValue(fields[column], value))
                records.push_back(
                    {result, mip->second.mipId, population, columns[column - 2], storage::CellIndex(object), value});
        }
    }
    if (stream.bad())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Misformed or unexisting file " + path.string());
    return records;
}

} // namespace zv::kelvo_analytics::protocols
