#include "storage/vol_files/mds/index/Annotations.h"

#include "../JsonMembers.h"

#include "storage/vol_files/mds/MdsSerializer.h"

#include <stdexcept>

namespace zv::storage::mds {

namespace {

MetaDataSet readDomain(const Json::Value& json, const char* key, const char* missing)
{
    const Json::Value& domain = member(json, key);
    if (domain.isNull())
        throw std::invalid_argument(missing);
    return MdsSerializer::fromJson(domain);
}

} // namespace

Annotations::Annotations() = default;

Annotations::Annotations(const Json::Value& json)
    : m_user(readDomain(json, "user", "Annotation JSON must have a \"user\" key."))
{
    m_fixed = readDomain(json, "fixed", "Annotation JSON must have a \"fixed\" key.");
    m_computed = readDomain(json, "computed", "Annotation JSON must have a \"computed\" key");
    m_hidden = readDomain(json, "hidden", "Annotation JSON must have a \"hidden\" key.");
}

Annotations::Annotations(const Annotations& other) = default;

Annotations& Annotations::operator=(const Annotations& other) = default;

Annotations::~Annotations() = default;

bool Annotations::operator==(const Annotations& other) const
{
    return m_fixed == other.m_fixed && m_user == other.m_user && m_hidden == other.m_hidden
           && m_computed == other.m_computed;
}

MetaDataSet& Annotations::fixed()
{
    return m_fixed;
}

const MetaDataSet& Annotations::fixed() const
{
    return m_fixed;
}

MetaDataSet& Annotations::computed()
{
    return m_computed;
}

const MetaDataSet& Annotations::computed() const
{
    return m_computed;
}

MetaDataSet& Annotations::user()
{
    return m_user;
}

const MetaDataSet& Annotations::user() const
{
    return m_user;
}

MetaDataSet& Annotations::hidden()
{
    return m_hidden;
}

const MetaDataSet& Annotations::hidden() const
{
    return m_hidden;
}

std::unique_ptr<Json::Value> Annotations::toJsonValue() const
{
    auto json = std::make_unique<Json::Value>(Json::objectValue);
    (*json)["user"] = MdsSerializer::toJson(m_user);
    (*json)["fixed"] = MdsSerializer::toJson(m_fixed);
    (*json)["computed"] = MdsSerializer::toJson(m_computed);
    (*json)["hidden"] = MdsSerializer::toJson(m_hidden);
    return json;
}

} // namespace zv::storage::mds
