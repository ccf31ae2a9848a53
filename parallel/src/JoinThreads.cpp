/*
 * Joins whatever threads the referenced vector holds at destruction, including later additions.
 */
#include <parallel/JoinThreads.h>

namespace zv {

JoinThreads::JoinThreads(std::vector<std::thread>& threads) : m_threads(threads) {}

JoinThreads::~JoinThreads()
{
    for (std::thread& thread : m_threads) {
        // Joining a non-joinable thread throws, which would terminate here.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

} // namespace zv
