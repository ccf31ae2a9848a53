#include "testsupport/PrivateDisplay.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/PeerProcess.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zv::test {

namespace {

std::string randomCookie()
{
    std::random_device device;
    std::string cookie;
    static constexpr char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        cookie += HEX[device() % 16];
    return cookie;
}

void addCookie(const std::string& file, const std::string& display, const std::string& cookie)
{
    const ChildOutcome outcome = runProgram({"xauth", "-q", "-f", file, "add", display, "MIT-MAGIC-COOKIE-1", cookie});
    if (!outcome.exited || outcome.exitCode != 0)
        throw std::runtime_error("xauth could not add the private display's cookie: " + outcome.output);
}

bool isNumber(const std::string& line)
{
    return !line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

PrivateDisplay::PrivateDisplay()
{
    const std::string auth = xauthority();
    std::ofstream(auth).flush();
    const std::string cookie = randomCookie();
    // The server takes the cookie whatever display number its entry names.
    addCookie(auth, ":0", cookie);
    // Xvfb writes its display number on standard output once it accepts connections.
    m_server = std::make_unique<PeerProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-auth", auth});
    for (;;) {
        const std::optional<std::string> line = m_server->nextLine(CHILD_TIMEOUT);
        if (!line)
            throw std::runtime_error("Xvfb did not start: " + m_server->output());
        if (isNumber(*line)) {
            m_name = ":" + *line;
            break;
        }
    }
    addCookie(auth, m_name, cookie);
}

PrivateDisplay::~PrivateDisplay() = default;

std::string PrivateDisplay::xauthority() const
{
    return (m_dir / "Xauthority").string();
}

} // namespace zv::test
