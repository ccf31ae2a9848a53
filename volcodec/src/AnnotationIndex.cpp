/*
 * Keeps named annotations in three maps, one per value type, backed by tables of fixed defaults
 * that answer for keys the maps lack. The plain setters refuse fixed keys and then go through the
 * setAll methods, which reject a key already stored under another type and raise the changed flag;
 * the setFixed methods do neither. The maps travel in two formats, counted binary groups and XML
 * with one element per entry. The binary load replaces the contents, whereas the XML import merges
 * into them.
 */
#include "volcodec/AnnotationIndex.h"

#include "BinaryIo.h"
#include "VolCodecLog.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Counts and lengths of the binary form above this are refused.
constexpr std::int32_t MAX_BINARY_COUNT = 10000;
// rapidxml parses recursively; deeper documents are refused before parsing.
constexpr int MAX_XML_DEPTH = 64;

// Finds a value by key, a stored entry winning over a default. The result is a reference into one
// of the maps, because the keyed getters return references themselves; a copy made here would
// leave them dangling. A key in neither map throws.
template <class Map, class Defaults>
auto& lookUp(const Map& map, const Defaults& defaults, const std::string& key)
{
    const auto stored = map.find(key);
    if (stored != map.end())
        return stored->second;
    const auto fixed = defaults.find(key);
    if (fixed != defaults.end())
        return fixed->second;
    throw ANNOT_ERR_MISSING_KEY;
}

// Lists the stored keys first, then the defaults that no stored entry overrides, so no key appears
// twice. Whatever out held before is dropped.
template <class Map, class Defaults>
void keysOf(const Map& map, const Defaults& defaults, std::vector<std::string>& out)
{
    out.clear();
    for (const auto& entry : map)
        out.push_back(entry.first);
    for (const auto& entry : defaults)
        if (map.count(entry.first) == 0)
            out.push_back(entry.first);
}

// Reads a signed 32-bit count and refuses values above the limit before a caller allocates or
// loops on them. A negative count passes: in load it makes a loop run zero times, while readText
// rejects it.
std::int32_t readCount(std::istream& stream)
{
    std::int32_t count = 0;
    if (!volcodec::io::read(stream, count))
        throw ANNOT_ERR_BAD_STREAM;
    if (count > MAX_BINARY_COUNT)
        throw ANNOT_ERR_TOO_LARGE;
    return count;
}

// A length prefix then that many bytes; the text ends at the first zero byte.
std::string readText(std::istream& stream)
{
    const std::int32_t length = readCount(stream);
    if (length < 0)
        throw ANNOT_ERR_TOO_LARGE;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (length > 0 && !stream.read(bytes.data(), length))
        throw ANNOT_ERR_BAD_STREAM;
    // find yields npos when there is no zero byte, so min then keeps the full length. Five bytes
    // holding ab, a zero and cd are cut to ab.
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    return bytes;
}

void writeText(std::ostream& stream, const std::string& text)
{
    volcodec::io::write(stream, static_cast<std::int32_t>(text.size()));
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string replaced(std::string text, char from, char to)
{
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// Deepest element nesting of the text, counted over start and end tags; comments, declarations
// and self-closing tags do not nest.
int nestingDepth(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<')
            continue;
        const char next = text[i + 1];
        if (next == '/') {
            --depth;
        } else if (next != '!' && next != '?') {
            // A self-closed tag has a slash right before its closing bracket and leaves the depth
            // alone, so an element holding one self-closed child gives 1.
            const auto close = text.find('>', i);
            if (close == std::string::npos || text[close - 1] != '/')
                deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

} // namespace

// Copies the defaults into the maps, so a new index lists and serializes them like other entries.
// The setFixed methods are used because setAll would raise the changed flag.
AnnotationIndex::AnnotationIndex() : m_isChanged(false)
{
    for (const auto& [key, value] : fixedIntDefaults_)
        setFixedIntAnnot(key, value);
    for (const auto& [key, value] : fixedFloatDefaults_)
        setFixedFloatAnnot(key, value);
    for (const auto& [key, value] : fixedStringDefaults_)
        setFixedStringAnnot(key, value);
}

// The changed flag travels with the maps, so a copy of an edited index reports itself as changed
// too.
AnnotationIndex::AnnotationIndex(const AnnotationIndex& other)
    : IAnnotationIndex(other), m_intAnnots(other.annotInt()), m_floatAnnots(other.annotFloat()),
      m_stringAnnots(other.annotString()), m_isChanged(other.changed())
{
}

AnnotationIndex& AnnotationIndex::operator=(const AnnotationIndex& other)
{
    if (this != &other) {
        m_intAnnots = other.annotInt();
        m_floatAnnots = other.annotFloat();
        m_stringAnnots = other.annotString();
        m_isChanged = other.changed();
    }
    return *this;
}

AnnotationIndex::~AnnotationIndex() = default;

// Checks stored entries and defaults together, type by type, so a fixed key has a type even after
// load has emptied the maps. Integer is tried first, then float, then string.
AnnotType_t AnnotationIndex::annotationType(const std::string& key)
{
    if (m_intAnnots.count(key) != 0 || fixedIntDefaults_.count(key) != 0)
        return ANNOT_INTEGER;
    if (m_floatAnnots.count(key) != 0 || fixedFloatDefaults_.count(key) != 0)
        return ANNOT_FLOAT;
    if (m_stringAnnots.count(key) != 0 || fixedStringDefaults_.count(key) != 0)
        return ANNOT_STRING;
    throw ANNOT_ERR_MISSING_KEY;
}

const std::map<std::string, int>& AnnotationIndex::annotInt() const
{
    return m_intAnnots;
}

const int& AnnotationIndex::annotInt(const std::string& key) const
{
    return lookUp(m_intAnnots, fixedIntDefaults_, key);
}

const std::map<std::string, double>& AnnotationIndex::annotFloat() const
{
    return m_floatAnnots;
}

const double& AnnotationIndex::annotFloat(const std::string& key) const
{
    return lookUp(m_floatAnnots, fixedFloatDefaults_, key);
}

const std::map<std::string, std::string>& AnnotationIndex::annotString() const
{
    return m_stringAnnots;
}

const std::string& AnnotationIndex::annotString(const std::string& key) const
{
    return lookUp(m_stringAnnots, fixedStringDefaults_, key);
}

void AnnotationIndex::intKeys(std::vector<std::string>& out) const
{
    keysOf(m_intAnnots, fixedIntDefaults_, out);
}

void AnnotationIndex::floatKeys(std::vector<std::string>& out) const
{
    keysOf(m_floatAnnots, fixedFloatDefaults_, out);
}

void AnnotationIndex::stringKeys(std::vector<std::string>& out) const
{
    keysOf(m_stringAnnots, fixedStringDefaults_, out);
}

void AnnotationIndex::keys(std::vector<std::string>& out) const
{
    std::vector<std::string> ints;
    std::vector<std::string> floats;
    std::vector<std::string> strings;
    intKeys(ints);
    floatKeys(floats);
    stringKeys(strings);
    out.clear();
    out.insert(out.end(), ints.begin(), ints.end());
    out.insert(out.end(), floats.begin(), floats.end());
    out.insert(out.end(), strings.begin(), strings.end());
}

// Throws for a fixed key before anything is stored; other keys go on to the type check in
// setAllIntAnnot.
void AnnotationIndex::setIntAnnot(const std::string& key, const int& value)
{
    if (fixedIntDefaults_.count(key) != 0)
        throw ANNOT_ERR_FIXED_KEY;
    setAllIntAnnot(key, value);
}

void AnnotationIndex::setFloatAnnot(const std::string& key, const double& value)
{
    if (fixedFloatDefaults_.count(key) != 0)
        throw ANNOT_ERR_FIXED_KEY;
    setAllFloatAnnot(key, value);
}

void AnnotationIndex::setStringAnnot(const std::string& key, const std::string& value)
{
    if (fixedStringDefaults_.count(key) != 0)
        throw ANNOT_ERR_FIXED_KEY;
    setAllStringAnnot(key, value);
}

// Overwrites the entry with neither a type check nor a change to the flag. The constructor depends
// on this to start unchanged, and fromXml uses it for fixed keys.
void AnnotationIndex::setFixedIntAnnot(const std::string& key, const int& value)
{
    m_intAnnots[key] = value;
}

void AnnotationIndex::setFixedFloatAnnot(const std::string& key, const double& value)
{
    m_floatAnnots[key] = value;
}

void AnnotationIndex::setFixedStringAnnot(const std::string& key, const std::string& value)
{
    m_stringAnnots[key] = value;
}

bool AnnotationIndex::changed() const
{
    return m_isChanged;
}

void AnnotationIndex::setChanged(bool changed)
{
    m_isChanged = changed;
}

// A key already stored as float or string throws and nothing changes, while an integer stored
// earlier is overwritten. If size is stored here as 3, setAllFloatAnnot rejects size for as long
// as that entry exists.
void AnnotationIndex::setAllIntAnnot(const std::string& key, const int& value)
{
    if (m_floatAnnots.count(key) != 0 || m_stringAnnots.count(key) != 0)
        throw ANNOT_ERR_TYPE_CLASH;
    m_intAnnots[key] = value;
    m_isChanged = true;
}

void AnnotationIndex::setAllFloatAnnot(const std::string& key, const double& value)
{
    if (m_intAnnots.count(key) != 0 || m_stringAnnots.count(key) != 0)
        throw ANNOT_ERR_TYPE_CLASH;
    m_floatAnnots[key] = value;
    m_isChanged = true;
}

void AnnotationIndex::setAllStringAnnot(const std::string& key, const std::string& value)
{
    if (m_intAnnots.count(key) != 0 || m_floatAnnots.count(key) != 0)
        throw ANNOT_ERR_TYPE_CLASH;
    m_stringAnnots[key] = value;
    m_isChanged = true;
}

// Reads integers, floats, then strings, each group led by its count. Nothing in the stream marks
// the type of a group, so this order must stay the same as in serialize.
void AnnotationIndex::load(std::istream& stream)
{
    m_intAnnots.clear();
    m_floatAnnots.clear();
    m_stringAnnots.clear();
    if (stream.fail())
        throw ANNOT_ERR_BAD_STREAM;

    // setAllIntAnnot is called rather than setIntAnnot, since a stream written from the maps also
    // holds fixed keys, which setIntAnnot would refuse. When a key repeats within the group the
    // last value wins.
    for (std::int32_t i = 0, count = readCount(stream); i < count; ++i) {
        const std::string key = readText(stream);
        std::int32_t value = 0;
        if (!volcodec::io::read(stream, value))
            throw ANNOT_ERR_BAD_STREAM;
        setAllIntAnnot(key, value);
    }
    for (std::int32_t i = 0, count = readCount(stream); i < count; ++i) {
        const std::string key = readText(stream);
        double value = 0;
        if (!volcodec::io::read(stream, value))
            throw ANNOT_ERR_BAD_STREAM;
        setAllFloatAnnot(key, value);
    }
    for (std::int32_t i = 0, count = readCount(stream); i < count; ++i) {
        const std::string key = readText(stream);
        setAllStringAnnot(key, readText(stream));
    }
    // Each stored entry has raised the flag, so it is lowered once the contents match the stream.
    m_isChanged = false;
}

// Writes the maps alone, without consulting the defaults. With a single integer ab = 7 stored and
// nothing else, the output is 22 bytes: count 4, key length 4, key 2, value 4, then two zero
// counts of 4 each.
void AnnotationIndex::serialize(std::ostream& stream) const
{
    volcodec::io::write(stream, static_cast<std::int32_t>(m_intAnnots.size()));
    for (const auto& [key, value] : m_intAnnots) {
        writeText(stream, key);
        volcodec::io::write(stream, static_cast<std::int32_t>(value));
    }
    volcodec::io::write(stream, static_cast<std::int32_t>(m_floatAnnots.size()));
    for (const auto& [key, value] : m_floatAnnots) {
        writeText(stream, key);
        volcodec::io::write(stream, value);
    }
    volcodec::io::write(stream, static_cast<std::int32_t>(m_stringAnnots.size()));
    for (const auto& [key, value] : m_stringAnnots) {
        writeText(stream, key);
        writeText(stream, value);
    }
}

std::string AnnotationIndex::toXml() const
{
    rapidxml::xml_document<char> document;
    auto* root = document.allocate_node(rapidxml::node_element, "AnnotationIndex");
    document.append_node(root);
    // The document keeps pointers: every name and value must live in its pool.
    const auto add = [&document](rapidxml::xml_node<char>* group, const std::string& key, const std::string& value) {
        const char* name = document.allocate_string(replaced(key, ' ', '_').c_str());
        const char* text = document.allocate_string(value.c_str());
        group->append_node(document.allocate_node(rapidxml::node_element, name, text));
    };

    // All three groups are written even when empty, because fromXml stops at the first group it
    // cannot find.
    auto* ints = document.allocate_node(rapidxml::node_element, "Integer");
    root->append_node(ints);
    for (const auto& [key, value] : m_intAnnots)
        add(ints, key, std::to_string(value));
    auto* floats = document.allocate_node(rapidxml::node_element, "Float");
    root->append_node(floats);
    for (const auto& [key, value] : m_floatAnnots) {
        // Ten significant digits are kept: 1e-7 becomes 1e-07, where std::to_string would give
        // 0.000000, and one third is written as 0.3333333333.
        std::ostringstream text;
        text << std::setprecision(10) << value;
        add(floats, key, text.str());
    }
    auto* strings = document.allocate_node(rapidxml::node_element, "String");
    root->append_node(strings);
    for (const auto& [key, value] : m_stringAnnots)
        add(strings, key, value);

    std::string text;
    rapidxml::print(std::back_inserter(text), document);
    return text;
}

// Adds to the maps without clearing them, so entries the text does not mention survive. Parse and
// number errors are caught and logged at debug level, and entries stored before the error stay.
void AnnotationIndex::fromXml(const std::string& text)
{
    using Node = rapidxml::xml_node<char>;
    const auto logger = volcodec::logger;
    try {
        logger()->debug("{}:{} ", ZV_HERE);
        // rapidxml parses in place: it needs a writable, zero-terminated buffer, and its nodes
        // point into it. The buffer is declared before the document so that it outlives them.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        logger()->debug("{}:{} parsing Xml code", ZV_HERE);

        rapidxml::xml_document<char> document;
        try {
            if (nestingDepth(text) > MAX_XML_DEPTH)
                throw rapidxml::parse_error("elements nested too deeply", buffer.data());
            document.parse<0>(buffer.data());
        } catch (const rapidxml::parse_error& e) {
            logger()->debug("{}:{} RapidXML exception: {}", ZV_HERE, e.what());
            throw std::runtime_error("Could not parse config.xml");
        }

        const Node* root = document.first_node("AnnotationIndex");
        if (root == nullptr)
            return;
        // Each group's elements: names with "_" for blanks, values as text.
        const auto readGroup = [&logger](const Node* group, const auto& store) {
            for (const Node* node = group->first_node(); node != nullptr; node = node->next_sibling()) {
                if (node->type() != rapidxml::node_element)
                    continue;
                const std::string key = replaced(std::string(node->name(), node->name_size()), '_', ' ');
                const std::string value(node->value(), node->value_size());
                logger()->debug("{}:{} {}{}{}{}{}", ZV_HERE, "annotation ", "\"" + key + "\"", " with value ",
                                "\"" + value + "\"", ".");
                store(key, value);
            }
        };

        const Node* ints = root->first_node("Integer");
        if (ints == nullptr)
            return;
        readGroup(ints, [this](const std::string& key, const std::string& value) {
            // stoi throws on text that does not begin with a number or is out of range for int,
            // which ends the import through the outer catch. Trailing characters are ignored:
            // 12abc gives 12.
            const int number = std::stoi(value);
            if (fixedIntDefaults_.count(key) != 0)
                setFixedIntAnnot(key, number);
            else
                setAllIntAnnot(key, number);
        });
        const Node* floats = root->first_node("Float");
        if (floats == nullptr)
            return;
        readGroup(floats, [this](const std::string& key, const std::string& value) {
            const double number = std::stod(value);
            if (fixedFloatDefaults_.count(key) != 0)
                setFixedFloatAnnot(key, number);
            else
                setAllFloatAnnot(key, number);
        });
        const Node* strings = root->first_node("String");
        if (strings == nullptr)
            return;
        readGroup(strings, [this](const std::string& key, const std::string& value) {
            if (fixedStringDefaults_.count(key) != 0)
                setFixedStringAnnot(key, value);
            else
                setAllStringAnnot(key, value);
        });
    } catch (const std::exception& e) {
        logger()->debug("{}:{} exception caught!: {}", ZV_HERE, e.what());
    }
}
