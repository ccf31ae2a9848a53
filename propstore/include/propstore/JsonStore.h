#pragma once

// The key-value store over a JSON document, and the stored JSON form of the second property
// generation. Written documents are one line: from version 1.7.1.0 on the envelope
// {"data":<node>,"meta":{"version":"a.b.c.d"}}, before that the bare node. A NaN number is
// written as null.

#include <propstore/IKeyValueStore.h>

#include <json/value.h>

#include <memory>
#include <string>

namespace zv {

class JsonStore : public KeyValueStoreImpl
{
public:
    /// A store that owns a new, null document.
    explicit JsonStore(const VersionNumber& version);
    /// A view on value inside another document: it must not outlive that document, nor be used
    /// after the list that holds it was resized.
    JsonStore(Json::Value& value, const VersionNumber& version);
    ~JsonStore() override;

    void clear() override;

    property::StoreChildIterator begin() const override;
    property::MutableStoreChildIterator begin() override;
    property::StoreChildIterator end() const override;
    property::MutableStoreChildIterator end() override;

    /// Elements of the "value" array; 0 when "value" is missing or no array.
    std::size_t listSize() const override;
    /// Keeps existing elements, adds nulls.
    void resizeList(std::size_t size) override;
    std::unique_ptr<IKeyValueStore> listItem(std::size_t index) override;
    std::unique_ptr<const IKeyValueStore> listItem(std::size_t index) const override;

    std::string toString() const override;
    std::ostream& write(std::ostream& os, bool withMeta) const override;
    /// Replaces node and version by the document in text. Text that is not JSON throws
    /// zv::RuntimeError "Invalid JSON" and leaves node and version as they were; so does a document
    /// with a key that is not valid UTF-8, which could never be written back: "Invalid JSON: the key
    /// '<path>' is not valid UTF-8" (its bytes outside printable ASCII as \xNN).
    IKeyValueStore& read(const std::string& text) override;

    /// Both ignore key: the first-generation property is the store's whole node.
    [[nodiscard]] bool readSerialized(const std::string& key, Serializer& target) const override;
    /// A member missing or null reads as false; a member of a kind that cannot be converted
    /// throws zv::RuntimeError.
    [[nodiscard]] bool getDouble(const std::string& key, double& out) const override;
    [[nodiscard]] bool getInt64(const std::string& key, std::int64_t& out) const override;
    [[nodiscard]] bool getBool(const std::string& key, bool& out) const override;
    [[nodiscard]] bool getString(const std::string& key, std::string& out) const override;
    [[nodiscard]] bool isNull(const std::string& key) const override;

    [[nodiscard]] bool writeSerialized(const std::string& key, const JsonSerializer& source) override;
    /// Setters replace whatever the member held and always succeed on an object or null node.
    [[nodiscard]] bool setDouble(const std::string& key, double value) override;
    [[nodiscard]] bool setInt64(const std::string& key, std::int64_t value) override;
    [[nodiscard]] bool setBool(const std::string& key, bool value) override;
    [[nodiscard]] bool setString(const std::string& key, const std::string& value) override;
    [[nodiscard]] bool setNull(const std::string& key) override;

private:
    const Json::Value& member(const std::string& key) const;
    bool setMember(const std::string& key, Json::Value value);

    std::shared_ptr<Json::Value> m_node;
};

} // namespace zv
