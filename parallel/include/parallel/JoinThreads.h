#pragma once

#include <thread>
#include <vector>

namespace zv {

// Joins the joinable threads of a vector when it goes out of scope, in vector order.
class JoinThreads
{
public:
    explicit JoinThreads(std::vector<std::thread>& threads);
    ~JoinThreads();

    JoinThreads(const JoinThreads&) = delete;
    JoinThreads& operator=(const JoinThreads&) = delete;

private:
    std::vector<std::thread>& m_threads;
};

} // namespace zv
