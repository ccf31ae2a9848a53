#include "CompactJsonText.h"

#include <properties/Property.h>

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

namespace {

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
constexpr char HEX[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned unit)
{
    const char escape[6] = {'\\',          'u', HEX[(unit >> 12) & 15], HEX[(unit >> 8) & 15], HEX[(unit >> 4) & 15],
                            HEX[unit & 15]};
    out.append(escape, sizeof escape);
}

/// text in double quotes, escaped as jsoncpp escapes it: the quote, the backslash and the five
/// named controls by name, other controls and every character beyond ASCII as \u escapes (UTF-16
/// pairs beyond the basic plane). False when text is not well-formed UTF-8.
bool appendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = s + text.size();
    while (s < end) {
        const auto* const plain = s;
        while (s < end && *s >= 0x20 && *s < 0x80 && *s != '"' && *s != '\\')
            ++s;
        out.append(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(s - plain));
        if (s == end)
            break;
        const unsigned c = *s;
        if (c < 0x80) {
            switch (c) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\b':
                out.append("\\b", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            default:
                appendEscape(out, c);
                break;
            }
            ++s;
            continue;
        }
        // A whole character: no overlong form, no surrogate, nothing beyond U+10FFFF.
        std::ptrdiff_t length = 0;
        unsigned code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - s < length)
            return false;
        for (std::ptrdiff_t i = 1; i < length; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i] & 0x3Fu);
        }
        if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            return false;
        if (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            return false;
        s += length;
        if (code < 0x10000) {
            appendEscape(out, code);
        } else {
            code -= 0x10000;
            appendEscape(out, 0xD800 + (code >> 10));
            appendEscape(out, 0xDC00 + (code & 0x3FF));
        }
    }
    out.push_back('"');
    return true;
}

/// A real as jsoncpp writes it: 17 significant digits as printf's %.17g gives them, ".0" added to
/// what would read as an integer, NaN as null, infinities as overflowing literals.
void appendReal(std::string& out, double value)
{
    if (std::isnan(value)) {
        out.append("null");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-1e+9999" : "1e+9999");
        return;
    }
    char digits[40];
    const char* const last = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17).ptr;
    const std::string_view text(digits, static_cast<std::size_t>(last - digits));
    out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos)
        out.append(".0", 2);
}

/// The members and lists written so far, their keys and texts in one buffer.
class Document
{
public:
    Document() { m_objects.push_back(Object{}); }

    /// Empty again, keeping the room its buffers have up to a bound: a document for small texts
    /// grows once, and one large text does not keep its memory past its writing.
    void clear()
    {
        constexpr std::size_t KEPT_BYTES = std::size_t{1} << 20;
        if (m_bytes.capacity() > KEPT_BYTES || m_members.capacity() * sizeof(Member) > KEPT_BYTES
            || m_objects.capacity() * sizeof(Object) > KEPT_BYTES) {
            *this = Document();
            return;
        }
        m_bytes.clear();
        m_members.clear();
        m_objects.clear();
        m_objects.push_back(Object{});
        m_lists.clear();
        m_wellFormed = true;
    }

    /// Whether every string is well-formed UTF-8, and the buffer's offsets hold.
    bool wellFormed() const { return m_wellFormed && m_bytes.size() < NONE; }

    void setInt(std::uint32_t object, const std::string& key, std::int32_t value)
    {
        set(object, key, [value](std::string& bytes) {
            char digits[16];
            const char* const last = std::to_chars(digits, digits + sizeof digits, value).ptr;
            bytes.append(digits, static_cast<std::size_t>(last - digits));
        });
    }

    void setReal(std::uint32_t object, const std::string& key, double value)
    {
        set(object, key, [value](std::string& bytes) { appendReal(bytes, value); });
    }

    void setString(std::uint32_t object, const std::string& key, const std::string& value)
    {
        set(object, key,
            [this, &value](std::string& bytes) { m_wellFormed = appendQuoted(bytes, value) && m_wellFormed; });
    }

    void setBool(std::uint32_t object, const std::string& key, bool value)
    {
        set(object, key, [value](std::string& bytes) { bytes.append(value ? "true" : "false"); });
    }

    /// An empty list under key, replacing what was there.
    void setList(std::uint32_t object, const std::string& key)
    {
        Member& member = memberOf(object, key);
        member.list = static_cast<std::uint32_t>(m_lists.size());
        m_lists.push_back(List{});
    }

    /// A new, empty object at the end of the list under key, as the document's append does: the
    /// list found at the call, not the one the sink was made for.
    std::uint32_t appendTo(std::uint32_t object, const std::string& key)
    {
        const std::uint32_t list = memberOf(object, key).list;
        if (list == NONE)
            Json::throwLogicError("in Json::Value::append: requires arrayValue");
        const auto element = static_cast<std::uint32_t>(m_objects.size());
        m_objects.push_back(Object{});
        List& target = m_lists[list];
        if (target.first == NONE)
            target.first = element;
        else
            m_objects[target.last].nextInList = element;
        target.last = element;
        return element;
    }

    /// The text, or false when a key is not well-formed UTF-8.
    bool write(std::string& out)
    {
        if (m_objects[0].firstMember == NONE) {
            out = "null";
            return true;
        }
        out.clear();
        out.reserve(m_bytes.size() + m_bytes.size() / 2);
        return writeObject(0, out, 0);
    }

private:
    struct Member
    {
        std::uint32_t key;
        std::uint32_t keyLength;
        std::uint32_t text = 0;
        std::uint32_t textLength = 0;
        /// The member's list, NONE for a scalar.
        std::uint32_t list = NONE;
        std::uint32_t next = NONE;
    };
    struct Object
    {
        std::uint32_t firstMember = NONE;
        std::uint32_t lastMember = NONE;
        std::uint32_t nextInList = NONE;
    };
    struct List
    {
        std::uint32_t first = NONE;
        std::uint32_t last = NONE;
    };

    std::string_view keyOf(const Member& member) const { return {m_bytes.data() + member.key, member.keyLength}; }

    Member& memberOf(std::uint32_t object, const std::string& key)
    {
        for (std::uint32_t m = m_objects[object].firstMember; m != NONE; m = m_members[m].next) {
            if (keyOf(m_members[m]) == key)
                return m_members[m];
        }
        Member member{static_cast<std::uint32_t>(m_bytes.size()), static_cast<std::uint32_t>(key.size())};
        m_bytes.append(key);
        const auto index = static_cast<std::uint32_t>(m_members.size());
        m_members.push_back(member);
        Object& o = m_objects[object];
        if (o.firstMember == NONE)
            o.firstMember = index;
        else
            m_members[o.lastMember].next = index;
        o.lastMember = index;
        return m_members.back();
    }

    /// The member under key, made or found, takes the text append writes.
    template <class Append>
    void set(std::uint32_t object, const std::string& key, Append&& append)
    {
        Member& member = memberOf(object, key);
        member.text = static_cast<std::uint32_t>(m_bytes.size());
        append(m_bytes);
        member.textLength = static_cast<std::uint32_t>(m_bytes.size() - member.text);
        member.list = NONE;
    }

    bool writeObject(std::uint32_t object, std::string& out, std::size_t depth)
    {
        if (m_order.size() <= depth)
            m_order.resize(depth + 1);
        std::vector<std::uint32_t>& order = m_order[depth];
        order.clear();
        for (std::uint32_t m = m_objects[object].firstMember; m != NONE; m = m_members[m].next)
            order.push_back(m);
        if (order.empty()) {
            out.append("{}", 2);
            return true;
        }
        // Keys in ascending byte order, the shorter of two where one begins the other first: the
        // order of std::string, and of the document's map.
        std::sort(order.begin(), order.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return keyOf(m_members[a]) < keyOf(m_members[b]); });
        out.push_back('{');
        // order is indexed afresh after each nested object, which may grow m_order.
        for (std::size_t i = 0; i < m_order[depth].size(); ++i) {
            const Member& member = m_members[m_order[depth][i]];
            if (i > 0)
                out.push_back(',');
            if (!appendQuoted(out, keyOf(member)))
                return false;
            out.push_back(':');
            if (member.list == NONE) {
                out.append(m_bytes, member.text, member.textLength);
                continue;
            }
            const List& list = m_lists[member.list];
            if (list.first == NONE) {
                out.append("[]", 2);
                continue;
            }
            out.push_back('[');
            for (std::uint32_t e = list.first; e != NONE; e = m_objects[e].nextInList) {
                if (e != list.first)
                    out.push_back(',');
                if (!writeObject(e, out, depth + 1))
                    return false;
            }
            out.push_back(']');
        }
        out.push_back('}');
        return true;
    }

    std::string m_bytes;
    std::vector<Member> m_members;
    std::vector<Object> m_objects;
    std::vector<List> m_lists;
    std::vector<std::vector<std::uint32_t>> m_order;
    bool m_wellFormed = true;
};

class TextWriter final : public SerializationWriter
{
public:
    TextWriter(Document& document, std::uint32_t object) : m_document(document), m_object(object) {}

    void writeInt(const std::string& key, std::int32_t value) override { m_document.setInt(m_object, key, value); }
    void writeDouble(const std::string& key, double value) override { m_document.setReal(m_object, key, value); }
    void writeString(const std::string& key, const std::string& value) override
    {
        m_document.setString(m_object, key, value);
    }
    void writeBool(const std::string& key, bool value) override { m_document.setBool(m_object, key, value); }

    ListSink serializeList(const std::string& key) override
    {
        m_document.setList(m_object, key);
        return [document = &m_document, object = m_object, key]() -> std::unique_ptr<SerializationWriter> {
            return std::make_unique<TextWriter>(*document, document->appendTo(object, key));
        };
    }

private:
    Document& m_document;
    std::uint32_t m_object;
};

} // namespace

bool compactJsonText(const Property& property, std::string& out)
{
    const auto writeWith = [&](Document& document) {
        TextWriter root(document, 0);
        property.write(root);
        return document.wellFormed() && document.write(out);
    };
    // One document a thread, emptied for each text: many small texts in a row (a save's records)
    // do not each grow their buffers from nothing. A text written while the thread's document is
    // in use (a property whose writing writes another text) takes a document of its own.
    thread_local Document kept;
    thread_local bool inUse = false;
    if (inUse) {
        Document own;
        return writeWith(own);
    }
    // Emptied when done too (whatever the writing threw), so that a large text's room goes then.
    struct Release
    {
        ~Release()
        {
            kept.clear();
            inUse = false;
        }
    } release;
    inUse = true;
    return writeWith(kept);
}

} // namespace zv
