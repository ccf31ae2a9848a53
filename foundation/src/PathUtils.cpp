#include "foundation/PathUtils.h"

#include "Utf8.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>

#include <QCryptographicHash>

#include <cstring>
#include <regex>

namespace zv {

boost::filesystem::path pathFromQString(const QString& text)
{
    return boost::filesystem::path(text.toStdString());
}

QString qstringFromPath(const boost::filesystem::path& path)
{
    return QString::fromStdString(path.native());
}

boost::filesystem::path pathFromString(const std::string& text)
{
    return boost::filesystem::path(detail::dropMalformedUtf8(text));
}

std::string stringFromPath(const boost::filesystem::path& path)
{
    return detail::dropMalformedUtf8(path.native());
}

boost::filesystem::path getAvailablePath(const boost::filesystem::path& path)
{
    if (path.empty())
        return path;
    const boost::filesystem::path parent = path.parent_path();
    const std::string stem = path.stem().native();
    const std::string extension = path.extension().native();

    static const std::regex numbered(R"(^(.*)\s+\(([0-9]+)\)$)", std::regex::ECMAScript);
    std::string base = stem;
    int counter = 1;
    std::smatch match;
    if (std::regex_match(stem, match, numbered)) {
        base = match[1].str();
        counter = std::stoi(match[2].str());
    }

    boost::filesystem::path candidate = path;
    while (boost::filesystem::exists(boost::filesystem::status(candidate))) {
        candidate = parent / (base + " (" + std::to_string(counter) + ")" + extension);
        ++counter;
    }
    return candidate;
}

std::uint64_t getAvailableSpace(const boost::filesystem::path& path)
{
    boost::system::error_code ignored;
    const boost::filesystem::path folder = boost::filesystem::is_directory(path, ignored) ? path : path.parent_path();
    try {
        return boost::filesystem::space(folder).available;
    } catch (const std::exception& error) {
        logger::getLogger("Foundation")->error("{}:{} {}", ZV_HERE, error.what());
        throw;
    }
}

boost::filesystem::path relative(const boost::filesystem::path& path, const boost::filesystem::path& base)
{
    try {
        return boost::filesystem::relative(path, base);
    } catch (const std::exception&) {
        // Fall back to a purely lexical answer, which cannot fail.
    }
    auto p = path.begin();
    auto b = base.begin();
    while (p != path.end() && b != base.end() && p->native() == b->native()) {
        ++p;
        ++b;
    }
    boost::filesystem::path result;
    for (; b != base.end(); ++b)
        result /= "..";
    for (; p != path.end(); ++p)
        result /= *p;
    return result;
}

std::string validWindowsFilename(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            c = '_';
            break;
        default:
            break;
        }
    }
    return result;
}

std::string sha1FromString(const std::string& text)
{
    // The digest stops at the first NUL byte, as it always has for stored identifiers.
    const QByteArray bytes(text.c_str(), static_cast<qsizetype>(std::strlen(text.c_str())));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
}

boost::uuids::uuid uuidFromString(const std::string& text)
{
    boost::uuids::name_generator_sha1 generator(boost::uuids::nil_uuid());
    return generator(sha1FromString(text));
}

} // namespace zv
