#include "kelvo_analytics/ClusteringInfo.h"

#include "ListElements.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <foundation/FileUtils.h>
#include <propstore/IKeyValueStore.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>
#include <boost/io/quoted.hpp>

#include <QFile>

#include <exception>
#include <sstream>

namespace zv::kelvo_analytics {

namespace {

using StringList = ClusteringInfo::StringList;

constexpr std::size_t PARAMETER_INDEX = 0;

class ClusteringInfoImpl : public property::GroupPropertyImpl<InitialParameter, StringList, StringList, StringList>
{
public:
    ClusteringInfoImpl() : GroupPropertyImpl(&parameter, &images, &representatives, &outliers) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<ClusteringInfoImpl>();
        copy->assign(*this);
        return copy;
    }

    InitialParameter parameter;
    StringList images{"images", "Images", stringListElement()};
    StringList representatives{"representatives", "Representatives", stringListElement()};
    StringList outliers{"outliers", "Outliers", stringListElement()};
};

void fill(StringList& list, const std::vector<std::string>& values)
{
    list.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        list[i] = values[i];
}

/// The first stored child whose "name" is name.
std::unique_ptr<const IKeyValueStore> storedChild(const IKeyValueStore& store, const std::string& name)
{
    for (std::size_t i = 0; i < store.listSize(); ++i) {
        auto child = store.listItem(i);
        std::string childName;
        if (child && child->getString("name", childName) && childName == name)
            return child;
    }
    return nullptr;
}

} // namespace

// ---- ClusteringInfo -----------------------------------------------------------------------

ClusteringInfo::ClusteringInfo() : GroupPropertyInterface(std::make_unique<ClusteringInfoImpl>(), "clustering_info", "")
{
    displayNameRef().clear();
}

ClusteringInfo::ClusteringInfo(const InitialParameter& parameter, const std::vector<std::string>& images,
                               const std::vector<std::string>& representatives,
                               const std::vector<std::string>& outliers)
    : ClusteringInfo()
{
    this->parameter() = parameter;
    fill(this->images(), images);
    fill(this->representatives(), representatives);
    fill(this->outliers(), outliers);
}

ClusteringInfo::ClusteringInfo(const ClusteringInfo& other) = default;

ClusteringInfo& ClusteringInfo::operator=(const ClusteringInfo& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

ClusteringInfo::~ClusteringInfo() = default;

InitialParameter& ClusteringInfo::parameter()
{
    return static_cast<InitialParameter&>(at(PARAMETER_INDEX));
}

const InitialParameter& ClusteringInfo::parameter() const
{
    return static_cast<const InitialParameter&>(at(PARAMETER_INDEX));
}

StringList& ClusteringInfo::images()
{
    return static_cast<StringList&>(at(1));
}

const StringList& ClusteringInfo::images() const
{
    return static_cast<const StringList&>(at(1));
}

StringList& ClusteringInfo::representatives()
{
    return static_cast<StringList&>(at(2));
}

const StringList& ClusteringInfo::representatives() const
{
    return static_cast<const StringList&>(at(2));
}

StringList& ClusteringInfo::outliers()
{
    return static_cast<StringList&>(at(3));
}

const StringList& ClusteringInfo::outliers() const
{
    return static_cast<const StringList&>(at(3));
}

bool ClusteringInfo::deserialise(const IKeyValueStore& store)
{
    bool result = Property::deserialise(store);
    store.getInt64Or("version", versionRef(), 0);
    for (std::size_t i = 0; i < size(); ++i) {
        property::Property& child = at(i);
        const auto stored = storedChild(store, child.name());
        if (stored) {
            if (result)
                result = child.deserialise(*stored);
            continue;
        }
        if (i == PARAMETER_INDEX) {
            parameter() = InitialParameter();
            continue;
        }
        // Every missing list is logged before the read fails.
        analyticsLog()->error("{}:{} Missing key: {}", ZV_HERE, child.name());
        result = false;
    }
    return result;
}

bool ClusteringInfo::serialise(IKeyValueStore& store) const
{
    bool result = Property::serialise(store);
    if (result && version() != 0)
        result = store.setInt64("version", versionRef());
    if (!result)
        return false;
    const bool withParameter = !parameter().name().value().empty();
    store.resizeList(withParameter ? size() : size() - 1);
    std::size_t element = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (i == PARAMETER_INDEX && !withParameter)
            continue;
        auto childStore = store.listItem(element++);
        if (!childStore) {
            analyticsLog()->error("{}:{} Missing children for group property '{}' ({})", ZV_HERE, Property::name(),
                                  at(i).name());
            return false;
        }
        if (!at(i).serialise(*childStore))
            return false;
    }
    return true;
}

// ---- ClusteringInfoList -------------------------------------------------------------------

ClusteringInfoList::ClusteringInfoList()
    : ListPropertyOf("clustering_info_list", "Clustering Info List", ClusteringInfo())
{
}

ClusteringInfoList::ClusteringInfoList(const ClusteringInfoList& other) = default;

ClusteringInfoList& ClusteringInfoList::operator=(const ClusteringInfoList& other)
{
    ListPropertyOf::operator=(other);
    return *this;
}

ClusteringInfoList::~ClusteringInfoList() = default;

// ---- reading the file ---------------------------------------------------------------------

ClusteringInfoList loadClusteringInfoList(const boost::filesystem::path& path)
{
    if (!boost::filesystem::exists(path)) {
        std::ostringstream quoted;
        quoted << boost::io::quoted(path.string(), '&', '"');
        logAndThrow<zv::RuntimeError>(ZV_HERE, "File not found: " + quoted.str());
    }
    QFile file;
    openFile(file, path, QIODevice::ReadOnly);
    try {
        auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber::currentVersion);
        store->read(file.readAll().toStdString());
        ClusteringInfoList list;
        if (!list.deserialise(*store))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot deserialize cluster info");
        return list;
    } catch (const std::exception& e) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, std::string("Invalid file format: ") + e.what());
    }
}

} // namespace zv::kelvo_analytics
