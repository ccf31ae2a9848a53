/*
 * Converts between JSON text, jsoncpp documents and Property objects, and stores a Property in a
 * file. Reading parses the text as it stands and, if that fails, once more with overflowing
 * numbers rewritten. Writing from a document first walks it for malformed UTF-8, which throws for
 * a key and only logs for a value. The reader and writer of one serializer are views on the same
 * root, so what one writes the other can read. A Property takes a compact direct route to text and
 * goes through a document only when that route returns false.
 */
#include "zvtools/JsonSerializer.h"

#include "CompactJsonText.h"
#include "zvtools/Exception.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>

#include <json/reader.h>
#include <json/writer.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zv {

namespace {

// Reports a syntax error and too deep nesting alike as false, without a message. Use root only
// after true.
bool parseText(const std::string& text, Json::Value& root, bool allowSpecialFloats)
{
    Json::CharReaderBuilder builder;
    if (allowSpecialFloats)
        builder["allowSpecialFloats"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
    } catch (const Json::Exception&) {
        return false; // nested deeper than the reader's stack limit: throws instead of failing
    }
}

// Accepts these characters in any order. The caller starts a token only at a digit or a minus, so
// the e in true or false is not taken for a number.
bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The writer stores infinities as the overflowing literals 1e+9999 and -1e+9999, but the jsoncpp
// of this platform refuses them when reading. Rewrites every number outside strings that
// overflows a double to the Infinity token; false when there is none.
bool rewriteOverflowingNumbers(const std::string& text, std::string& rewritten)
{
    bool changed = false;
    bool inString = false;
    rewritten.clear();
    rewritten.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            rewritten += c;
            // An escape is copied as a pair, so the quote in \" does not end the string, and in
            // \\" the second backslash does not hide the closing quote.
            if (c == '\\' && i + 1 < text.size()) {
                rewritten += text[i + 1];
                i += 2;
                continue;
            }
            inString = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            rewritten += c;
            ++i;
            continue;
        }
        // The whole run is taken at once: for -1e+9999, strtod yields minus infinity and the token
        // becomes -Infinity, while 1.5e3 is copied with its spelling unchanged.
        if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = i;
            while (end < text.size() && isNumberChar(text[end]))
                ++end;
            const std::string token = text.substr(i, end - i);
            const double value = std::strtod(token.c_str(), nullptr);
            // Without an exponent a token is copied unchanged, however many digits it has.
            if (std::isinf(value) && token.find_first_of("eE") != std::string::npos) {
                rewritten += value < 0 ? "-Infinity" : "Infinity";
                changed = true;
            } else {
                rewritten += token;
            }
            i = end;
            continue;
        }
        rewritten += c;
        ++i;
    }
    return changed;
}

// Plain ASCII, empty text included, is settled without decoding, which spares the common case a
// temporary QString.
bool isUtf8(const char* begin, const char* end)
{
    if (std::all_of(begin, end, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back and wait for more input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object. The conversion to QString does the decoding, so hasError()
    // means something only after this line.
    const QString decoded = decoder.decode(QByteArrayView(begin, static_cast<qsizetype>(end - begin)));
    return !decoder.hasError();
}

/// The text with bytes outside printable ASCII as \xNN, for messages about text that is no UTF-8.
std::string printable(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: the bytes 61 E9 become a\xE9.
        result += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : fmt::format("\\x{:02X}", byte);
    }
    return result;
}

// Where a value sits in the document, as a chain up to the root: the text of the path is built
// only for a message, never for the (almost always valid) members on the way.
struct Trail
{
    // Null for a direct child of the root. Each link lives on the stack of the recursion that made
    // it, so a Trail must not be kept after that call returns.
    const Trail* parent;
    // Points into the document's own key, without a copy; used only when inArray is false.
    std::string_view key;
    Json::ArrayIndex index;
    bool inArray;
};

// Builds the path from the root down by recursing to the parent first: key a, index 2, key b gives
// a, then a[2], then a[2]/b. The root itself has an empty path.
std::string pathOf(const Trail* trail)
{
    if (trail == nullptr)
        return std::string();
    std::string path = pathOf(trail->parent);
    if (trail->inArray)
        return path + "[" + std::to_string(trail->index) + "]";
    return path.empty() ? std::string(trail->key) : path + "/" + std::string(trail->key);
}

// jsoncpp writes every malformed UTF-8 sequence as a replacement character: two keys that differ
// only there would become one on reading back, so such a key is refused. A value loses the bytes
// but nothing else; that is logged, never silent.
void checkUtf8(const Json::Value& value, const Trail* trail)
{
    switch (value.type()) {
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // The string is taken as a begin and end pair, so a zero byte inside it does not cut the
        // check short.
        if (value.getString(&begin, &end) && !isUtf8(begin, end)) {
            logger::getLogger("Tools")->warn("{}:{} The value of '{}' is not valid UTF-8: its malformed bytes are "
                                             "written as replacement characters",
                                             ZV_HERE, printable(pathOf(trail)));
        }
        break;
    }
    case Json::objectValue:
        for (auto member = value.begin(); member != value.end(); ++member) {
            const char* end = nullptr;
            const char* key = member.memberName(&end);
            const Trail here{trail, std::string_view(key, static_cast<std::size_t>(end - key)), 0, false};
            // The key is checked before its value is visited, so a bad key stops the walk before
            // anything below it is logged.
            if (!isUtf8(key, end)) {
                const std::string message =
                    "Cannot write JSON: the key '" + printable(pathOf(&here)) + "' is not valid UTF-8";
                tools::logAndThrow<RuntimeError>(fmt::format("{}:{} {}", ZV_HERE, message), message,
                                                 spdlog::level::err);
            }
            checkUtf8(*member, &here);
        }
        break;
    case Json::arrayValue:
        for (auto element = value.begin(); element != value.end(); ++element) {
            const Trail here{trail, std::string_view(), element.index(), true};
            checkUtf8(*element, &here);
        }
        break;
    default:
        break;
    }
}

/// The trail of the first key below value that is not valid UTF-8, built only once one is found.
std::optional<std::string> keyNotUtf8(const Json::Value& value, const Trail* trail)
{
    // Follows the same walk as checkUtf8, but returns the path instead of throwing and ignores
    // string values. Scalars have no keys and fall through to nullopt.
    if (value.type() == Json::objectValue) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            const char* end = nullptr;
            const char* key = member.memberName(&end);
            const Trail here{trail, std::string_view(key, static_cast<std::size_t>(end - key)), 0, false};
            if (!isUtf8(key, end))
                return printable(pathOf(&here));
            if (auto found = keyNotUtf8(*member, &here))
                return found;
        }
    } else if (value.type() == Json::arrayValue) {
        for (auto element = value.begin(); element != value.end(); ++element) {
            const Trail here{trail, std::string_view(), element.index(), true};
            if (auto found = keyNotUtf8(*element, &here))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

// An empty result means that every key is valid. It cannot be mistaken for a path, since an
// invalid key has at least one byte and so its path is not empty.
std::string firstKeyNotUtf8(const Json::Value& value)
{
    return keyNotUtf8(value, nullptr).value_or(std::string());
}

// Throws std::runtime_error when neither attempt succeeds.
Json::Value parseFromString(const std::string& text)
{
    Json::Value root;
    if (parseText(text, root, false))
        return root;
    std::string rewritten;
    // The second parse runs only if a number was really replaced, so other malformed text is not
    // parsed twice. It needs special floats allowed, because the Infinity tokens are refused
    // otherwise.
    if (rewriteOverflowingNumbers(text, rewritten) && parseText(rewritten, root, true))
        return root;
    throw std::runtime_error("Invalid JSON");
}

void checkUtf8ForWriting(const Json::Value& value)
{
    checkUtf8(value, nullptr);
}

bool isValidUtf8(std::string_view text)
{
    return isUtf8(text.data(), text.data() + text.size());
}

std::string writeToString(const Json::Value& value, bool indented)
{
    // Must come before the writing: afterwards the malformed bytes would already be replacement
    // characters and distinct keys could look the same.
    checkUtf8ForWriting(value);
    Json::StreamWriterBuilder builder;
    // With an empty indentation jsoncpp also leaves out line breaks and the blanks around colons,
    // giving {"a":1}.
    builder["indentation"] = indented ? "  " : "";
    return Json::writeString(builder, value);
}

// Keeps only the pointer: the node must outlive the reader.
JsonSerializationReader::JsonSerializationReader(const Json::Value* node) : m_node(node) {}
JsonSerializationReader::~JsonSerializationReader() = default;

std::int32_t JsonSerializationReader::readInt(const std::string& key) const
{
    // A missing or null member reads as 0. A value that cannot be converted to an int makes
    // jsoncpp throw.
    return (*m_node)[key].asInt();
}

double JsonSerializationReader::readDouble(const std::string& key) const
{
    const Json::Value& member = (*m_node)[key];
    // The writer stores NaN as null, so null is read back as NaN; asDouble() would turn it into 0.
    // A missing member also gives NaN.
    if (member.isNull())
        return std::numeric_limits<double>::quiet_NaN();
    return member.asDouble();
}

std::string JsonSerializationReader::readString(const std::string& key) const
{
    return (*m_node)[key].asString();
}

bool JsonSerializationReader::readBool(const std::string& key) const
{
    return (*m_node)[key].asBool();
}

bool JsonSerializationReader::has(const std::string& key) const
{
    // isMember() throws on arrays and scalars, hence the type check first. A member that is
    // present but null counts as there.
    return m_node->isObject() && m_node->isMember(key);
}

SerializationReader::ListSource JsonSerializationReader::serializeList(const std::string& key) const
{
    // Each call hands out the next element and null after the last; a missing key gives null at
    // once. The closure captures the node rather than this, so it may outlive the reader but not
    // the document.
    return [key, node = m_node, index = 0]() mutable -> std::unique_ptr<const SerializationReader> {
        const Json::Value& list = (*node)[key];
        if (index >= static_cast<int>(list.size()))
            return nullptr;
        return std::make_unique<JsonSerializationReader>(&list[index++]);
    };
}

JsonSerializationWriter::JsonSerializationWriter(Json::Value* node) : m_node(node) {}
JsonSerializationWriter::~JsonSerializationWriter() = default;

// Like the other write methods, creates the member or replaces an earlier one of that key; a node
// that is still null becomes an object.
void JsonSerializationWriter::writeInt(const std::string& key, std::int32_t value)
{
    (*m_node)[key] = value;
}

void JsonSerializationWriter::writeDouble(const std::string& key, double value)
{
    (*m_node)[key] = value;
}

void JsonSerializationWriter::writeString(const std::string& key, const std::string& value)
{
    (*m_node)[key] = value;
}

void JsonSerializationWriter::writeBool(const std::string& key, bool value)
{
    (*m_node)[key] = value;
}

// The array is set before the sink is first called, so a list without elements is still written as
// [], and an earlier value of the key is dropped.
SerializationWriter::ListSink JsonSerializationWriter::serializeList(const std::string& key)
{
    (*m_node)[key] = Json::Value(Json::arrayValue);
    return [key, node = m_node]() -> std::unique_ptr<SerializationWriter> {
        // Array elements live in a map, so earlier elements stay where they are.
        Json::Value& element = (*node)[key].append(Json::Value(Json::objectValue));
        return std::make_unique<JsonSerializationWriter>(&element);
    };
}

// The reader and writer hold the address of root in this same object. A copied Nodes would still
// point at the old root, so it is kept on the heap at a fixed address.
struct JsonSerializer::Nodes
{
    Json::Value root;
    JsonSerializationReader reader{&root};
    JsonSerializationWriter writer{&root};
};

JsonSerializer::JsonSerializer() : m_nodes(std::make_unique<Nodes>()) {}

JsonSerializer::JsonSerializer(const std::string& text) : m_nodes(std::make_unique<Nodes>())
{
    // Assigns into the existing root, which keeps its address, so the reader and writer see the
    // parsed document.
    m_nodes->root = parseFromString(text);
}

JsonSerializer::JsonSerializer(const QByteArray& text) : JsonSerializer(text.toStdString()) {}

// Defined here because Nodes is complete only in this file, and unique_ptr needs the complete type
// to delete it.
JsonSerializer::~JsonSerializer() = default;

QByteArray JsonSerializer::toByteArray() const
{
    // Throws if a key is not valid UTF-8.
    const std::string text = writeToString(m_nodes->root, false);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

SerializationWriter& JsonSerializer::writer()
{
    return m_nodes->writer;
}

const SerializationReader& JsonSerializer::reader() const
{
    return m_nodes->reader;
}

// Throws std::runtime_error if the bytes are not valid JSON.
std::shared_ptr<Property> byteArrayToProperty(const QByteArray& bytes)
{
    return JsonSerializer(bytes).deserialize();
}

QByteArray propertyToByteArray(const Property& property)
{
    // Straight from the property's writing; text that is no UTF-8 takes the document's path,
    // which refuses such a key and reports such a value.
    std::string text;
    if (compactJsonText(property, text))
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    JsonSerializer serializer;
    serializer.serialize(property);
    return serializer.toByteArray();
}

void propertyToFile(const Property& property, const boost::filesystem::path& path)
{
    propertyToFile(property, path, TargetLinks::Follow);
}

void propertyToFile(const Property& property, const boost::filesystem::path& path, TargetLinks links)
{
    // All bytes exist before the target is touched, so a property that cannot be written leaves
    // the file as it was.
    const QByteArray bytes = propertyToByteArray(property);
    // Replaced all at once: a failed write keeps the previous file whole.
    const FileReplaceResult result =
        replaceFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), links);
    if (result.ok())
        return;
    // A failed open throws std::runtime_error and is logged under Foundation; the later steps
    // throw RuntimeError through the tools helper.
    if (result.step == FileReplaceStep::Open) {
        // Reported as the file functions report a file they cannot open.
        const std::string message = "Could not open file: " + path.string();
        logger::logAndThrow<std::runtime_error>("Foundation", logger::located(ZV_HERE, message), message,
                                                spdlog::level::err);
    }
    std::string message = "Could not write file: " + path.string();
    if (result.step == FileReplaceStep::Rename)
        message += " (" + result.reason + ")";
    tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

} // namespace zv
