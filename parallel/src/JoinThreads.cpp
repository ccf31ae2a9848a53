#include <parallel/JoinThreads.h>

namespace zv {

JoinThreads::JoinThreads(std::vector<std::thread>& threads)
    : threads_(threads)
{
}

JoinThreads::~JoinThreads()
{
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

} // namespace zv
