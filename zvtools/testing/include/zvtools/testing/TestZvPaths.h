#pragma once

#include <zvpaths/ZvPaths.h>

namespace zv::test {

/// Standard folders pointing wherever a test wants them.
class TestZvPaths : public ZvPaths
{
public:
    TestZvPaths(const Path& user, const Path& shared, const Path& bin) : m_user(user), m_shared(shared), m_bin(bin) {}
    Path userQuorDirPath() const override { return m_user; }
    Path publicQuorDirPath() const override { return m_shared; }
    Path binFolderPath() const override { return m_bin; }

private:
    Path m_user;
    Path m_shared;
    Path m_bin;
};

} // namespace zv::test
