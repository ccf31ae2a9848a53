#pragma once

#include <string>

namespace zv::test {

/// One entry of an archive that a test builds. A symbolic link carries its target as content.
struct ZipEntryFixture
{
    std::string name;
    std::string content;
    bool symlink = false;
};

} // namespace zv::test
