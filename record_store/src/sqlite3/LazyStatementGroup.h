#pragma once

// One statement group of a transaction, made the first time an operation needs it: a transaction
// prepares only the statements it uses, each at most once. A group whose statements fail to
// prepare leaves the slot empty and is tried again at the next use.

#include <memory>
#include <mutex>

struct sqlite3;

namespace zv::storage {

template <class Group>
class LazyStatementGroup
{
public:
    explicit LazyStatementGroup(sqlite3* db) : m_db(db) {}
    LazyStatementGroup(const LazyStatementGroup&) = delete;
    LazyStatementGroup& operator=(const LazyStatementGroup&) = delete;

    Group* get()
    {
        std::lock_guard lock(m_mutex);
        if (!m_instance)
            m_instance = std::make_unique<Group>(m_db);
        return m_instance.get();
    }

    bool created() const
    {
        std::lock_guard lock(m_mutex);
        return m_instance != nullptr;
    }

private:
    std::unique_ptr<Group> m_instance;
    sqlite3* m_db;
    mutable std::mutex m_mutex;
};

} // namespace zv::storage
