#include "data_ops/QuickCSVWriter.h"

#include "data_ops/LogAndThrow.h"
#include "utils/TiffFiles.h"

#include <zvtools/Exception.h>

#include <cstdint>
#include <exception>

namespace zv::data_ops {

namespace {

std::string twoDigits(std::int64_t value)
{
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

} // namespace

QuickCSVWriter::QuickCSVWriter(const boost::filesystem::path& path)
    : boost::filesystem::ofstream(path, std::ios_base::out | std::ios_base::trunc), m_path(path)
{
    if (!is_open())
        logAndThrow<RuntimeError>(ZV_HERE, "Could not open file: " + quotedPath(path));
}

QuickCSVWriter::~QuickCSVWriter()
{
    if (!is_open())
        return;
    try {
        close();
    } catch (const std::exception& error) {
        opsLog()->critical("{}:{} Exception occurred while closing CSV file: {}", ZV_HERE, error.what());
    }
}

QuickCSVWriter& QuickCSVWriter::writeText(const std::string& text)
{
    separate();
    if (text.empty())
        return *this;
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    for (char c : text) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    write(quoted.data(), static_cast<std::streamsize>(quoted.size()));
    return *this;
}

QuickCSVWriter& QuickCSVWriter::endLine()
{
    // The table's line ends are CR LF on every platform.
    write("\r\n", 2);
    m_atLineStart = true;
    return *this;
}

void QuickCSVWriter::close()
{
    flush();
    const bool written = !fail();
    boost::filesystem::ofstream::close();
    if (!written || fail())
        logAndThrow<RuntimeError>(ZV_HERE, "Could not write file: " + quotedPath(m_path));
}

void QuickCSVWriter::separate()
{
    if (m_atLineStart)
        m_atLineStart = false;
    else
        put(',');
}

std::string formatDuration(double seconds)
{
    const auto s = static_cast<std::int64_t>(seconds);
    return twoDigits(s / 3600) + ":" + twoDigits((s / 60) % 60) + ":" + twoDigits(s % 60);
}

} // namespace zv::data_ops
