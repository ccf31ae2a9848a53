/*
 * Turns property trees into a compact text of one line and back, behind the general serialization
 * interfaces. Writers append to one shared Output, whose stack of open nodes and lists supplies
 * the closing brackets as the walk through the tree moves on. Parser turns a finished text into a
 * tree of Node and Member values, and Reader answers look-ups by key from it. Parts holds both
 * sides together; the first call of reader() on a record being written closes a copy of the text
 * and parses that.
 */
#include "vol_files/impl/JournalRecordSerializer.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::storage {

namespace {

// One key with its value. Only the field that belongs to the kind is filled, the others keep their
// defaults. The list holds pointers because Node is not defined yet at this point.
struct Member
{
    std::string key;
    char kind = 0; // 'i' integer, 'r' real, 's' text, 'b' truth value, 'l' list of nodes
    std::int32_t integer = 0;
    double real = 0;
    bool flag = false;
    std::string text;
    std::vector<std::unique_ptr<JournalRecordSerializer::Node>> list;
};

// Limits the recursion of parseNode and parseValue, so that a damaged text cannot use up the
// stack. The root counts as 1: 64 nested nodes pass and the 65th fails.
constexpr int MAX_DEPTH = 64;

// The keys every property writes get one letter.
struct KeyCode
{
    std::string_view key;
    char code;
};
// Parser looks codes up here, while the writing side uses keyCode. A new key has to be added to
// both, and the assertion below stops the build when keyCode lacks one.
constexpr KeyCode KEY_CODES[] = {{"type", 't'},  {"name", 'n'}, {"displayname", 'd'},
                                 {"value", 'v'}, {"min", '<'},  {"max", '>'}};

// Never returns, which lets the switches in Reader end in it without a value.
[[noreturn]] void malformedValue(const std::string& key, const char* expected)
{
    logAndThrow<InvalidArgument>(ZV_HERE, "Journal record member \"" + key + "\" is not " + expected);
}

} // namespace

struct JournalRecordSerializer::Node
{
    std::vector<Member> members;

    // The last of a key written twice counts, as in the JSON form.
    const Member* find(std::string_view key) const
    {
        // Searched from the back so that the latest of several equal keys is found first.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            if (it->key == key)
                return &*it;
        }
        return nullptr;
    }
};

namespace {

using Node = JournalRecordSerializer::Node;

// The text being written, and the nodes and lists still open in it, innermost last. Property
// trees are written depth first, so a write to a node closes whatever was opened inside it.
struct Output
{
    struct Open
    {
        // Ids are counted up and not reused within an Output, so a writer of a node already closed
        // cannot hit a newer one by mistake.
        std::uint64_t id;
        bool list;
    };

    // Opening brackets are written at once, closing ones only when something further out is
    // written. A node with type "int" and value 5 stands here as {#ts"int"#vi5; and gets its }
    // later.
    std::string text;
    std::vector<Open> open;
    std::uint64_t lastId = 0;

    std::uint64_t openNode()
    {
        text += '{';
        open.push_back({++lastId, false});
        return lastId;
    }

    std::uint64_t openList()
    {
        text += '[';
        open.push_back({++lastId, true});
        return lastId;
    }

    // Closes what is open inside the node or list id.
    void enter(std::uint64_t id)
    {
        // With root 1, list 2 and node 3 open, a write to the root closes 3 and 2 and adds "}]".
        // An id that is no longer open empties the whole stack, which is the sign of a write out
        // of order.
        while (!open.empty() && open.back().id != id) {
            text += open.back().list ? ']' : '}';
            open.pop_back();
        }
        if (open.empty())
            logAndThrow<LogicError>(ZV_HERE, "A journal record was written out of order");
    }

    std::string closed() const
    {
        // Works on a copy, so the record itself stays open for further writes.
        std::string whole = text;
        whole += closing();
        return whole;
    }

    /// What closes the nodes and lists still open.
    std::string closing() const
    {
        std::string rest;
        // Innermost first, the reverse of the order of opening.
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            rest += it->list ? ']' : '}';
        return rest;
    }
};

void appendString(std::string& out, std::string_view text);
void appendKey(std::string& out, const std::string& key);

// Holds no text of its own, only the shared Output and the id of its node. Several writers can
// therefore exist at once, and the Output must outlive them all.
class Writer : public SerializationWriter
{
public:
    Writer(Output* out, std::uint64_t node) : m_out(out), m_node(node) {}

    void writeInt(const std::string& key, std::int32_t value) override
    {
        member(key);
        // Large enough for any value: the kind letter, at most 11 characters as in -2147483648,
        // and the semicolon make 13.
        std::array<char, 16> digits;
        digits[0] = 'i';
        char* end = std::to_chars(digits.data() + 1, digits.data() + digits.size() - 1, value).ptr;
        *end++ = ';';
        m_out->text.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    void writeDouble(const std::string& key, double value) override
    {
        member(key);
        // The shortest text that reads back as the same double, as the format library writes it.
        std::array<char, 40> digits;
        digits[0] = 'r';
        // The longest such text has 24 characters, so 40 leave room for the letter and the
        // semicolon. The letter r keeps a whole number such as 5 a real when it is read back.
        char* end = fmt::format_to(digits.data() + 1, FMT_COMPILE("{}"), value);
        *end++ = ';';
        m_out->text.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    void writeString(const std::string& key, const std::string& value) override
    {
        member(key);
        m_out->text += 's';
        appendString(m_out->text, value);
    }
    void writeBool(const std::string& key, bool value) override
    {
        member(key);
        // The letter is kind and value in one, so no semicolon follows.
        m_out->text += value ? 'T' : 'F';
    }
    ListSink serializeList(const std::string& key) override
    {
        member(key);
        // The list is opened here, before any item is asked for, so an empty one still comes out
        // as []. Each call of the sink closes the item before it and opens the next: two items
        // give [{ and then }{ between them.
        return [out = m_out, list = m_out->openList()]() -> std::unique_ptr<SerializationWriter> {
            out->enter(list);
            return std::make_unique<Writer>(out, out->openNode());
        };
    }

private:
    void member(const std::string& key)
    {
        // Must come before the key: it closes what was opened inside this node, or else the key
        // would land in a child.
        m_out->enter(m_node);
        appendKey(m_out->text, key);
    }

    Output* m_out;
    std::uint64_t m_node;
};

// Looks keys up in a parsed node it does not own. A missing key gives a default (0, NaN, an empty
// text or false), while a value that cannot be converted throws InvalidArgument. Numbers and truth
// values convert into each other.
class Reader : public SerializationReader
{
public:
    explicit Reader(const Node* node) : m_node(node) {}

    std::int32_t readInt(const std::string& key) const override
    {
        const Member* member = m_node->find(key);
        if (member == nullptr)
            return 0;
        switch (member->kind) {
        case 'i':
            return member->integer;
        case 'r':
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too. Without the check the cast of a value out of range would be undefined.
            if (!(member->real >= std::numeric_limits<std::int32_t>::min()
                  && member->real <= std::numeric_limits<std::int32_t>::max()))
                malformedValue(key, "a 32-bit integer");
            // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2.
            return static_cast<std::int32_t>(member->real);
        case 'b':
            return member->flag ? 1 : 0;
        default:
            malformedValue(key, "a number");
        }
    }

    double readDouble(const std::string& key) const override
    {
        const Member* member = m_node->find(key);
        // NaN keeps a missing number apart from a written 0.
        if (member == nullptr)
            return std::numeric_limits<double>::quiet_NaN();
        switch (member->kind) {
        case 'i':
            return member->integer;
        case 'r':
            return member->real;
        case 'b':
            return member->flag ? 1.0 : 0.0;
        default:
            malformedValue(key, "a number");
        }
    }

    std::string readString(const std::string& key) const override
    {
        const Member* member = m_node->find(key);
        if (member == nullptr)
            return {};
        switch (member->kind) {
        case 's':
            return member->text;
        case 'i':
            return std::to_string(member->integer);
        case 'r':
            // The same shortest form that writeDouble uses, so the text reads back as the same
            // double.
            return fmt::format("{}", member->real);
        case 'b':
            return member->flag ? "true" : "false";
        default:
            malformedValue(key, "a text");
        }
    }

    bool readBool(const std::string& key) const override
    {
        const Member* member = m_node->find(key);
        if (member == nullptr)
            return false;
        switch (member->kind) {
        case 'b':
            return member->flag;
        case 'i':
            return member->integer != 0;
        case 'r':
            return member->real != 0.0;
        default:
            malformedValue(key, "a truth value");
        }
    }

    bool has(const std::string& key) const override { return m_node->find(key) != nullptr; }

    ListSource serializeList(const std::string& key) const override
    {
        const Member* member = m_node->find(key);
        // The position lives in the function object, so every call of serializeList starts at the
        // first item. A missing key or a value that is no list ends at once with null instead of
        // throwing. The readers point into the parsed tree and must not outlive it.
        return [member, index = std::size_t{0}]() mutable -> std::unique_ptr<const SerializationReader> {
            if (member == nullptr || member->kind != 'l' || index >= member->list.size())
                return nullptr;
            return std::make_unique<Reader>(member->list[index++].get());
        };
    }

private:
    const Node* m_node;
};

// The characters a string escapes, by byte.
constexpr std::array<bool, 256> ESCAPED = [] {
    // Line breaks are escaped because a journal keeps one record per line; the quote and the
    // backslash because they end a text or start an escape.
    std::array<bool, 256> escaped{};
    for (const unsigned char c : {'\\', '"', '\n', '\r'})
        escaped[c] = true;
    return escaped;
}();

void appendString(std::string& out, std::string_view text)
{
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast matters where char is signed: a byte above 127 would otherwise be a negative
        // index.
        if (!ESCAPED[static_cast<unsigned char>(c)])
            continue;
        // Plain stretches are copied in one go. For a"b the quote at 1 copies a, adds the escaped
        // pair and sets plain to 2; the append after the loop then brings the b.
        out.append(text.data() + plain, i - plain);
        const char pair[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : c};
        out.append(pair, 2);
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// The code of a key every property writes (those of KEY_CODES), or 0. Picked by length first: a
// record's keys are almost all these, one lookup for each key it writes.
constexpr char keyCode(std::string_view key)
{
    switch (key.size()) {
    case 3:
        return key == "min" ? '<' : key == "max" ? '>' : 0;
    case 4:
        return key == "type" ? 't' : key == "name" ? 'n' : 0;
    case 5:
        return key == "value" ? 'v' : 0;
    case 11:
        return key == "displayname" ? 'd' : 0;
    default:
        return 0;
    }
}

constexpr bool everyKeyCodeFound()
{
    // Runs at compile time over the table that Parser uses, so a code known to the reader cannot
    // differ from the one written.
    for (const KeyCode& code : KEY_CODES) {
        if (keyCode(code.key) != code.code)
            return false;
    }
    return true;
}
static_assert(everyKeyCodeFound(), "keyCode must find every code that the reader knows");

void appendKey(std::string& out, const std::string& key)
{
    if (const char code = keyCode(key)) {
        // A key in full starts with a quote, so the # is enough for parseKey to tell the two forms
        // apart.
        const char pair[2] = {'#', code};
        out.append(pair, 2);
        return;
    }
    appendString(out, key);
}

// A recursive descent over the text, with m_pos at the next unread byte. The text is only viewed,
// so it has to live until parse returns; the nodes receive copies.
class Parser
{
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    void parse(Node& root)
    {
        parseNode(root, 1);
        // A text holds exactly one record, so anything behind the root's closing bracket is an
        // error.
        if (m_pos != m_text.size())
            fail("text after the record");
    }

private:
    [[noreturn]] void fail(const char* what) const
    {
        logAndThrow<InvalidArgument>(ZV_HERE, fmt::format("Malformed journal record: {} at byte {}", what, m_pos));
    }

    char next()
    {
        if (m_pos >= m_text.size())
            fail("unexpected end");
        return m_text[m_pos++];
    }

    char peek() const
    {
        if (m_pos >= m_text.size())
            fail("unexpected end");
        return m_text[m_pos];
    }

    void parseNode(Node& node, int depth)
    {
        if (depth > MAX_DEPTH)
            fail("records nested too deeply");
        if (next() != '{')
            fail("'{' expected");
        // At the end of the text peek throws, so a record that was cut short ends in an exception
        // and not in an endless loop.
        while (peek() != '}') {
            Member member;
            member.key = parseKey();
            parseValue(member, depth);
            node.members.push_back(std::move(member));
        }
        ++m_pos;
    }

    std::string parseKey()
    {
        if (peek() != '#')
            return parseString();
        ++m_pos;
        const char code = next();
        for (const KeyCode& known : KEY_CODES) {
            if (known.code == code)
                return std::string(known.key);
        }
        fail("unknown key code");
    }

    std::string parseString()
    {
        if (next() != '"')
            fail("'\"' expected");
        std::string text;
        for (;;) {
            const std::size_t end = m_text.find_first_of("\"\\", m_pos);
            if (end == std::string_view::npos) {
                // Moves on to the end so that the message names the place where the quote is
                // missing.
                m_pos = m_text.size();
                fail("unterminated text");
            }
            // Takes everything up to the next quote or backslash at once; only an escape goes
            // round the loop again.
            text.append(m_text.substr(m_pos, end - m_pos));
            m_pos = end + 1;
            if (m_text[end] == '"')
                return text;
            const char escaped = next();
            if (escaped == 'n')
                text += '\n';
            else if (escaped == 'r')
                text += '\r';
            else if (escaped == '\\' || escaped == '"')
                text += escaped;
            else
                fail("unknown escape");
        }
    }

    std::string_view number()
    {
        const std::size_t end = m_text.find(';', m_pos);
        if (end == std::string_view::npos)
            fail("';' expected");
        const std::string_view digits = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        return digits;
    }

    void parseValue(Member& member, int depth)
    {
        member.kind = next();
        switch (member.kind) {
        case 'i': {
            const std::string_view digits = number();
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), member.integer);
            // Comparing the end refuses trailing characters as in "12x"; a number beyond 32 bits
            // already comes back with an error.
            if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
                fail("malformed integer");
            break;
        }
        case 'r': {
            const std::string_view digits = number();
            // Accepts "inf" and "nan" as well, the texts writeDouble makes of such values.
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), member.real);
            if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
                fail("malformed real");
            break;
        }
        case 's':
            member.text = parseString();
            break;
        case 'T':
        case 'F':
            // Read from the letter before the next line replaces T or F with the one kind that
            // Reader knows.
            member.flag = member.kind == 'T';
            member.kind = 'b';
            break;
        case '[':
            member.kind = 'l';
            while (peek() != ']') {
                member.list.push_back(std::make_unique<Node>());
                // Filled in place after it was added to the list. Only nodes raise the depth, the
                // list around them does not.
                parseNode(*member.list.back(), depth + 1);
            }
            ++m_pos;
            break;
        default:
            // Steps back over the letter just read, so that the message gives its own position.
            --m_pos;
            fail("unknown value kind");
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// The order of the members counts: the writer's initializer already opens the root node in output,
// so output must be constructed before it. Writer and reader keep addresses of their neighbours,
// so a Parts must stay where it was made.
struct JournalRecordSerializer::Parts
{
    Output output;
    Writer writer{&output, output.openNode()};
    // Filled by parsing: a record given as text, or on the first read of one being written.
    Node root;
    bool parsed = false;
    Reader reader{&root};
};

JournalRecordSerializer::JournalRecordSerializer() : m_parts(std::make_unique<Parts>())
{
    m_parts->output.text.reserve(1024);
}

JournalRecordSerializer::JournalRecordSerializer(const QByteArray& text) : m_parts(std::make_unique<Parts>())
{
    // A malformed text throws from here, so a serializer made from text holds a complete tree.
    Parser(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))).parse(m_parts->root);
    m_parts->parsed = true;
    // Given back as it came; nothing can be written into it.
    m_parts->output.text = text.toStdString();
    // Parts opened a root node when it was made. Forgetting it keeps closing() from adding a
    // bracket too many and makes enter throw on any write.
    m_parts->output.open.clear();
}

JournalRecordSerializer::~JournalRecordSerializer() = default;

QByteArray JournalRecordSerializer::toByteArray() const
{
    const Output& output = m_parts->output;
    // The missing brackets go only into the returned bytes, so writing can continue afterwards.
    const std::string rest = output.closing();
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(output.text.size() + rest.size()));
    bytes.append(output.text.data(), static_cast<qsizetype>(output.text.size()));
    bytes.append(rest.data(), static_cast<qsizetype>(rest.size()));
    return bytes;
}

QByteArray JournalRecordSerializer::encode(const Property& property)
{
    std::string text;
    encodeInto(property, text);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void JournalRecordSerializer::encodeInto(const Property& property, std::string& out)
{
    JournalRecordSerializer serializer;
    // The record is written after what out holds, in out's own buffer.
    Output& output = serializer.m_parts->output;
    // At this point the text is just the root's opening bracket: an out of "add 2.5 " becomes "add
    // 2.5 {" and is then swapped in, so the record grows in the caller's buffer without being
    // copied. Until the swap back, the text starts with the caller's part, so reader() must not be
    // used on this serializer.
    out += output.text;
    output.text.swap(out);
    serializer.serialize(property);
    output.text += output.closing();
    out.swap(output.text);
}

std::shared_ptr<Property> JournalRecordSerializer::decode(const QByteArray& text)
{
    return JournalRecordSerializer(text).deserialize();
}

SerializationWriter& JournalRecordSerializer::writer()
{
    return m_parts->writer;
}

const SerializationReader& JournalRecordSerializer::reader() const
{
    if (!m_parts->parsed) {
        const std::string text = m_parts->output.closed();
        // Drops what an earlier parse that threw may have left behind. The address of root stays
        // the same, so the reader still points to it.
        m_parts->root = Node();
        Parser(text).parse(m_parts->root);
        // Set only after a complete parse; from then on the tree is reused.
        m_parts->parsed = true;
    }
    return m_parts->reader;
}

} // namespace zv::storage
