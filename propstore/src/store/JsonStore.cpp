#include "propstore/JsonStore.h"

#include "propstore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <utility>

namespace zv {

namespace {

// Documents of older stores carry no meta block and are written without one.
const VersionNumber FIRST_VERSION_WITH_META(1, 7, 1, 0);
// Lies below the first version with meta, so a document read without a meta block is also written
// without one.
const VersionNumber VERSION_WITHOUT_META(1, 7, 0, 0);

/// Parses into a new value, so that a failure leaves the caller's document alone.
Json::Value parseDocument(const std::string& text)
{
    try {
        // The function has no return after the catch block and relies on logAndThrow not coming
        // back.
        return parseFromString(text);
    } catch (const std::runtime_error&) {
        const std::string message = "Invalid JSON";
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

} // namespace

JsonStore::JsonStore(const VersionNumber& version) : KeyValueStoreImpl(version), m_node(std::make_shared<Json::Value>())
{
}

// Borrows the value: the empty deleter keeps the shared pointer from freeing it. The caller must
// keep the value alive as long as this store is in use.
JsonStore::JsonStore(Json::Value& value, const VersionNumber& version)
    : KeyValueStoreImpl(version), m_node(&value, [](Json::Value*) {})
{
}

JsonStore::~JsonStore() = default;

void JsonStore::clear()
{
    // Json::Value::clear accepts only null, arrays and objects, so other kinds are replaced by
    // null. The value is changed in place, and a borrowed one is therefore cleared for its owner
    // too.
    if (m_node->isObject() || m_node->isArray())
        m_node->clear();
    else
        *m_node = Json::Value();
}

property::StoreChildIterator JsonStore::begin() const
{
    return property::StoreChildIterator(this, listSize());
}

property::MutableStoreChildIterator JsonStore::begin()
{
    return property::MutableStoreChildIterator(this, listSize());
}

property::StoreChildIterator JsonStore::end() const
{
    return {};
}

property::MutableStoreChildIterator JsonStore::end()
{
    return {};
}

std::size_t JsonStore::listSize() const
{
    // Only an array is a list: the member count of an object must not pass for elements.
    const Json::Value& list = member("value");
    return list.isArray() ? list.size() : 0;
}

// A missing "value" becomes an array, and a null node becomes an object on the way. Elements
// within the new size are kept, unlike in InMemoryStore; a "value" of another kind, such as a
// string, throws.
void JsonStore::resizeList(std::size_t size)
{
    try {
        (*m_node)["value"].resize(static_cast<Json::ArrayIndex>(size));
    } catch (const Json::Exception& error) {
        const std::string message = fmt::format("Cannot resize the list: {}", error.what());
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

std::unique_ptr<IKeyValueStore> JsonStore::listItem(std::size_t index)
{
    // This check has to come first: the non-const operator[] below would otherwise create a
    // missing "value" or element.
    if (index >= listSize())
        return nullptr;
    // The item store points into this document without owning it, so it must not be used after the
    // document is cleared, replaced or destroyed.
    return std::make_unique<JsonStore>((*m_node)["value"][static_cast<Json::ArrayIndex>(index)], version());
}

std::unique_ptr<const IKeyValueStore> JsonStore::listItem(std::size_t index) const
{
    // The non-const version inserts nothing after its size check, so the cast leaves the document
    // unchanged.
    return const_cast<JsonStore*>(this)->listItem(index);
}

std::string JsonStore::toString() const
{
    std::ostringstream stream;
    write(stream, true);
    return stream.str();
}

std::ostream& JsonStore::write(std::ostream& os, bool withMeta) const
{
    if (withMeta && !(version() < FIRST_VERSION_WITH_META)) {
        Json::Value document(Json::objectValue);
        document["meta"]["version"] = version().str(false);
        document["data"] = *m_node;
        return os << writeToString(document, false);
    }
    return os << writeToString(*m_node, false);
}

IKeyValueStore& JsonStore::read(const std::string& text)
{
    // Parsed and checked in a local value, so a throw here or at the key check leaves the node and
    // version of this store as they were.
    Json::Value document = parseDocument(text);
    // A key that is no UTF-8 could never be written back (see checkUtf8ForWriting): the store
    // would be read, changed and then never saved again.
    if (const std::string key = firstKeyNotUtf8(document); !key.empty()) {
        const std::string message = "Invalid JSON: the key '" + key + "' is not valid UTF-8";
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // Both members must be there to count as a wrapped document. With "meta" but no "data", or
    // with a meta block lacking a version, the whole text is taken as plain data.
    if (document.isObject() && document.isMember("meta") && document.isMember("data")) {
        const Json::Value& meta = document["meta"];
        // meta is const, so looking up a missing "version" gives null and adds no member.
        const Json::Value& versionText = meta.isObject() ? meta["version"] : Json::Value::nullSingleton();
        if (!versionText.isNull()) {
            std::string textOfVersion;
            try {
                // Kept outside the try block for the warning; it stays empty if the version is of
                // a kind that asString refuses.
                textOfVersion = versionText.asString();
                const VersionNumber version = VersionNumber::fromFullString(textOfVersion);
                Json::Value data;
                // Taken out only after the version has been parsed. A bad version thus finds the
                // document still whole, and the fallback below stores all of it, meta block
                // included.
                data.swap(document["data"]);
                *m_node = std::move(data);
                setVersion(version);
                return *this;
            } catch (const std::exception&) {
                logger::getLogger("Properties")
                    ->warn("{}:{} Invalid version string {}, falling back to 1.7.0", ZV_HERE, textOfVersion);
            }
        }
    }
    *m_node = std::move(document);
    setVersion(VERSION_WITHOUT_META);
    return *this;
}

// The key is ignored: the object takes up the whole node, just as writeSerialized leaves it.
// InMemoryStore uses the key instead.
bool JsonStore::readSerialized(const std::string&, Serializer& target) const
{
    const JsonSerializer source(writeToString(*m_node, false));
    target.serialize(*source.deserialize());
    return true;
}

// Gives a reference to the stored value, or to a shared null if the key is missing. A null node,
// such as a new store, reads as empty; an array, string or number throws.
const Json::Value& JsonStore::member(const std::string& key) const
{
    if (m_node->isNull())
        return Json::Value::nullSingleton();
    if (!m_node->isObject()) {
        const std::string message = fmt::format("Cannot read '{}': the node is not an object", key);
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // as_const selects the const operator[], which does not insert the key when it is missing.
    return std::as_const(*m_node)[key];
}

namespace {

// Gives false for null or missing values and true after a conversion. Kinds that JsonCpp can
// convert are accepted, so a stored 5 read as a string gives "5", while an array throws.
template <class T, class Convert>
bool getMember(const Json::Value& value, const std::string& key, T& out, Convert convert)
{
    if (value.isNull())
        return false;
    try {
        // Converted into a local first, so out keeps its old value if the conversion throws.
        T converted = convert(value);
        out = std::move(converted);
    } catch (const Json::Exception& error) {
        // A stored file with a value of the wrong kind.
        const std::string message = fmt::format("Cannot read '{}': {}", key, error.what());
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return true;
}

} // namespace

bool JsonStore::getDouble(const std::string& key, double& out) const
{
    return getMember(member(key), key, out, [](const Json::Value& value) { return value.asDouble(); });
}

bool JsonStore::getInt64(const std::string& key, std::int64_t& out) const
{
    return getMember(member(key), key, out,
                     [](const Json::Value& value) { return static_cast<std::int64_t>(value.asInt64()); });
}

bool JsonStore::getBool(const std::string& key, bool& out) const
{
    return getMember(member(key), key, out, [](const Json::Value& value) { return value.asBool(); });
}

bool JsonStore::getString(const std::string& key, std::string& out) const
{
    return getMember(member(key), key, out, [](const Json::Value& value) { return value.asString(); });
}

// A missing key counts as null too, so this cannot tell it from an explicit null.
bool JsonStore::isNull(const std::string& key) const
{
    return member(key).isNull();
}

// Replaces the whole node and ignores the key, so members written earlier are lost. The text is
// parsed before the assignment, and a parse error leaves the node unchanged.
bool JsonStore::writeSerialized(const std::string&, const JsonSerializer& source)
{
    *m_node = parseDocument(source.toByteArray().toStdString());
    return true;
}

// Overwrites an existing key and turns a null node into an object on the first write. Failure
// shows as an exception, for example when the node is an array; the result is never false.
bool JsonStore::setMember(const std::string& key, Json::Value value)
{
    try {
        (*m_node)[key] = std::move(value);
    } catch (const Json::Exception& error) {
        const std::string message = fmt::format("Cannot write '{}': {}", key, error.what());
        property::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return true;
}

bool JsonStore::setDouble(const std::string& key, double value)
{
    return setMember(key, Json::Value(value));
}

bool JsonStore::setInt64(const std::string& key, std::int64_t value)
{
    return setMember(key, Json::Value(static_cast<Json::Int64>(value)));
}

bool JsonStore::setBool(const std::string& key, bool value)
{
    return setMember(key, Json::Value(value));
}

bool JsonStore::setString(const std::string& key, const std::string& value)
{
    return setMember(key, Json::Value(value));
}

// Writes a visible null into the document, which the getters and isNull treat like a missing key.
bool JsonStore::setNull(const std::string& key)
{
    return setMember(key, Json::Value());
}

} // namespace zv
