#include <system/TcpCommandLineReader.h>

#include <utility>

namespace zv::system {

namespace {

constexpr std::string_view AUTH_PREFIX = "auth|";

} // namespace

// The splitter's cap counts the terminator's "\r" too, hence one byte more than the longest line.
TcpCommandLineReader::TcpCommandLineReader(std::string token)
    : m_splitter("\n", MAX_LINE + 1), m_token(std::move(token))
{
}

TcpCommandLineReader::Verdict TcpCommandLineReader::feed(const char* data, std::size_t size,
                                                         const std::function<void(const std::string&)>& onCommand)
{
    if (m_verdict != Verdict::Continue)
        return m_verdict;
    const bool withinCap = m_splitter.feed(data, size, [&](const std::string& received) {
        if (m_verdict != Verdict::Continue)
            return;
        std::string_view line(received);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A whole line may arrive in one chunk larger than the splitter's cap.
        if (line.size() > MAX_LINE) {
            m_verdict = Verdict::Overlong;
            return;
        }
        if (!m_authenticated) {
            const bool admitted = line.substr(0, AUTH_PREFIX.size()) == AUTH_PREFIX
                                  && sameToken(line.substr(AUTH_PREFIX.size()), m_token);
            if (admitted)
                m_authenticated = true;
            else
                m_verdict = Verdict::Refused;
            return;
        }
        onCommand(std::string(line));
    });
    if (!withinCap && m_verdict == Verdict::Continue)
        m_verdict = Verdict::Overlong;
    return m_verdict;
}

bool sameToken(std::string_view given, std::string_view expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

} // namespace zv::system
