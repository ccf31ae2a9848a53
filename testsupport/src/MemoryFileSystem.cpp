#include "testsupport/MemoryFileSystem.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>
#include <vector>

namespace zv::test {

namespace {

[[noreturn]] void fail(const char* operation, const Path& path, std::errc code)
{
    throw std::filesystem::filesystem_error(operation, path.asStd(), std::make_error_code(code));
}

} // namespace

MemoryFileSystem::MemoryFileSystem(const Path& tempFolder) : m_tempFolder(tempFolder)
{
    m_nodes["/"].directory = true;
    createDirectoriesLocked(tempFolder);
}

std::string MemoryFileSystem::key(const Path& path)
{
    std::filesystem::path p = path.asStd();
    if (!p.is_absolute())
        p = std::filesystem::path("/") / p;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string MemoryFileSystem::parentKey(const std::string& key)
{
    const auto slash = key.find_last_of('/');
    return slash == 0 ? std::string("/") : key.substr(0, slash);
}

bool MemoryFileSystem::below(const std::string& key, const std::set<std::string>& roots) const
{
    for (std::string k = key;; k = parentKey(k)) {
        if (roots.count(k))
            return true;
        if (k == "/")
            return false;
    }
}

void MemoryFileSystem::checkAccess(const char* operation, const Path& path, const std::string& key) const
{
    if (below(key, m_denied))
        fail(operation, path, std::errc::permission_denied);
}

const MemoryFileSystem::Node* MemoryFileSystem::find(const std::string& key) const
{
    const auto it = m_nodes.find(key);
    return it == m_nodes.end() ? nullptr : &it->second;
}

bool MemoryFileSystem::hasChildren(const std::string& key) const
{
    const std::string prefix = key == "/" ? key : key + "/";
    const auto it = m_nodes.upper_bound(prefix);
    return it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

bool MemoryFileSystem::exists(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("exists", path, k);
    return find(k) != nullptr;
}

bool MemoryFileSystem::isDirectory(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("status", path, k);
    const Node* node = find(k);
    return node && node->directory;
}

bool MemoryFileSystem::isRegularFile(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("status", path, k);
    const Node* node = find(k);
    return node && !node->directory;
}

bool MemoryFileSystem::isEmpty(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("is_empty", path, k);
    const Node* node = find(k);
    if (!node)
        fail("is_empty", path, std::errc::no_such_file_or_directory);
    return node->directory ? !hasChildren(k) : node->data.isEmpty();
}

bool MemoryFileSystem::isWritable(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    const Node* node = find(k);
    return node && !node->directory && !node->readOnly && !below(k, m_denied);
}

bool MemoryFileSystem::copyFile(const Path& source, const Path& target)
{
    std::lock_guard lock(m_mutex);
    const std::string s = key(source);
    const std::string t = key(target);
    checkAccess("copy_file", source, s);
    checkAccess("copy_file", target, t);
    const Node* from = find(s);
    if (!from)
        fail("copy_file", source, std::errc::no_such_file_or_directory);
    if (from->directory)
        fail("copy_file", source, std::errc::is_a_directory);
    if (find(t))
        fail("copy_file", target, std::errc::file_exists);
    const Node* parent = find(parentKey(t));
    if (!parent)
        fail("copy_file", target, std::errc::no_such_file_or_directory);
    if (!parent->directory)
        fail("copy_file", target, std::errc::not_a_directory);
    Node copy;
    copy.data = from->data;
    m_nodes[t] = copy;
    return true;
}

bool MemoryFileSystem::remove(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("remove", path, k);
    const Node* node = find(k);
    if (!node)
        return false;
    if (node->directory && hasChildren(k))
        fail("remove", path, std::errc::directory_not_empty);
    m_nodes.erase(k);
    return true;
}

bool MemoryFileSystem::removeAll(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("remove_all", path, k);
    if (!find(k))
        return false;
    const std::string prefix = k == "/" ? k : k + "/";
    for (auto it = m_nodes.lower_bound(prefix);
         it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = m_nodes.erase(it);
    if (k != "/")
        m_nodes.erase(k);
    return true;
}

bool MemoryFileSystem::createDirectories(const Path& path)
{
    std::lock_guard lock(m_mutex);
    return createDirectoriesLocked(path);
}

bool MemoryFileSystem::createDirectoriesLocked(const Path& path)
{
    const std::string k = key(path);
    checkAccess("create_directories", path, k);
    if (const Node* node = find(k)) {
        if (!node->directory)
            fail("create_directories", path, std::errc::file_exists);
        return false;
    }
    std::vector<std::string> missing;
    for (std::string p = k; !find(p); p = parentKey(p))
        missing.push_back(p);
    if (!find(parentKey(missing.back()))->directory)
        fail("create_directories", path, std::errc::not_a_directory);
    for (const auto& p : missing)
        m_nodes[p].directory = true;
    return true;
}

std::vector<Path> MemoryFileSystem::listDirectory(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("directory_iterator", path, k);
    const Node* node = find(k);
    if (!node)
        fail("directory_iterator", path, std::errc::no_such_file_or_directory);
    if (!node->directory)
        fail("directory_iterator", path, std::errc::not_a_directory);
    std::vector<Path> result;
    const std::string prefix = k == "/" ? k : k + "/";
    for (auto it = m_nodes.lower_bound(prefix); it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        const std::string name = it->first.substr(prefix.size());
        if (it->second.directory && name.find('/') == std::string::npos)
            result.emplace_back(path.asStd() / name);
    }
    return result;
}

QByteArray MemoryFileSystem::readAll(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    const Node* node = find(k);
    if (!node || node->directory || below(k, m_denied))
        return {};
    return node->data;
}

QByteArray MemoryFileSystem::readAtMost(const Path& path, qint64 maxBytes)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    const Node* node = find(k);
    if (maxBytes <= 0 || !node || node->directory || below(k, m_denied))
        return {};
    return node->data.left(maxBytes);
}

bool MemoryFileSystem::canWriteLocked(const std::string& k)
{
    if (m_failNextWrites > 0) {
        --m_failNextWrites;
        return false;
    }
    if (below(k, m_failingWrites) || below(k, m_denied))
        return false;
    const Node* parent = find(parentKey(k));
    return parent && parent->directory;
}

bool MemoryFileSystem::writeAll(const Path& path, const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    if (!canWriteLocked(k))
        return false;
    if (const Node* node = find(k); node && (node->directory || node->readOnly))
        return false;
    Node& node = m_nodes[k];
    node.data = data;
    ++m_writeCount;
    return true;
}

bool MemoryFileSystem::createExclusive(const Path& path, const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    if (find(k) || !canWriteLocked(k))
        return false;
    m_nodes[k].data = data;
    ++m_writeCount;
    return true;
}

void MemoryFileSystem::setPermissions(const Path& path, std::filesystem::perms permissions)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    checkAccess("permissions", path, k);
    const auto it = m_nodes.find(k);
    if (it == m_nodes.end())
        fail("permissions", path, std::errc::no_such_file_or_directory);
    it->second.worldWritable = (permissions & std::filesystem::perms::others_write) != std::filesystem::perms::none;
}

std::string MemoryFileSystem::createOwnedFolders(const Path& base, const Path& folder)
{
    std::lock_guard lock(m_mutex);
    const std::string top = key(base);
    const std::string bottom = key(folder);
    if (bottom != top && bottom.rfind(top == "/" ? top : top + "/", 0) != 0)
        return folder.asString() + " does not lie in " + base.asString();
    std::vector<std::string> levels;
    for (std::string k = bottom; k != top; k = parentKey(k))
        levels.push_back(k);
    levels.push_back(top);
    if (!below(top, m_denied)) {
        try {
            const Node* parent = find(parentKey(top));
            if (!find(top) && !parent)
                createDirectoriesLocked(Path(parentKey(top)));
        } catch (const std::exception&) {
            return base.asString() + " cannot be created";
        }
    }
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (below(*level, m_denied))
            return *level + " cannot be read: Permission denied";
        const Node* node = find(*level);
        if (!node) {
            const Node* parent = find(parentKey(*level));
            if (!parent || !parent->directory)
                return *level + " cannot be created: Not a directory";
            m_nodes[*level].directory = true;
        } else if (!node->directory) {
            return *level + " is not a folder";
        }
    }
    return {};
}

std::string MemoryFileSystem::sha256Hex(const Path& path)
{
    std::lock_guard lock(m_mutex);
    const std::string k = key(path);
    const Node* node = find(k);
    if (!node || node->directory || below(k, m_denied))
        return {};
    return QCryptographicHash::hash(node->data, QCryptographicHash::Sha256).toHex().toStdString();
}

Path MemoryFileSystem::makeTempDirectory()
{
    std::lock_guard lock(m_mutex);
    const Node* temp = find(key(m_tempFolder));
    if (!temp || !temp->directory)
        fail("temp_directory_path", m_tempFolder, std::errc::not_a_directory);
    for (;;) {
        std::string name;
        for (int i = 0; i < 16; ++i) {
            if (i > 0 && i % 4 == 0)
                name += '-';
            name += "0123456789abcdef"[QRandomGenerator::system()->bounded(16)];
        }
        const Path candidate(m_tempFolder.asStd() / name);
        if (createDirectoriesLocked(candidate))
            return candidate;
    }
}

void MemoryFileSystem::failNextWrites(int count)
{
    std::lock_guard lock(m_mutex);
    m_failNextWrites = count;
}

void MemoryFileSystem::failWritesBelow(const Path& path)
{
    std::lock_guard lock(m_mutex);
    m_failingWrites.insert(key(path));
}

void MemoryFileSystem::setReadOnly(const Path& path, bool readOnly)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(key(path));
    if (it != m_nodes.end())
        it->second.readOnly = readOnly;
}

void MemoryFileSystem::setWorldWritable(const Path& path, bool worldWritable)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_nodes.find(key(path));
    if (it != m_nodes.end())
        it->second.worldWritable = worldWritable;
}

bool MemoryFileSystem::isWorldWritable(const Path& path) const
{
    std::lock_guard lock(m_mutex);
    const Node* node = find(key(path));
    return node && node->worldWritable;
}

void MemoryFileSystem::denyAccess(const Path& path)
{
    std::lock_guard lock(m_mutex);
    m_denied.insert(key(path));
}

int MemoryFileSystem::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

} // namespace zv::test
