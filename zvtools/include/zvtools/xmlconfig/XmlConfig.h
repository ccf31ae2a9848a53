#pragma once

// One XML document in memory, walked and edited through a single cursor.
//
// Not thread-safe: one object belongs to one thread at a time.

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
} // namespace rapidxml

class XmlConfig
{
public:
    XmlConfig();
    /// Reads and parses the file; the cursor stays null until reset(). Throws
    /// std::runtime_error when the file cannot be read or parsed.
    explicit XmlConfig(const boost::filesystem::path& path);
    /// A new document parsed from the other's printed text, on its base node.
    XmlConfig(const XmlConfig& other);
    XmlConfig& operator=(const XmlConfig&) = delete;
    ~XmlConfig();

    /// Replaces the document by the parsed text; throws std::runtime_error on a parse error.
    void parseXml(const std::string& text);
    std::string str() const;
    /// Prints the document into the file, replacing it all at once (a failed or killed write
    /// leaves the previous file whole); throws std::runtime_error when the file cannot be
    /// created or written completely.
    void write(const boost::filesystem::path& path);

    /// True when the cursor is on a node.
    explicit operator bool() const;

    /// Back to the base node (the document node when no base-node name is set).
    XmlConfig& reset();
    /// Stores the base-node name; on an object without a document, creates one holding a single
    /// element of that name and puts the cursor on it.
    void setBaseNode(const std::string& name);
    /// Takes the name of the node under the cursor as the base-node name.
    void setBaseNode();

    XmlConfig& enterFirstNode(const std::string& name);
    XmlConfig& enterLastNode(const std::string& name);
    XmlConfig& enterParent();
    void pop();
    /// Enters the first child of that name, then each following sibling of the same name,
    /// then null: loop while the object converts to true.
    XmlConfig& travelSiblings(const std::string& name);
    XmlConfig& travelPreviousSibling(const std::string& name);
    std::string& nodeName();

    void appendNode(const std::string& name);
    /// The node must come from this document's pool and be attached nowhere else.
    void appendNode(rapidxml::xml_node<char>* node);
    void insertNode(const std::string& name);
    int deleteNode(const std::string& name);
    int deleteNextSibling(const std::string& name);
    void setAttribute(const std::string& name, const std::string& value);
    void deleteAttribute(const std::string& name);
    std::vector<std::string> listAttributes() const;

    /// Typed readers: a missing, empty or unreadable attribute logs a warning and gives the default.
    std::string getStringAttribute(const std::string& name, const std::string& defaultValue) const;
    int getIntegerAttribute(const std::string& name, int defaultValue) const;
    double getDoubleAttribute(const std::string& name, double defaultValue) const;

private:
    static void warnAboutTrailingText(const char* reader, const std::string& name, const std::string& value,
                                      std::size_t used);
    static std::vector<char> load_from_file(const boost::filesystem::path& path);
    std::string getAttribute(const std::string& name) const;
    char* copyToPool(const std::string& text);

    std::vector<char> m_buffer;
    std::unique_ptr<rapidxml::xml_document<char>> m_document;
    rapidxml::xml_node<char>* m_node = nullptr;
    std::string m_baseNodeName;
    std::string m_nodeName;
};
