// Preloaded into a program (LD_PRELOAD) by the tests of the program's end. It stands in for
// OpenSSL's clean-up, which OpenSSL registers as its exit handler unless the process took it
// without one, and says so on the error stream when that clean-up runs before it hands over to
// OpenSSL's own; its own exit handler says that the program ended through its exit handlers, as a
// normal end does.

#include <openssl/crypto.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void tell(const char* text)
{
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

void tellTheEnd()
{
    tell("\nThe program ended through its exit handlers\n");
}

__attribute__((constructor)) void registerAtLoad()
{
    std::atexit(&tellTheEnd);
}

} // namespace

extern "C" void OPENSSL_cleanup(void)
{
    tell("\nOpenSSL's exit handler freed its state before the program's end\n");
    using Cleanup = void (*)();
    if (auto* own = reinterpret_cast<Cleanup>(::dlvsym(RTLD_NEXT, "OPENSSL_cleanup", "OPENSSL_3.0.0")))
        own();
}
