#include "FftWisdom.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>

#include <fftw3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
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

// The writer of a temporary file named as save() names them, "<name>.wisdom.<pid>.XXXXXX";
// nothing for any other name.
std::optional<pid_t> temporaryWriter(std::string_view name)
{
    constexpr std::string_view WISDOM = ".wisdom.";
    constexpr std::size_t RANDOM = 6; // what mkostemp puts in place of XXXXXX
    const auto at = name.rfind(WISDOM);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    const auto rest = name.substr(at + WISDOM.size());
    if (rest.size() < RANDOM + 2 || rest[rest.size() - RANDOM - 1] != '.')
        return std::nullopt;
    const auto random = rest.substr(rest.size() - RANDOM);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const auto digits = rest.substr(0, rest.size() - RANDOM - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // Zero or a negative number would make kill() address process groups.
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0
        || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool writeAll(int fd, std::string_view text)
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

FftWisdom::FftWisdom(std::filesystem::path file) : m_file(std::move(file)) {}

FftWisdom FftWisdom::records() const
{
    if (!enabled())
        return {};
    // "<name>-timings.wisdom": its writers' temporary files are named as the wisdom's are.
    auto name = m_file.stem().string() + "-timings" + m_file.extension().string();
    return FftWisdom(m_file.parent_path() / name);
}

std::optional<std::string> FftWisdom::readText() const
{
    if (!enabled())
        return std::nullopt;
    std::error_code error;
    const auto status = std::filesystem::status(m_file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        log()->info("{}:{} No FFT wisdom yet in {}", ZV_HERE, m_file.string());
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(m_file, error);
    if (error || status.type() != std::filesystem::file_type::regular || size > MAX_WISDOM_BYTES) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: not a readable file of at most {} bytes", ZV_HERE,
                    m_file.string(), MAX_WISDOM_BYTES);
        return std::nullopt;
    }
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: it cannot be read", ZV_HERE, m_file.string());
        return std::nullopt;
    }
    return text.str();
}

bool FftWisdom::importIntoFftw() const
{
    const auto text = readText();
    if (!text)
        return false;
    // FFTW checks the whole text and its own configuration before it takes anything from it.
    if (fftwf_import_wisdom_from_string(text->c_str()) == 0) {
        log()->warn("{}:{} Ignoring the FFT wisdom file {}: not valid wisdom of this FFTW", ZV_HERE, m_file.string());
        return false;
    }
    log()->info("{}:{} FFT wisdom read from {}", ZV_HERE, m_file.string());
    return true;
}

void FftWisdom::removeAbandonedTemporaries() const
{
    if (!enabled())
        return;
    std::error_code error;
    std::filesystem::directory_iterator it(m_file.parent_path(), error);
    // No folder yet, or one that cannot be read: the import says what is wrong with the file.
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const auto path = it->path();
        const auto writer = temporaryWriter(path.filename().string());
        std::error_code typeError;
        if (!writer || it->symlink_status(typeError).type() != std::filesystem::file_type::regular)
            continue;
        // A pid reused since is taken for a live writer: its file stays, which is harmless.
        if (::kill(*writer, 0) == 0 || errno != ESRCH)
            continue;
        if (::unlink(path.c_str()) == 0)
            log()->info("{}:{} Removed {}, left by a writer that ended before it was complete", ZV_HERE, path.string());
        else
            log()->debug("{}:{} Cannot remove {}: {}", ZV_HERE, path.string(), std::strerror(errno));
    }
}

bool FftWisdom::save(const std::string& text, const std::function<void()>& partWritten)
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
    // Named after this process, so that a later process can tell a killed writer's file from a
    // live writer's.
    std::string temporary = m_file.string() + "." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        log()->warn("{}:{} FFT wisdom not saved: cannot create a file in {}: {}", ZV_HERE, folder.string(),
                    std::strerror(errno));
        return false;
    }
    const std::string_view all = text;
    const std::size_t part = all.size() / 2;
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, all.substr(0, part));
    if (written && partWritten)
        partWritten();
    written = written && writeAll(fd, all.substr(part));
    written = ::close(fd) == 0 && written;
    const std::string reason = written ? putFileInPlace(temporary, m_file.string()).reason : std::strerror(errno);
    if (!reason.empty()) {
        ::unlink(temporary.c_str());
        log()->warn("{}:{} FFT wisdom not saved to {}: {}", ZV_HERE, m_file.string(), reason);
        return false;
    }
    m_lastWritten = text;
    log()->debug("{}:{} FFT wisdom saved to {}", ZV_HERE, m_file.string());
    return true;
}

} // namespace zv::gpu::host
