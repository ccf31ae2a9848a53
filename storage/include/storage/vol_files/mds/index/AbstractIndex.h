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
#include <utility>
#include <vector>

namespace zv::storage::mds {

/// The value-type name the predefined tables use for a metadata-set value type: "int", "float",
/// "string", "bool", "date", "link", "array<int>", "array<float>" or "array<string>". The typed
/// access below exists for these nine types only (instantiated with the index).
template <typename T>
std::string typeName();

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

    // Typed access to the annotations through the index's own predefined and defaults tables, for
    // the nine value types of a metadata set. A key lives in the domain its predefined entry
    // names: a value stored in another domain is never seen, and a value stored in its own domain
    // always wins over the default. Failures are logged through zv::storage::logAndThrow.

    /// The key's domain set and predefined entry; (nullptr, end of the table) when the key is not
    /// predefined or predefined with another type. An entry naming an unknown domain fails with
    /// zv::LogicError "invalid predefined annotations domain "<domain>".".
    template <typename T>
    std::pair<const MetaDataSet*, PredefinedTable::const_iterator> domainSet(const std::string& key) const;
    /// The defaults table holds the key with a value of exactly type T (no conversion).
    template <typename T>
    bool hasDefault(const std::string& key) const;
    /// zv::LogicError "No key "<key>" in defaults." or "Bad type "<type>" for key "<key>".".
    template <typename T>
    T defaultValue(const std::string& key) const;
    /// A value of the key can be read as T: its domain set holds the key (whatever the stored
    /// kind), or it has a default of type T.
    template <typename T>
    bool has(const std::string& key) const;
    /// The stored value, else the default. A key not predefined with this type fails with
    /// zv::OutOfRange "Invalid key "<key>" or type "<type>" for predefined annotations."; no value
    /// and no default with the metadata set's missing-key error; another stored kind with
    /// boost::bad_get.
    template <typename T>
    T get(const std::string& key) const;
    /// The key's label; fails as get does for a key not predefined with this type.
    template <typename T>
    std::string label(const std::string& key) const;
    /// Stores the key's value in the target under its label, trying the value types in the order
    /// of the metadata-set kinds; no type answering has fails with zv::LogicError "No matching type
    /// for key "<key>".".
    void copyAnnotation(MetaDataSet& target, const std::string& key) const;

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
