#include "cloud/S3Xml.h"

#include <cstdint>

namespace zv::cloud {

namespace {

// Nesting deeper than this is no answer of the service; refusing it bounds the element stack.
constexpr std::size_t MAX_DEPTH = 32;

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

/// Decodes the five named entities and numeric references; false for anything else.
bool decodeText(std::string_view text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos || end - i > 12)
            return false;
        const auto name = text.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            if (digits.empty())
                return false;
            std::uint32_t code = 0;
            for (const char c : digits) {
                std::uint32_t digit = 0;
                if (c >= '0' && c <= '9')
                    digit = static_cast<std::uint32_t>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    digit = static_cast<std::uint32_t>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    digit = static_cast<std::uint32_t>(c - 'A' + 10);
                else
                    return false;
                code = code * (hex ? 16 : 10) + digit;
                if (code > 0x10FFFF)
                    return false;
            }
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            appendUtf8(out, code);
        } else {
            return false;
        }
        i = end;
    }
    return true;
}

/// One flat walk over the elements: calls leaf(path, text) for every element that holds only
/// text, path being the names of the open elements from the root. False when the text is not
/// well-formed enough to trust.
template <typename Leaf>
bool walk(std::string_view xml, Leaf&& leaf)
{
    std::vector<std::string_view> open;
    std::size_t textStart = std::string_view::npos;
    bool sawRoot = false;
    std::string decoded;
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        if (xml.compare(i, 4, "<!--") == 0) {
            const auto end = xml.find("-->", i + 4);
            if (end == std::string_view::npos)
                return false;
            i = end + 3;
            continue;
        }
        if (xml.compare(i, 9, "<![CDATA[") == 0) // the service never sends any
            return false;
        if (xml.compare(i, 2, "<?") == 0 || xml.compare(i, 2, "<!") == 0) {
            if (!open.empty())
                return false;
            const auto end = xml.find('>', i);
            if (end == std::string_view::npos)
                return false;
            i = end + 1;
            continue;
        }
        const auto end = xml.find('>', i);
        if (end == std::string_view::npos)
            return false;
        auto tag = xml.substr(i + 1, end - i - 1);
        if (tag.find('<') != std::string_view::npos)
            return false;
        if (!tag.empty() && tag.front() == '/') {
            auto name = tag.substr(1);
            while (!name.empty()
                   && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n'))
                name.remove_suffix(1);
            if (open.empty() || open.back() != name)
                return false;
            if (textStart != std::string_view::npos) {
                if (!decodeText(xml.substr(textStart, i - textStart), decoded))
                    return false;
                leaf(open, decoded);
            }
            open.pop_back();
            textStart = std::string_view::npos;
        } else {
            const bool empty = !tag.empty() && tag.back() == '/';
            if (empty)
                tag.remove_suffix(1);
            const auto nameEnd = tag.find_first_of(" \t\r\n");
            const auto name = tag.substr(0, nameEnd);
            if (name.empty())
                return false;
            if (open.empty()) {
                if (sawRoot)
                    return false;
                sawRoot = true;
            }
            if (open.size() >= MAX_DEPTH)
                return false;
            open.push_back(name);
            if (empty) {
                decoded.clear();
                leaf(open, decoded);
                open.pop_back();
                textStart = std::string_view::npos;
            } else {
                textStart = end + 1;
            }
        }
        i = end + 1;
    }
    return sawRoot && open.empty();
}

bool isPath(const std::vector<std::string_view>& path, std::initializer_list<std::string_view> names)
{
    if (path.size() != names.size())
        return false;
    auto it = path.begin();
    for (const auto name : names) {
        if (*it++ != name)
            return false;
    }
    return true;
}

} // namespace

std::optional<ListPage> parseListPage(std::string_view xml)
{
    ListPage page;
    bool rootOk = true;
    bool truncatedOk = true;
    const bool wellFormed = walk(xml, [&](const std::vector<std::string_view>& path, const std::string& text) {
        if (path.front() != "ListBucketResult") {
            rootOk = false;
            return;
        }
        if (isPath(path, {"ListBucketResult", "Contents", "Key"})) {
            page.keys.push_back(text);
        } else if (isPath(path, {"ListBucketResult", "IsTruncated"})) {
            if (text == "true")
                page.truncated = true;
            else if (text != "false")
                truncatedOk = false;
        } else if (isPath(path, {"ListBucketResult", "NextMarker"})) {
            page.nextMarker = text;
        }
    });
    // Every well-formed document reaches the callback at least once, so its root was checked.
    if (!wellFormed || !rootOk || !truncatedOk)
        return std::nullopt;
    return page;
}

std::string parseErrorCode(std::string_view xml)
{
    std::string code;
    bool rootOk = true;
    const bool wellFormed = walk(xml, [&](const std::vector<std::string_view>& path, const std::string& text) {
        if (path.front() != "Error")
            rootOk = false;
        else if (isPath(path, {"Error", "Code"}))
            code = text;
    });
    return wellFormed && rootOk ? code : std::string();
}

} // namespace zv::cloud
