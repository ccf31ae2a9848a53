#include "FftWisdom.h"

#include <logging/Logger.h>

#include <fftw3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace zv::gpu::host {
namespace {

// Far above any real wisdom (a few kilobytes per shape): a larger file is not ours.
constexpr std::uintmax_t MAX_WISDOM_BYTES = 16u << 20;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Cuda");
}

std::filesystem::path cacheFolder()
{
    // Relative values are invalid by the XDG rules and would depend on the working folder.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return cache;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".cache";
    return {};
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

FftWisdom FftWisdom::fromEnvironment(int threads)
{
    if (const char* mode = std::getenv("ZV_FFTW_WISDOM"); mode != nullptr && std::string_view(mode) == "off")
        return {};
    const auto cache = cacheFolder();
    if (cache.empty()) {
        log()->warn("{}:{} No cache folder for the FFT wisdom (neither XDG_CACHE_HOME nor HOME is set)", ZV_HERE);
        return {};
    }
    return FftWisdom(cache / "Quorbel" / "fftw" / ("fftwf-" + std::to_string(threads) + "threads.wisdom"));
}

FftWisdom::FftWisdom(std::filesystem::path file)
    : m_file(std::move(file))
{
}

bool FftWisdom::importIntoFftw() const
{
    if (!enabled())
        return false;
    std::error_code error;
    const auto status = std::filesystem::status(m_file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        log()->info("{}:{} No FFT wisdom yet in {}", ZV_HERE, m_file.string());
        return false;
    }
    const auto size = std::filesystem::file_size(m_file, error);
    if (error || status.type() != std::filesystem::file_type::regular || size > MAX_WISDOM_BYTES) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: not a readable file of at most {} bytes", ZV_HERE,
                    m_file.string(), MAX_WISDOM_BYTES);
        return false;
    }
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: it cannot be read", ZV_HERE, m_file.string());
        return false;
    }
    // FFTW checks the whole text and its own configuration before it takes anything from it.
    if (fftwf_import_wisdom_from_string(text.str().c_str()) == 0) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: not valid wisdom of this FFTW", ZV_HERE, m_file.string());
        return false;
    }
    log()->info("{}:{} FFT wisdom read from {}", ZV_HERE, m_file.string());
    return true;
}

bool FftWisdom::save(const std::string& text)
{
    if (!enabled() || text == m_lastWritten)
        return false;
    const auto folder = m_file.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (!error)
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
        if (error) {
            log()->warn("{}:{} FFT wisdom not saved: cannot create {}: {}", ZV_HERE, folder.string(), error.message());
            return false;
        }
    }
    std::string temporary = m_file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        log()->warn("{}:{} FFT wisdom not saved: cannot create a file in {}: {}", ZV_HERE, folder.string(),
                    std::strerror(errno));
        return false;
    }
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), m_file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        log()->warn("{}:{} FFT wisdom not saved to {}: {}", ZV_HERE, m_file.string(), std::strerror(code));
        return false;
    }
    m_lastWritten = text;
    log()->debug("{}:{} FFT wisdom saved to {}", ZV_HERE, m_file.string());
    return true;
}

} // namespace zv::gpu::host
