/*
 * Holds the path, open flag and mode of an archive, and builds batch writes, size-limited reads
 * and name checks on top of the single-file readFile and writeFile. open() and close() here only
 * change the recorded state and touch nothing on disk.
 */
#include "storage/accessors/Accessor.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <string>

namespace zv::storage {

namespace {

/// The name between double quotes with quotes, backslashes and every byte outside printable
/// ASCII escaped, so that a hostile name cannot forge or break a log line.
std::string quotedEscaped(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xc3 would be negative and print as ffffffc3; the
        // cast keeps it within 0 to 255.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Room for the backslash, the x, two digits and the terminating null: a newline
            // becomes \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

struct Accessor::State
{
    boost::filesystem::path path;
    bool open = false;
    open_mode mode = READ_ONLY;
};

Accessor::Accessor(const boost::filesystem::path& path, EventNotifier* notifier)
    : m_state(std::make_unique<State>()), m_notifier(notifier)
{
    m_state->path = path;
}

// The moved-from accessor has no state left, so it may only be destroyed or assigned to.
Accessor::Accessor(Accessor&& other) noexcept : m_state(std::move(other.m_state)), m_notifier(other.m_notifier) {}

Accessor& Accessor::operator=(Accessor&& other) noexcept
{
    m_state = std::move(other.m_state);
    m_notifier = other.m_notifier;
    return *this;
}

Accessor::~Accessor() = default;

// Asks the file system on each call, and throws if the path does not exist.
std::uint64_t Accessor::sizeOnDisk() const
{
    return boost::filesystem::file_size(m_state->path);
}

void Accessor::open(open_mode mode)
{
    m_state->mode = mode;
    m_state->open = true;
}

// All names are checked before the first write, so a bad third name leaves the first two entries
// unwritten too. A write that fails midway does not undo the earlier ones.
void Accessor::writeFiles(std::vector<NamedContent> files)
{
    for (const auto& file : files)
        checkedName(file.first);
    for (auto& file : files)
        writeFile(std::move(file.second), file.first);
}

void Accessor::close()
{
    m_state->open = false;
}

const boost::filesystem::path& Accessor::path() const
{
    return m_state->path;
}

bool Accessor::isOpen() const
{
    return m_state->open;
}

bool Accessor::isOpenInReadOnly() const
{
    // False for a closed accessor, even though its mode starts as READ_ONLY.
    return m_state->open && m_state->mode == READ_ONLY;
}

QByteArray Accessor::readFile(const boost::filesystem::path& name, std::uint64_t limit) const
{
    QByteArray content = readFile(name);
    // An entry of exactly limit bytes passes; one byte more throws.
    if (static_cast<std::uint64_t>(content.size()) > limit) {
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot read " + name.generic_string() + ": the entry holds "
                                               + std::to_string(content.size()) + " bytes, more than the "
                                               + std::to_string(limit) + " allowed");
    }
    return content;
}

// Returns its own argument, so the check can sit inside a larger expression; the result lives no
// longer than the name passed in.
const boost::filesystem::path& Accessor::checkedName(const boost::filesystem::path& name) const
{
    // Checked before any join: joining an absolute name would replace the root altogether.
    bool valid = !name.empty() && !name.has_root_name() && !name.has_root_directory() && name.is_relative();
    // Compares whole path components: "a/../b" is refused, "a..b" is accepted.
    for (auto it = name.begin(); valid && it != name.end(); ++it)
        valid = *it != "..";
    if (!valid) {
        logAndThrow<InvalidArgument>(ZV_HERE, "Invalid file name " + quotedEscaped(name.generic_string())
                                                  + " in archive " + quotedEscaped(path().generic_string()));
    }
    return name;
}

} // namespace zv::storage
