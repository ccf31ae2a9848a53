/*
 * Converts a list of stains to an XML text and back. Writing produces a fixed set of child
 * elements, while reading is lenient: a missing or malformed number becomes zero, and only text
 * that does not parse or has no root element gives no result. The element names are repeated in
 * writeStainsDocument and stainOf and must be changed in both. Real values are rounded when
 * written, so a round trip need not return the exact number.
 */
#include "api/StainsFile.h"

#include <logging/Logger.h>

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QList>
#include <QString>

#include <fmt/format.h>

namespace zv::api {

namespace {

const char* const COMMENT = "This file describe the stains";
const QString STAIN_ID = QStringLiteral("id");
const QString STAIN_NAME = QStringLiteral("name");
constexpr int ID_WITHOUT_ATTRIBUTE = 100;
const char* const NAME_WITHOUT_ATTRIBUTE = "Cell";

/// Six significant digits, as printf's %g writes them, whatever the locale.
std::string realText(double value)
{
    // For example, 0.123456789 becomes 0.123457 and 1234567 becomes 1.23457e+06.
    return fmt::format("{:g}", value);
}

// The characters XML 1.0 allows. Surrogates, U+FFFE, U+FFFF and control characters other than tab,
// line feed and carriage return are excluded, even as references.
bool isXmlCharacter(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

/// An attribute value between double quotes. White-space characters are written as references
/// so that a reader's attribute normalisation gives them back unchanged.
std::string attributeText(const std::string& value)
{
    std::string text;
    // Invalid UTF-8 becomes U+FFFD here, which XML holds.
    const QList<uint> characters = QString::fromStdString(value).toUcs4();
    // Goes by code point, not by UTF-16 unit: a character above U+FFFF would otherwise appear as
    // two surrogates, which isXmlCharacter refuses.
    for (const uint c : characters) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '"':
            text += "&quot;";
            break;
        case '\t':
            text += "&#9;";
            break;
        case '\n':
            text += "&#10;";
            break;
        case '\r':
            text += "&#13;";
            break;
        default:
            // A character XML cannot hold, such as U+0001, is dropped, because it would make the
            // whole document unreadable.
            if (isXmlCharacter(c)) {
                const char32_t character = c;
                text += QString::fromUcs4(&character, 1).toStdString();
            }
        }
    }
    return text;
}

void appendChild(std::string& text, const char* name, const std::string& value)
{
    // The value is inserted without escaping, so callers may pass only text free of markup; here
    // these are numbers and flags.
    text += fmt::format("  <{0}>{1}</{0}>\n", name, value);
}

// ---- reading ----

/// The text of the first child element of that name; empty when there is none.
std::optional<QString> childText(const QDomElement& stain, const char* name)
{
    const QDomElement child = stain.firstChildElement(QString::fromLatin1(name));
    if (child.isNull()) {
        return std::nullopt;
    }
    return child.text();
}

double realOf(const QDomElement& stain, const char* name)
{
    const std::optional<QString> text = childText(stain, name);
    bool ok = false;
    const double value = text ? text->toDouble(&ok) : 0.0;
    return ok ? value : 0.0;
}

bool flagOf(const QDomElement& stain, const char* name)
{
    const std::optional<QString> text = childText(stain, name);
    bool ok = false;
    const qlonglong value = text ? text->trimmed().toLongLong(&ok, 10) : 0;
    // Any non-zero integer counts as set: "2" gives true, while "true" is not a number and gives
    // false.
    return ok && value != 0;
}

/// A colour component: outside 0..255 it is clamped, never wrapped into another colour.
unsigned char byteOf(const QDomElement& stain, const char* name, int id)
{
    const std::optional<QString> text = childText(stain, name);
    bool ok = false;
    const qlonglong value = text ? text->trimmed().toLongLong(&ok, 10) : 0;
    // Text that is no integer, such as "12.5", gives 0 without a warning. Only a parsed number is
    // clamped and logged: 300 becomes 255 and -5 becomes 0.
    if (!ok) {
        return 0;
    }
    if (value >= 0 && value <= 255) {
        return static_cast<unsigned char>(value);
    }
    const unsigned char clamped = value < 0 ? 0 : 255;
    logger::getLogger("Api")->warn("{}:{} Colour value {} of {} of stain {} is out of range; using {}", ZV_HERE, value,
                                   name, id, static_cast<int>(clamped));
    return clamped;
}

Stainwise stainOf(const QDomElement& element)
{
    Stainwise stain;
    if (element.hasAttribute(STAIN_ID)) {
        bool ok = false;
        const int id = element.attribute(STAIN_ID).trimmed().toInt(&ok, 10);
        // An id that is present but not an integer becomes 0, unlike a missing one.
        stain.id = ok ? id : 0;
    } else {
        // Stains without an id share this number, so of several in one document only the last
        // stays in the map.
        stain.id = ID_WITHOUT_ATTRIBUTE;
    }
    stain.name = element.hasAttribute(STAIN_NAME) ? element.attribute(STAIN_NAME).toStdString()
                                                  : std::string(NAME_WITHOUT_ATTRIBUTE);
    stain.stainRegion.indexMin = realOf(element, "indexMin");
    stain.stainRegion.gradNormMin = realOf(element, "gradNormMin");
    stain.stainRegion.indexMax = realOf(element, "indexMax");
    stain.stainRegion.gradNormMax = realOf(element, "gradNormMax");
    stain.hardness = realOf(element, "hardness");
    // The id has to be set before the colours, because byteOf names it in its warning.
    stain.color.r = byteOf(element, "colorR", stain.id);
    stain.color.g = byteOf(element, "colorG", stain.id);
    stain.color.b = byteOf(element, "colorB", stain.id);
    stain.alpha = realOf(element, "alpha");
    stain.isVisible = flagOf(element, "visibility");
    stain.asBackground = flagOf(element, "asBackground");
    stain.riShift = realOf(element, "riShift");
    return stain;
}

} // namespace

std::string writeStainsDocument(const std::vector<Stainwise>& stains)
{
    std::string text = fmt::format("<!DOCTYPE {}>\n<!--{}-->\n", STAINS_DOCUMENT_TYPE, COMMENT);
    // An empty list still gives a complete document, which reads back as an empty map and not as a
    // failure.
    if (stains.empty()) {
        return text + "<stains version=\"1\"/>\n";
    }
    text += "<stains version=\"1\">\n";
    for (const Stainwise& stain : stains) {
        text += fmt::format(" <stain id=\"{}\" name=\"{}\">\n", stain.id, attributeText(stain.name));
        appendChild(text, "indexMin", realText(stain.stainRegion.indexMin));
        appendChild(text, "gradNormMin", realText(stain.stainRegion.gradNormMin));
        appendChild(text, "indexMax", realText(stain.stainRegion.indexMax));
        appendChild(text, "gradNormMax", realText(stain.stainRegion.gradNormMax));
        appendChild(text, "hardness", realText(stain.hardness));
        appendChild(text, "colorR", std::to_string(stain.color.r));
        appendChild(text, "colorG", std::to_string(stain.color.g));
        appendChild(text, "colorB", std::to_string(stain.color.b));
        appendChild(text, "alpha", realText(stain.alpha));
        appendChild(text, "visibility", stain.isVisible ? "1" : "0");
        appendChild(text, "asBackground", stain.asBackground ? "1" : "0");
        appendChild(text, "riShift", realText(stain.riShift));
        text += " </stain>\n";
    }
    return text + "</stains>\n";
}

std::optional<std::map<int, Stainwise>> readStainsDocument(const std::string& text)
{
    QDomDocument document;
    // Parsed from decoded text, so that an encoding named in the document changes nothing. Qt's
    // stream reader keeps its limit on entity expansion.
    if (!document.setContent(QString::fromStdString(text))) {
        return std::nullopt;
    }
    const QDomElement root = document.documentElement();
    // Only the presence of a root is checked, not its name, and each child element below is read
    // as a stain whatever its tag.
    if (root.isNull()) {
        return std::nullopt;
    }
    std::map<int, Stainwise> stains;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Comments and text between the elements are nodes too and are passed over.
        if (!node.isElement()) {
            continue;
        }
        Stainwise stain = stainOf(node.toElement());
        // The last stain with a given id wins, and the map orders by id, not by place in the
        // document: ids 3, 1, 3 give stain 1 and then the second stain 3.
        stains.insert_or_assign(stain.id, std::move(stain));
    }
    return stains;
}

} // namespace zv::api
