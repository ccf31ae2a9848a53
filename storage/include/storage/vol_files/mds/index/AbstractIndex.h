#pragma once

// What the acquisition's index.json and each frame's index.json of the newer form share: an
// identifier, the annotation domains, the stored files, and the predefined-key and defaults
// tables of the concrete index, of which every index holds its own copy.

#include <storage/vol_files/mds/index/AcquiredFile.h>
#include <storage/vol_files/mds/index/Annotations.h>

#include <boost/any.hpp>
#include <boost/uuid/uuid.hpp>

#include <json/value.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace zv::storage::mds {

/// An index and its records are used by one thread at a time.
class AbstractIndex
{
public:
    /// Key to { domain, value-type name, label }.
    using PredefinedTable = std::map<std::string, std::array<std::string, 3>>;
    /// Key to a default value: int, double, bool or std::vector<std::string>.
    using DefaultsTable = std::map<std::string, boost::any>;

    /// Every field; the file records are rebound to the new index.
    AbstractIndex(const AbstractIndex& other);
    AbstractIndex(AbstractIndex&& other);
    AbstractIndex& operator=(const AbstractIndex&) = delete;
    virtual ~AbstractIndex();

    Annotations& annotations() { return m_annotations; }
    const Annotations& annotations() const { return m_annotations; }
    /// A record put in through this reference keeps the index it refers to; addFile rebinds.
    std::vector<AcquiredFile>& files() { return m_files; }
    const std::vector<AcquiredFile>& files() const { return m_files; }
    boost::uuids::uuid id() const { return m_id; }

protected:
    /// A new random identifier, no annotations and no files.
    AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults);
    /// Identifier, annotations and files of the other index, with these tables.
    AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults, const AbstractIndex& other);
    /// Reads "id", "annotations" and "files" (records with equal paths are all kept). A missing
    /// member or one of the wrong kind is logged and fails with zv::InvalidArgument
    /// "Bad Json value"; an invalid identifier throws std::runtime_error "invalid uuid string".
    AbstractIndex(const PredefinedTable& predefined, const DefaultsTable& defaults, const Json::Value& json);

    /// Removes every record with the same path (text, format and protocol), then appends a copy
    /// of the record, bound to this index.
    void addFile(const AcquiredFile& file);
    /// Removes every record with the same path, logging it at trace level; exactly one must have
    /// gone: none fails with zv::InvalidArgument "<path> not found in index", more than one with
    /// zv::LogicError (the removed records stay removed).
    void removeFile(const AcquiredFile& file);
    /// Identifier, annotations and files of the other index; the tables stay.
    void copy_instance(const AbstractIndex& other);

    const PredefinedTable& predefined() const { return m_predefined; }
    const DefaultsTable& defaults() const { return m_defaults; }

private:
    void rebindFiles();

    boost::uuids::uuid m_id;
    Annotations m_annotations;
    std::vector<AcquiredFile> m_files;
    PredefinedTable m_predefined;
    DefaultsTable m_defaults;
};

} // namespace zv::storage::mds
