#pragma once

// The typed key-value tree that second-generation properties write themselves into. A store is
// a handle on one node: named members of one kind each (double, 64-bit integer, bool, text,
// null) and at most one list, the member "value", whose elements are nodes again.
//
// A store, its iterators and the child stores made from it are used by one thread at a time.

#include <propstore/LogAndThrow.h>
#include <propstore/StoreChildIterator.h>

#include <foundation/VersionNumber.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace zv {

class Serializer;
class JsonSerializer;

class IKeyValueStore
{
public:
    virtual ~IKeyValueStore() = default;

    virtual void clear() = 0;
    virtual const VersionNumber& version() const = 0;

    virtual property::StoreChildIterator begin() const = 0;
    virtual property::MutableStoreChildIterator begin() = 0;
    virtual property::StoreChildIterator end() const = 0;
    virtual property::MutableStoreChildIterator end() = 0;

    virtual std::size_t listSize() const = 0;
    virtual void resizeList(std::size_t size) = 0;
    /// Child store on element index of the "value" list; an empty pointer when there is none.
    /// The child writes into this store's tree.
    virtual std::unique_ptr<IKeyValueStore> listItem(std::size_t index) = 0;
    virtual std::unique_ptr<const IKeyValueStore> listItem(std::size_t index) const = 0;

    virtual std::string toString() const = 0;
    virtual std::ostream& write(std::ostream& os, bool withMeta) const = 0;
    virtual IKeyValueStore& read(const std::string& text) = 0;

    /// Hands a first-generation property kept in the store to target.
    [[nodiscard]] virtual bool readSerialized(const std::string& key, Serializer& target) const = 0;
    /// Getters leave out unchanged when they return false.
    [[nodiscard]] virtual bool getDouble(const std::string& key, double& out) const = 0;
    [[nodiscard]] virtual bool getInt64(const std::string& key, std::int64_t& out) const = 0;
    [[nodiscard]] virtual bool getBool(const std::string& key, bool& out) const = 0;
    [[nodiscard]] virtual bool getString(const std::string& key, std::string& out) const = 0;
    [[nodiscard]] virtual bool isNull(const std::string& key) const = 0;

    [[nodiscard]] virtual bool writeSerialized(const std::string& key, const JsonSerializer& source) = 0;
    [[nodiscard]] virtual bool setDouble(const std::string& key, double value) = 0;
    [[nodiscard]] virtual bool setInt64(const std::string& key, std::int64_t value) = 0;
    [[nodiscard]] virtual bool setBool(const std::string& key, bool value) = 0;
    [[nodiscard]] virtual bool setString(const std::string& key, const std::string& value) = 0;
    [[nodiscard]] virtual bool setNull(const std::string& key) = 0;

    /// Reads key, or takes fallback when it cannot be read; never fails.
    bool getInt64Or(const std::string& key, std::int64_t& out, const std::int64_t& fallback) const
    {
        if (!getInt64(key, out))
            out = fallback;
        return true;
    }
};

/// Holds the version every store carries; both stores derive from it.
class KeyValueStoreImpl : public IKeyValueStore
{
public:
    explicit KeyValueStoreImpl(const VersionNumber& version) : m_version(version) {}
    const VersionNumber& version() const override { return m_version; }

protected:
    void setVersion(const VersionNumber& version) { m_version = version; }

private:
    VersionNumber m_version;
};

} // namespace zv

namespace zv::property {

template <class Store>
Store& BasicStoreChildIterator<Store>::operator*()
{
    if (!m_child) {
        m_child = m_store->listItem(static_cast<std::size_t>(m_index));
        // A list shortened after the iterator was made has no element here any more.
        if (!m_child) {
            const std::string message = fmt::format("No list element at index {}", m_index);
            logAndThrow<zv::OutOfRange>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
    }
    return *m_child;
}

} // namespace zv::property
