/*
 * Manages an index made of an id, annotations and a list of acquired files, built fresh, from JSON
 * or from another index. Each file record holds a pointer to its index, so code that copies or
 * moves the whole list must call rebindFiles, or records could point at the source object. addFile
 * and removeFile identify records by path. The predefined and defaults tables are set at
 * construction, and copy_instance leaves them as they are.
 */
#include "storage/vol_files/mds/index/AbstractIndex.h"

#include "../JsonMembers.h"

#include "storage/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include <algorithm>

namespace zv::storage::mds {

namespace {

boost::uuids::uuid readId(const Json::Value& json)
{
    const Json::Value& id = member(json, "id");
    if (!id.isString())
        throwBadJsonValue(ZV_HERE);
    // Throws std::runtime_error "invalid uuid string".
    return boost::uuids::string_generator()(id.asString());
}

Annotations readAnnotations(const Json::Value& json)
{
    const Json::Value& annotations = member(json, "annotations");
    if (!annotations.isObject())
        throwBadJsonValue(ZV_HERE);
    return Annotations(annotations);
}

} // namespace

AbstractIndex::AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults)
    : m_id(boost::uuids::random_generator()()), m_predefined(predefined), m_defaults(defaults)
{
}

// Takes id, annotations and files from the other index but uses the tables passed in.
AbstractIndex::AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults,
                             const AbstractIndex& other)
    : m_id(other.m_id), m_annotations(other.m_annotations), m_files(other.m_files), m_predefined(predefined),
      m_defaults(defaults)
{
    rebindFiles();
}

AbstractIndex::AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults, const Json::Value& json)
    : m_predefined(predefined), m_defaults(defaults)
{
    if (!json.isObject())
        throwBadJsonValue(ZV_HERE);
    // The id and annotations are read before the files, whose constructor is handed this still
    // unfinished index.
    m_id = readId(json);
    m_annotations = readAnnotations(json);
    const Json::Value& files = member(json, "files");
    if (!files.isArray())
        throwBadJsonValue(ZV_HERE);
    m_files.reserve(files.size());
    for (const Json::Value& file : files)
        m_files.emplace_back(file, *this);
}

AbstractIndex::AbstractIndex(const AbstractIndex& other)
    : m_id(other.m_id), m_annotations(other.m_annotations), m_files(other.m_files), m_predefined(other.m_predefined),
      m_defaults(other.m_defaults)
{
    rebindFiles();
}

// Only the files and the two tables are moved; the id and annotations are copied and stay intact
// in the source.
AbstractIndex::AbstractIndex(AbstractIndex&& other)
    : m_id(other.m_id), m_annotations(other.m_annotations), m_files(std::move(other.m_files)),
      m_predefined(std::move(other.m_predefined)), m_defaults(std::move(other.m_defaults))
{
    rebindFiles();
}

AbstractIndex::~AbstractIndex() = default;

void AbstractIndex::rebindFiles()
{
    for (AcquiredFile& file : m_files)
        file.m_index = this;
}

void AbstractIndex::addFile(const AcquiredFile& file)
{
    // The record and its path are copied before erasing, since the argument may refer to an
    // element of m_files.
    AcquiredFile added(file);
    added.m_index = this;
    const PathWrapper path = file.path();
    // A record with the same path is replaced and the new one goes to the end: adding b again to
    // a, b, c gives a, c, b.
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [&](const AcquiredFile& stored) { return stored.path() == path; }),
                  m_files.end());
    m_files.push_back(std::move(added));
}

void AbstractIndex::removeFile(const AcquiredFile& file)
{
    // The record may be one of ours: keep its path before erasing.
    const PathWrapper path = file.path();
    // remove_if moves the kept records to the front, so the distance from its result to the end is
    // the number removed.
    const auto kept = std::remove_if(m_files.begin(), m_files.end(),
                                     [&](const AcquiredFile& stored) { return stored.path() == path; });
    const auto removed = std::distance(kept, m_files.end());
    // Erasing comes before the count checks: with no match nothing changes, with several the
    // records are already gone when LogicError is thrown.
    m_files.erase(kept, m_files.end());
    logger::getLogger("Storage")->trace("{}:{} removed file {}", ZV_HERE, path.str());
    if (removed == 0)
        logAndThrow<InvalidArgument>(ZV_HERE, path.path() + " not found in index");
    if (removed > 1)
        logAndThrow<LogicError>(ZV_HERE, "Exactly one file should have been removed. Instead, "
                                             + std::to_string(removed) + " got removed from index for path "
                                             + path.str());
}

void AbstractIndex::copy_instance(const AbstractIndex& other)
{
    if (&other == this)
        return;
    m_id = other.m_id;
    m_annotations = other.m_annotations;
    m_files = other.m_files;
    rebindFiles();
}

} // namespace zv::storage::mds
