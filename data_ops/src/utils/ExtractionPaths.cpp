/*
 * Keeps export folders and files where they belong: safePathComponent turns a stored name into a
 * single path component, and requireInside throws when a finished path does not lie below its
 * folder.
 */
#include "utils/ExtractionPaths.h"

#include "data_ops/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <iterator>

namespace zv::data_ops {

std::string safePathComponent(const std::string& name)
{
    // These names would mean no component, the same folder or its parent.
    if (name.empty() || name == "." || name == "..")
        return "_";
    std::string component = name;
    for (char& c : component) {
        // Without the cast, bytes above 0x7f could be negative where char is signed and would be
        // replaced as control characters, damaging UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            c = '_';
    }
    return component;
}

namespace {

boost::filesystem::path resolved(const boost::filesystem::path& path)
{
    // weakly_canonical also accepts a path whose last parts do not exist yet, and follows links in
    // the part that does.
    return boost::filesystem::weakly_canonical(boost::filesystem::absolute(path)).lexically_normal();
}

} // namespace

void requireInside(const boost::filesystem::path& path, const boost::filesystem::path& folder)
{
    const boost::filesystem::path inner = resolved(path);
    const boost::filesystem::path outer = resolved(folder);
    // Component by component: "/a/bc" is not inside "/a/b".
    auto innerPart = inner.begin();
    bool inside = true;
    for (auto outerPart = outer.begin(); outerPart != outer.end(); ++outerPart, ++innerPart) {
        if (outerPart->string() == "." && std::next(outerPart) == outer.end())
            break; // a trailing "/" of the folder
        // A path that ends before the folder does is outside as well.
        if (innerPart == inner.end() || *innerPart != *outerPart) {
            inside = false;
            break;
        }
    }
    if (inside && (innerPart == inner.end() || (innerPart->string() == "." && std::next(innerPart) == inner.end())))
        inside = false; // the folder itself
    if (!inside)
        logAndThrow<RuntimeError>(ZV_HERE, "The path " + path.string() + " lies outside of " + folder.string());
}

} // namespace zv::data_ops
