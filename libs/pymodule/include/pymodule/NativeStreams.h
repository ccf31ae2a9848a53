#pragma once

// The process's native standard output and error (std::cout, std::cerr) sent to Python's
// sys.stdout and sys.stderr while the modules that asked for it are loaded.
//
// A module's redirect is owned by a capsule in the module (redirect_stdout, redirect_stderr).
// All modules of the interpreter share one chain of redirects per process (kept in the binding
// library's shared data): capsules may die in any order, and the native stream then writes to
// the newest redirect still alive, or to the buffer it had before the first one. When the
// interpreter exits (its atexit hooks run before the modules go), every redirect passes on its
// text and is taken out, so that native writes after that, from exit handlers or static
// destructors, reach the stream's own buffer instead of a finished interpreter.
//
// The chain changes only with the interpreter lock held. Native code on any thread may write
// while a redirect is installed: the buffer takes the lock to hand its text to Python. A
// stream buffer itself is not guarded: as with any std::ostream, writes to the same stream from
// two threads at once must be serialised by their writers.

#include <pymodule/Pybind.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

namespace zv::python {
namespace detail {

/// Holds up to 1024 characters and hands them to a Python stream (write, then flush) when it is
/// full or flushed. Text is decoded as UTF-8: a character cut at the end of a full buffer waits
/// for its remaining bytes, invalid bytes become replacement characters, and a failing Python
/// stream is reported as unraisable and loses the text, so the native stream never goes bad.
class PythonStreamBuffer final : public std::streambuf
{
public:
    static constexpr std::size_t CAPACITY = 1024;

    /// fallback receives the text once the interpreter is gone.
    PythonStreamBuffer(pybind11::object stream, std::streambuf* fallback)
        : m_stream(std::move(stream)), m_fallback(fallback)
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }
    PythonStreamBuffer(const PythonStreamBuffer&) = delete;
    PythonStreamBuffer& operator=(const PythonStreamBuffer&) = delete;
    /// Drops the Python stream: the caller holds the interpreter lock.
    ~PythonStreamBuffer() override = default;

    /// Passes on everything held, a cut character included.
    void passAll() { pass(true); }

protected:
    int_type overflow(int_type c) override
    {
        pass(false);
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        pass(false);
        return 0;
    }

private:
    /// The length of the longest prefix that ends on a whole UTF-8 character.
    static std::size_t wholeCharacters(const char* text, std::size_t size)
    {
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(text[size - back]);
            if ((byte & 0xC0) == 0x80)
                continue;
            const std::size_t length = (byte & 0xE0) == 0xC0   ? 2
                                       : (byte & 0xF0) == 0xE0 ? 3
                                       : (byte & 0xF8) == 0xF0 ? 4
                                                               : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    void pass(bool all)
    {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t ready = all ? size : wholeCharacters(pbase(), size);
        if (ready > 0)
            write(pbase(), ready);
        const std::size_t rest = size - ready;
        std::memmove(m_buffer.data(), m_buffer.data() + ready, rest);
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        pbump(static_cast<int>(rest));
    }

    void write(const char* text, std::size_t size)
    {
        if (!Py_IsInitialized()) {
            if (m_fallback)
                m_fallback->sputn(text, static_cast<std::streamsize>(size));
            return;
        }
        pybind11::gil_scoped_acquire lock;
        try {
            PyObject* decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "replace");
            if (!decoded)
                throw pybind11::error_already_set();
            m_stream.attr("write")(pybind11::reinterpret_steal<pybind11::str>(decoded));
            m_stream.attr("flush")();
        } catch (pybind11::error_already_set& error) {
            error.discard_as_unraisable(m_stream);
        }
    }

    pybind11::object m_stream;
    std::streambuf* m_fallback;
    std::array<char, CAPACITY> m_buffer{};
};

/// The redirects of the process, oldest first, for std::cout and std::cerr.
struct NativeStreamChain
{
    struct Stream
    {
        std::ostream* native;
        std::streambuf* original = nullptr; // the buffer before the first redirect still alive
        std::vector<PythonStreamBuffer*> redirects;
    };

    std::array<Stream, 2> streams{Stream{&std::cout, nullptr, {}}, Stream{&std::cerr, nullptr, {}}};
    bool detached = false; // the interpreter is exiting: nothing is installed any more
};

/// The process's chain, or none before the first redirect.
inline NativeStreamChain* existingNativeStreamChain()
{
    return static_cast<NativeStreamChain*>(pybind11::get_shared_data("zv.native_stream_chain.1"));
}

/// At interpreter exit: every redirect passes on its text and the streams get their own buffers back.
inline void detachNativeStreams()
{
    auto* chain = existingNativeStreamChain();
    if (!chain)
        return;
    chain->detached = true;
    for (auto& stream : chain->streams) {
        for (auto* redirect : stream.redirects)
            redirect->passAll();
        const auto current = stream.native->rdbuf();
        if (std::find(stream.redirects.begin(), stream.redirects.end(), current) != stream.redirects.end())
            stream.native->rdbuf(stream.original);
        stream.redirects.clear();
    }
}

/// Created once per process, and never freed: it outlives every module that uses it.
inline NativeStreamChain& nativeStreamChain()
{
    if (auto* chain = existingNativeStreamChain())
        return *chain;
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function(&detachNativeStreams));
    return *static_cast<NativeStreamChain*>(
        pybind11::set_shared_data("zv.native_stream_chain.1", new NativeStreamChain));
}

/// The capsule's destructor, with the interpreter lock held: takes the redirect out wherever it
/// is in the chain.
inline void releaseRedirect(void* pointer)
{
    std::unique_ptr<PythonStreamBuffer> buffer(static_cast<PythonStreamBuffer*>(pointer));
    auto* chain = existingNativeStreamChain();
    if (!chain)
        return;
    for (auto& stream : chain->streams) {
        const auto found = std::find(stream.redirects.begin(), stream.redirects.end(), buffer.get());
        if (found == stream.redirects.end())
            continue;
        buffer->passAll();
        stream.redirects.erase(found);
        // A buffer that someone else installed since stays where it is.
        if (stream.native->rdbuf() == buffer.get())
            stream.native->rdbuf(stream.redirects.empty() ? stream.original : stream.redirects.back());
    }
}

} // namespace detail

/// Sends std::cout to sys.stdout and std::cerr to sys.stderr, each only when the Python stream
/// is not None, owned by the module attributes redirect_stdout and redirect_stderr. Native
/// output goes to the Python stream of the module that redirected last and is still loaded.
/// Python errors (no sys, an attribute that cannot be set) propagate.
inline void redirectNativeStreams(pybind11::module_& module)
{
    static constexpr std::array<std::array<const char*, 2>, 2> names{
        {{"stdout", "redirect_stdout"}, {"stderr", "redirect_stderr"}}};
    const auto sys = pybind11::module_::import("sys");
    auto& chain = detail::nativeStreamChain();
    if (chain.detached)
        return;
    for (std::size_t i = 0; i < names.size(); ++i) {
        pybind11::object target = sys.attr(names[i][0]);
        if (target.is_none())
            continue;
        auto& stream = chain.streams[i];
        if (stream.redirects.empty())
            stream.original = stream.native->rdbuf();
        auto buffer = std::make_unique<detail::PythonStreamBuffer>(std::move(target), stream.original);
        pybind11::capsule owner(buffer.get(), &detail::releaseRedirect);
        auto* installed = buffer.release();
        // What was written before belongs to the buffer it was written to.
        stream.native->flush();
        stream.redirects.push_back(installed);
        stream.native->rdbuf(installed);
        module.attr(names[i][1]) = owner;
    }
}

} // namespace zv::python
