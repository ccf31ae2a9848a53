#pragma once

// The four annotation domains of a newer-form index: "fixed", "computed", "user" and "hidden",
// each a metadata set.

#include <storage/vol_files/mds/MetaDataSet.h>

#include <json/value.h>

#include <memory>

namespace zv::storage::mds {

class Annotations
{
public:
    /// Four empty domains.
    Annotations();
    /// Reads "user", "fixed", "computed" and "hidden" in that order; a missing or null domain
    /// throws std::invalid_argument (not logged), a malformed one fails as the metadata-set reader.
    explicit Annotations(const Json::Value& json);
    /// The domains share their payloads with the other's.
    Annotations(const Annotations& other);
    Annotations& operator=(const Annotations& other);
    virtual ~Annotations();

    bool operator==(const Annotations& other) const;
    bool operator!=(const Annotations& other) const { return !(*this == other); }

    virtual MetaDataSet& fixed();
    virtual const MetaDataSet& fixed() const;
    virtual MetaDataSet& computed();
    virtual const MetaDataSet& computed() const;
    virtual MetaDataSet& user();
    virtual const MetaDataSet& user() const;
    virtual MetaDataSet& hidden();
    virtual const MetaDataSet& hidden() const;

    /// An object with one metadata-set array per domain.
    virtual std::unique_ptr<Json::Value> toJsonValue() const;

private:
    MetaDataSet m_fixed;
    MetaDataSet m_computed;
    MetaDataSet m_user;
    MetaDataSet m_hidden;
};

} // namespace zv::storage::mds
