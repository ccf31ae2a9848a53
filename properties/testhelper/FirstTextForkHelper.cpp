// The process's first property text made on one thread while the main thread forks, the making
// held at the fork: the child makes a text of its own and ends with 0, or waits for ever for the
// texts being made (the parent ends with 2 once the child has not ended within 20 s).
//
// This program's own operator new holds the thread that makes the first text at its first large
// allocation, which only the making of the process's set of texts asks for, until the fork is
// done; a set made before (as the library loads) is never made there, and the thread goes on.

#include <properties/detail/PropertyText.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the texts' set takes at once (its shards); a text's own allocations are far smaller.
constexpr std::size_t LARGE = 1024;

std::atomic<long> makerTid{0};
std::atomic<bool> held{false};
std::atomic<bool> released{false};
std::atomic<bool> made{false};

long threadId()
{
    return ::syscall(SYS_gettid);
}

} // namespace

void* operator new(std::size_t size)
{
    if (size >= LARGE && !released.load() && makerTid.load() == threadId()) {
        held = true;
        while (!released.load())
            std::this_thread::yield();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

int main()
{
    std::thread maker([] {
        makerTid = threadId();
        (void)zv::detail::PropertyText("the_first_text_of_the_process");
        made = true;
    });
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!held.load() && !made.load() && std::chrono::steady_clock::now() < ready)
        std::this_thread::yield();
    const pid_t child = ::fork();
    if (child == 0) {
        const zv::detail::PropertyText own("made_in_the_child");
        std::_Exit(own.isShared() ? 0 : 1);
    }
    released = true;
    maker.join();
    if (child < 0)
        return 4;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::puts(held ? "forked while the texts were made: the child waited for ever"
                           : "the child waited for ever");
            return 2;
        }
        std::this_thread::yield();
    }
    std::puts(held ? "forked while the texts were made" : "forked once the first text was made");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}
