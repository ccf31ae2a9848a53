/*
 * Reads, edits and writes an XML configuration through a RapidXML tree with one movable cursor,
 * m_node. Text is checked first and then parsed in place, so nodes point into m_buffer, and into
 * the document's pool for what is added later. The enter and travel methods move the cursor, which
 * becomes null when nothing matches; edits then do nothing until reset() returns it to the base
 * node. The typed attribute readers look at the current node and log a warning when they fall back
 * to the default.
 */
#include "zvtools/xmlconfig/XmlConfig.h"

#include "zvtools/Exception.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string_view>

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

namespace {

std::shared_ptr<spdlog::logger> toolsLogger()
{
    return zv::logger::getLogger("Tools");
}

// Names compare byte for byte over their full length; an empty name matches only empty names.
bool hasName(const Node* node, const std::string& name)
{
    return std::string_view(node->name(), node->name_size()) == name;
}

bool hasName(const Attribute* attribute, const std::string& name)
{
    return std::string_view(attribute->name(), attribute->name_size()) == name;
}

// Like the helpers after it, this looks at one level only, not at deeper descendants, and gives
// null when nothing matches.
Node* firstChild(Node* parent, const std::string& name)
{
    for (Node* child = parent->first_node(); child; child = child->next_sibling())
        if (hasName(child, name))
            return child;
    return nullptr;
}

Node* lastChild(Node* parent, const std::string& name)
{
    for (Node* child = parent->last_node(); child; child = child->previous_sibling())
        if (hasName(child, name))
            return child;
    return nullptr;
}

// The search starts after node, never at it. The node needs a parent, which RapidXML asserts in
// its sibling calls.
Node* nextSibling(Node* node, const std::string& name)
{
    for (Node* sibling = node->next_sibling(); sibling; sibling = sibling->next_sibling())
        if (hasName(sibling, name))
            return sibling;
    return nullptr;
}

Node* previousSibling(Node* node, const std::string& name)
{
    for (Node* sibling = node->previous_sibling(); sibling; sibling = sibling->previous_sibling())
        if (hasName(sibling, name))
            return sibling;
    return nullptr;
}

Attribute* firstAttribute(Node* node, const std::string& name)
{
    for (Attribute* attribute = node->first_attribute(); attribute; attribute = attribute->next_attribute())
        if (hasName(attribute, name))
            return attribute;
    return nullptr;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// RapidXML recurses once per element level, without limit: a deeply nested document from
// outside would overflow the stack. Real configurations have a handful of levels.
constexpr int MAX_ELEMENT_DEPTH = 256;

using Tables = rapidxml::internal::lookup_tables<0>;

// Reads RapidXML's own table, so that the check below and the parser agree on what separates names
// and attributes.
bool isWhitespace(char c)
{
    return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}

// Gives the position just after the terminator, or null if there is none, and that null ends the
// walk in checkBeforeParsing().
const char* skipPast(const char* text, const char* terminator)
{
    const char* found = std::strstr(text, terminator);
    return found ? found + std::strlen(terminator) : nullptr;
}

/// Character references in text or in an attribute value, read as RapidXML reads them (its
/// digits table, an unsigned long that wraps); throws when one stands for U+0000, which RapidXML
/// would store as a NUL that cuts the text short.
void checkReferences(const char* begin, const char* end)
{
    for (const char* p = begin; p + 1 < end; ++p) {
        if (p[0] != '&' || p[1] != '#')
            continue;
        const bool hex = p[2] == 'x';
        unsigned long code = 0;
        // Both "&#65;" and "&#x41;" give 65, the latter as 4 * 16 + 1. A reference without digits,
        // such as "&#;", leaves code at 0 and is refused like "&#0;".
        for (p += hex ? 3 : 2; p < end && Tables::lookup_digits[static_cast<unsigned char>(*p)] != 0xFF; ++p)
            code = code * (hex ? 16 : 10) + Tables::lookup_digits[static_cast<unsigned char>(*p)];
        if (code == 0)
            throw rapidxml::parse_error("character reference to U+0000", const_cast<char*>(p));
        // Offsets the loop's own increment, so that the character right after the digits is looked
        // at too; it may begin the next reference.
        --p;
    }
}

/// Walks the text the way RapidXML's parser does (flags 0) and refuses what it must not be given:
/// elements nested deeper than MAX_ELEMENT_DEPTH and references to U+0000. Where RapidXML would
/// stop with an error the walk stops too and leaves the error to it.
void checkBeforeParsing(const char* text)
{
    // Number of elements open at p. Tag names are not compared here; matching them is left to the
    // parser.
    int depth = 0;
    const char* p = text;
    // A null p means that a terminator was not found, which the parser will report itself.
    while (p && *p) {
        if (*p != '<') {
            const char* end = std::strchr(p, '<');
            if (!end)
                end = p + std::strlen(p);
            checkReferences(p, end);
            p = end;
            continue;
        }
        ++p;
        if (*p == '/') {
            // A closing tag with no element open is an error for the parser to report, so the walk
            // ends.
            if (depth-- == 0)
                return;
            p = skipPast(p, ">");
        } else if (*p == '?') {
            p = skipPast(p + 1, "?>");
        } else if (*p == '!') {
            // Comments and CDATA sections are skipped whole: a tag inside them opens no level, and
            // references there are not expanded.
            if (std::strncmp(p, "!--", 3) == 0) {
                p = skipPast(p + 3, "-->");
            } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
                p = skipPast(p + 8, "]]>");
            } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && isWhitespace(p[8])) {
                // Starts after the keyword and the blank that follows it. A '>' ends the
                // declaration only outside square brackets, so the nested count passes over the
                // declarations inside them, each of which has a '>' of its own.
                for (p += 9; *p && *p != '>';) {
                    if (*p++ != '[')
                        continue;
                    for (int brackets = 1; brackets > 0 && *p; ++p)
                        brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
                }
                p = *p ? p + 1 : nullptr;
            } else {
                p = skipPast(p, ">");
            }
        } else {
            const char* name = p;
            while (Tables::lookup_node_name[static_cast<unsigned char>(*p)])
                ++p;
            if (p == name)
                return;
            while (isWhitespace(*p))
                ++p;
            // Each round takes one name, an equals sign and a quoted value. Values have to be read
            // as units, because a '>' or a slash between quotes does not end the tag.
            while (Tables::lookup_attribute_name[static_cast<unsigned char>(*p)]) {
                while (Tables::lookup_attribute_name[static_cast<unsigned char>(*p)])
                    ++p;
                while (isWhitespace(*p))
                    ++p;
                if (*p++ != '=')
                    return;
                while (isWhitespace(*p))
                    ++p;
                const char quote = *p++;
                if (quote != '"' && quote != '\'')
                    return;
                const char* value = p;
                // Only the quote that opened the value closes it, so the other kind may appear
                // inside. The end of the text stops the loop as well, and the comparison below
                // then ends the walk.
                while (*p && *p != quote)
                    ++p;
                checkReferences(value, p);
                if (*p++ != quote)
                    return;
                while (isWhitespace(*p))
                    ++p;
            }
            if (*p == '>') {
                // Counted only for a tag that stays open; a self-closing one adds no level. 256
                // nested elements pass and the 257th throws.
                if (++depth > MAX_ELEMENT_DEPTH)
                    throw rapidxml::parse_error("elements nested too deeply", const_cast<char*>(p));
                ++p;
            } else if (p[0] == '/' && p[1] == '>') {
                p += 2;
            } else {
                return;
            }
        }
    }
}

/// Closing tags must match their element: "</>" or a misspelt name is a parse error.
void parseChecked(rapidxml::xml_document<char>& document, char* text)
{
    // Has to come first, since parse() recurses as it reads and also rewrites the text in place.
    checkBeforeParsing(text);
    document.parse<rapidxml::parse_validate_closing_tags>(text);
}

} // namespace

XmlConfig::XmlConfig() = default;

// m_buffer must stay untouched while the document lives, because the parsed names and values point
// into it. The cursor is not placed here; reset() does that.
XmlConfig::XmlConfig(const boost::filesystem::path& path)
    : m_buffer(load_from_file(path)), m_document(std::make_unique<rapidxml::xml_document<char>>())
{
    try {
        parseChecked(*m_document, m_buffer.data());
    } catch (const rapidxml::parse_error& e) {
        zv::tools::logAndThrow<std::runtime_error>(
            zv::logger::located(ZV_HERE, std::string("RapidXML exception: ") + e.what()),
            "Could not parse " + path.string(), spdlog::level::err);
    }
}

XmlConfig::XmlConfig(const XmlConfig& other)
{
    // Printed without indentation: indenting adds blanks to text that sits between elements,
    // so a copy of a copy would drift from the original.
    std::string text;
    // Going through text gives the copy its own buffer and nodes, with nothing shared. Without a
    // document the text stays empty and parses to an empty document.
    if (other.m_document)
        rapidxml::print(std::back_inserter(text), *other.m_document, rapidxml::print_no_indenting);
    parseXml(text);
    // Comes after parseXml(), which clears the base name. A document exists by now, so this call
    // only stores the name, and reset() then places the cursor there, wherever the other object's
    // cursor stood.
    setBaseNode(other.m_baseNodeName);
    reset();
}

XmlConfig::~XmlConfig() = default;

std::vector<char> XmlConfig::load_from_file(const boost::filesystem::path& path)
{
    // Byte for byte: line breaks inside tags separate names from attributes, and text keeps them.
    std::ifstream file(path.string(), std::ios::in | std::ios::binary);
    if (!file) {
        zv::tools::logAndThrow<std::runtime_error>(
            zv::logger::located(ZV_HERE, "could not open file " + path.string() + "."),
            "Could not open " + path.string(), spdlog::level::err);
    }
    // Reads through stream buffer iterators, which unlike formatted input skip no blanks.
    std::vector<char> buffer((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        zv::tools::logAndThrow<std::runtime_error>(
            zv::logger::located(ZV_HERE, "could not read file " + path.string() + "."),
            "Could not open " + path.string(), spdlog::level::err);
    }
    // RapidXML parses up to a terminating zero.
    buffer.push_back('\0');
    return buffer;
}

// Replaces the whole content. The old document goes first because its nodes point into the buffer
// that is overwritten. Afterwards the cursor is null and the base name empty, so reset() has to
// follow before any navigation. If parsing throws, the earlier content is already gone.
void XmlConfig::parseXml(const std::string& text)
{
    m_document.reset();
    m_node = nullptr;
    m_baseNodeName.clear();
    m_buffer.assign(text.begin(), text.end());
    m_buffer.push_back('\0');
    m_document = std::make_unique<rapidxml::xml_document<char>>();
    try {
        parseChecked(*m_document, m_buffer.data());
    } catch (const rapidxml::parse_error& e) {
        zv::tools::logAndThrow<std::runtime_error>(
            zv::logger::located(ZV_HERE, std::string("RapidXML exception: ") + e.what()), "Could not parse XML text",
            spdlog::level::err);
    }
}

// Uses RapidXML's default indentation, so the layout can differ from the text that was parsed.
// Without a document the result is empty.
std::string XmlConfig::str() const
{
    std::string text;
    if (m_document)
        rapidxml::print(std::back_inserter(text), *m_document);
    return text;
}

void XmlConfig::write(const boost::filesystem::path& path)
{
    // Replaced all at once: a crash or a full disk while printing leaves the previous file whole.
    const zv::FileReplaceResult result = zv::replaceFile(path, [this](std::ostream& stream) {
        if (m_document)
            rapidxml::print(std::ostream_iterator<char>(stream), *m_document);
    });
    if (result.ok())
        return;
    // A failure at any step other than opening is reported as a failed write.
    const std::string failure = result.step == zv::FileReplaceStep::Open ? "open" : "write";
    const std::string message =
        "XmlConfig::write: could not " + failure + " output file " + quoted(path.string()) + ".";
    zv::tools::logAndThrow<std::runtime_error>(zv::logger::located(ZV_HERE, message), message, spdlog::level::err);
}

// Tells whether the last move found its node; test it after entering or travelling.
XmlConfig::operator bool() const
{
    return m_node != nullptr;
}

// Returns to the base node, or to the document itself when no base name is set. The name is looked
// up among the top-level nodes only, and no match leaves the cursor null. Clearing m_nodeName
// makes the next travelSiblings() with a non-empty name start at a first child again.
XmlConfig& XmlConfig::reset()
{
    m_nodeName.clear();
    if (!m_document)
        m_node = nullptr;
    else if (m_baseNodeName.empty())
        m_node = m_document.get();
    else
        m_node = firstChild(m_document.get(), m_baseNodeName);
    return *this;
}

// With a document present this only records the name, and the cursor stays until the next reset().
// Without one it creates a document with name as its root element and puts the cursor on that.
void XmlConfig::setBaseNode(const std::string& name)
{
    m_baseNodeName = name;
    if (m_document)
        return;
    m_document = std::make_unique<rapidxml::xml_document<char>>();
    m_node = m_document->allocate_node(rapidxml::node_element, copyToPool(name), nullptr, name.size());
    m_document->append_node(m_node);
}

// Keeps the name of the current node, not its position. A later reset() searches for that name at
// the top level, so this suits a cursor that stands on a root element.
void XmlConfig::setBaseNode()
{
    if (m_node)
        m_baseNodeName.assign(m_node->name(), m_node->name_size());
}

// Remembers the name in m_nodeName, which travelSiblings() compares with its argument. After a
// miss the cursor is null and the earlier name is kept.
XmlConfig& XmlConfig::enterFirstNode(const std::string& name)
{
    if (!m_node)
        return *this;
    m_node = firstChild(m_node, name);
    if (m_node)
        m_nodeName = name;
    return *this;
}

// Also sets m_nodeName, so that travelPreviousSibling() with the same name goes on backwards from
// here.
XmlConfig& XmlConfig::enterLastNode(const std::string& name)
{
    if (!m_node)
        return *this;
    m_node = lastChild(m_node, name);
    if (m_node)
        m_nodeName = name;
    return *this;
}

// The document has no parent, so climbing from it leaves the cursor null. m_nodeName keeps the
// name last entered.
XmlConfig& XmlConfig::enterParent()
{
    if (m_node)
        m_node = m_node->parent();
    return *this;
}

void XmlConfig::pop()
{
    enterParent();
}

// Made for loops: the first call enters the first child of that name, and each further call with
// the same name moves to the next sibling that bears it. With children a, b, a, repeated calls for
// "a" reach the first and the third, then leave the cursor null. The parent is no longer known at
// that point, so reset() is needed to go on.
XmlConfig& XmlConfig::travelSiblings(const std::string& name)
{
    if (!m_node)
        return *this;
    if (name != m_nodeName)
        return enterFirstNode(name);
    m_node = nextSibling(m_node, m_nodeName);
    return *this;
}

XmlConfig& XmlConfig::travelPreviousSibling(const std::string& name)
{
    if (!m_node)
        return *this;
    if (name != m_nodeName)
        return enterFirstNode(name);
    m_node = previousSibling(m_node, m_nodeName);
    return *this;
}

// The reference is writable, and changing the name decides whether the next travel call enters a
// child or moves along the siblings.
std::string& XmlConfig::nodeName()
{
    return m_nodeName;
}

// RapidXML nodes and attributes store pointers and do not copy text, so a caller's string must
// first go into the pool, which lives as long as the document. The document must exist.
char* XmlConfig::copyToPool(const std::string& text)
{
    // Terminated as well as sized, for readers that take the name as a C string.
    return m_document->allocate_string(text.c_str(), text.size() + 1);
}

// The new element becomes the last child and the cursor stays on the parent; enterLastNode() with
// the same name moves to it.
void XmlConfig::appendNode(const std::string& name)
{
    if (!m_node)
        return;
    m_node->append_node(m_document->allocate_node(rapidxml::node_element, copyToPool(name), nullptr, name.size()));
}

// Links the node in without copying it. It must not have a parent yet, and its memory must last as
// long as this document.
void XmlConfig::appendNode(Node* node)
{
    if (m_node && node)
        m_node->append_node(node);
}

void XmlConfig::insertNode(const std::string& name)
{
    // The new element goes in just before the cursor, as its sibling. The document node has no
    // parent, so nothing is inserted there.
    if (!m_node || !m_node->parent())
        return;
    m_node->parent()->insert_node(
        m_node, m_document->allocate_node(rapidxml::node_element, copyToPool(name), nullptr, name.size()));
}

// Removes at most one child, the first match, and returns how many were removed. The node is only
// unlinked; its memory stays in the pool until the document goes.
int XmlConfig::deleteNode(const std::string& name)
{
    if (!m_node)
        return 0;
    Node* child = firstChild(m_node, name);
    if (!child)
        return 0;
    m_node->remove_node(child);
    return 1;
}

// Searches only the siblings after the cursor, which itself stays where it is. The result is 0 or
// 1, as in deleteNode().
int XmlConfig::deleteNextSibling(const std::string& name)
{
    if (!m_node)
        return 0;
    Node* sibling = nextSibling(m_node, name);
    if (!sibling)
        return 0;
    sibling->parent()->remove_node(sibling);
    return 1;
}

void XmlConfig::setAttribute(const std::string& name, const std::string& value)
{
    if (!m_node)
        return;
    // An existing attribute keeps its place in the list and only gets the new value. Each change
    // takes fresh pool memory, freed with the document.
    if (Attribute* attribute = firstAttribute(m_node, name)) {
        attribute->value(copyToPool(value), value.size());
        return;
    }
    m_node->append_attribute(
        m_document->allocate_attribute(copyToPool(name), copyToPool(value), name.size(), value.size()));
}

void XmlConfig::deleteAttribute(const std::string& name)
{
    if (!m_node)
        return;
    if (Attribute* attribute = firstAttribute(m_node, name))
        m_node->remove_attribute(attribute);
}

std::vector<std::string> XmlConfig::listAttributes() const
{
    std::vector<std::string> names;
    if (!m_node)
        return names;
    for (Attribute* attribute = m_node->first_attribute(); attribute; attribute = attribute->next_attribute())
        names.emplace_back(attribute->name(), attribute->name_size());
    return names;
}

// A missing attribute and an empty one both give an empty string, so the typed readers below treat
// the two alike and return their default.
std::string XmlConfig::getAttribute(const std::string& name) const
{
    if (!m_node)
        return {};
    const Attribute* attribute = firstAttribute(m_node, name);
    return attribute ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

std::string XmlConfig::getStringAttribute(const std::string& name, const std::string& defaultValue) const
{
    const std::string value = getAttribute(name);
    if (!value.empty())
        return value;
    toolsLogger()->warn("{}:{} XmlConfig::getStringAttribute: No attribute {} found.", ZV_HERE, quoted(name));
    return defaultValue;
}

// The number read from the start of a value stands, but a value such as "12abc" is most likely a
// typing error in the file, which the person maintaining it must hear about.
void XmlConfig::warnAboutTrailingText(const char* reader, const std::string& name, const std::string& value,
                                      std::size_t used)
{
    // The search starts at the first character that was not converted, and trailing blanks or line
    // ends pass silently. Reading "3.5" as an integer converts one character, so the warning says
    // it was read as 3.
    if (value.find_first_not_of(" \t\r\n", used) == std::string::npos)
        return;
    toolsLogger()->warn("{}:{} XmlConfig::{}: attribute {} value {} has trailing characters; read as {}.", ZV_HERE,
                        reader, quoted(name), quoted(value), value.substr(0, used));
}

int XmlConfig::getIntegerAttribute(const std::string& name, int defaultValue) const
{
    const std::string value = getAttribute(name);
    if (value.empty()) {
        toolsLogger()->warn("{}:{} XmlConfig::getIntegerAttribute: No attribute {} found.", ZV_HERE, quoted(name));
        return defaultValue;
    }
    // std::stoi throws invalid_argument when there are no digits and out_of_range when the number
    // does not fit an int. Both derive from std::logic_error, so one handler turns either into the
    // default.
    try {
        std::size_t used = 0;
        const int number = std::stoi(value, &used);
        warnAboutTrailingText("getIntegerAttribute", name, value, used);
        return number;
    } catch (const std::logic_error&) {
        toolsLogger()->warn(
            "{}:{} XmlConfig::getIntegerAttribute: could not interpret attribute {} value {} as an integer.", ZV_HERE,
            quoted(name), quoted(value));
        return defaultValue;
    }
}

double XmlConfig::getDoubleAttribute(const std::string& name, double defaultValue) const
{
    const std::string value = getAttribute(name);
    if (value.empty()) {
        toolsLogger()->warn("{}:{} XmlConfig::getDoubleAttribute: No attribute {} found.", ZV_HERE, quoted(name));
        return defaultValue;
    }
    try {
        std::size_t used = 0;
        // std::stod takes its decimal separator from the C locale in force, so reading "2.5" in
        // full relies on a locale with a point. Values outside the range of double end in the
        // handler below, like text that is no number.
        const double number = std::stod(value, &used);
        warnAboutTrailingText("getDoubleAttribute", name, value, used);
        return number;
    } catch (const std::logic_error&) {
        toolsLogger()->warn("{}:{} XmlConfig::getDoubleAttribute: could not interpret attribute {} value {} as a "
                            "double floating number.",
                            ZV_HERE, quoted(name), quoted(value));
        return defaultValue;
    }
}
