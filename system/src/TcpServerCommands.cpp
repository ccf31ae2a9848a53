#include <system/TcpServerCommands.h>

#include <system/LogAndThrow.h>
#include <system/TcpCommandLineReader.h>

#include <definitions/sarnik/zv_paths.h>

#include <boost/filesystem/operations.hpp>

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace zv {

namespace {

/// A line (or the first line) must be complete within this time of its first byte.
constexpr std::chrono::seconds REQUEST_TIME{5};

std::string drawToken()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex().toStdString();
}

/// Writes the token readable by this user only; the folder is this user's alone too.
void writeTokenFile(const boost::filesystem::path& file, const std::string& token)
{
    const boost::filesystem::path folder = file.parent_path();
    boost::system::error_code error;
    boost::filesystem::create_directories(folder, error);
    if (error || ::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error("Unable to prepare the folder of the TCP link's token: " + folder.string());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("Unable to write the TCP link's token: " + file.string() + ": "
                                 + std::strerror(errno));
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
    ::close(fd);
    if (!written) {
        boost::filesystem::remove(file, error);
        throw std::runtime_error("Unable to write the TCP link's token: " + file.string());
    }
}

/// One connection's own reader and deadline, from its accept until its socket goes.
struct Session
{
    explicit Session(const std::string& token) : reader(token)
    {
        deadline.setSingleShot(true);
        deadline.setInterval(REQUEST_TIME);
        // A coarse timer may fire 5 % early.
        deadline.setTimerType(Qt::PreciseTimer);
    }
    system::TcpCommandLineReader reader;
    QTimer deadline;
};

} // namespace

class TcpServerCommands::Pimpl
{
public:
    std::string token;
    /// Set when this server wrote the token file.
    std::optional<boost::filesystem::path> tokenFile;
    /// Every open connection's, the current one's and those still waiting to show the token.
    std::unordered_map<const QTcpSocket*, std::unique_ptr<Session>> sessions;
};

TcpServerCommands::TcpServerCommands(std::uint16_t port, QObject* parent)
    : TcpSarnikServer(port, parent), m_d(std::make_unique<Pimpl>())
{
    const char* given = std::getenv(TOKEN_VARIABLE);
    if (given && *given) {
        m_d->token = given;
    } else {
        m_d->token = drawToken();
        const boost::filesystem::path file = tokenFilePath(port);
        writeTokenFile(file, m_d->token);
        m_d->tokenFile = file;
    }
}

TcpServerCommands::~TcpServerCommands()
{
    if (m_d->tokenFile) {
        boost::system::error_code error;
        boost::filesystem::remove(*m_d->tokenFile, error);
    }
}

boost::filesystem::path TcpServerCommands::tokenFilePath(std::uint16_t port)
{
    return getUserQuorDirPath() / "run" / ("tcp-link-" + std::to_string(port) + ".token");
}

// A newcomer has its own reader and deadline: it becomes the current connection (and replaces
// the one that was) only once its token line is accepted, so a stranger can neither cut the
// admitted client nor feed its reader.
void TcpServerCommands::connectionAccepted(QTcpSocket* socket)
{
    auto session = std::make_unique<Session>(m_d->token);
    Session* own = session.get();
    m_d->sessions[socket] = std::move(session);
    connect(&own->deadline, &QTimer::timeout, this, [this, socket] {
        system::systemLog()->warn("{}:{} TCP connection closed: its command did not complete in time", ZV_HERE);
        closeConnection(socket);
    });
    connect(socket, &QTcpSocket::disconnected, this, [own] { own->deadline.stop(); });
    // The server deletes a closed socket later, outside its handlers.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_d->sessions.erase(socket); });
    own->deadline.start();
}

void TcpServerCommands::processData(QTcpSocket* socket, const QByteArray& bytes)
{
    const auto found = m_d->sessions.find(socket);
    if (found == m_d->sessions.end())
        return;
    Session& session = *found->second;
    const bool wasAuthenticated = session.reader.authenticated();
    bool lineEnded = false;
    // Lines are decoded whole: a character split between two reads arrives unchanged.
    const auto verdict = session.reader.feed(
        bytes.constData(), static_cast<std::size_t>(bytes.size()), [this, socket, &lineEnded](const std::string& line) {
            lineEnded = true;
            admit(socket);
            if (isCurrent(socket))
                processLine(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        });
    switch (verdict) {
    case system::TcpCommandLineReader::Verdict::Continue:
        break;
    case system::TcpCommandLineReader::Verdict::Refused:
        system::systemLog()->warn("{}:{} TCP connection refused: its first line did not carry the link's token",
                                  ZV_HERE);
        closeConnection(socket);
        return;
    case system::TcpCommandLineReader::Verdict::Overlong:
        system::systemLog()->warn("{}:{} TCP connection closed: a line exceeded {} bytes", ZV_HERE,
                                  system::TcpCommandLineReader::MAX_LINE);
        closeConnection(socket);
        return;
    }
    if (session.reader.authenticated())
        admit(socket);
    // An admitted connection may stay idle; an unfinished line has a limited time from its own
    // first byte. A line that begins in this read, behind one that ended here (the token line
    // included), starts its time anew; one that only grew keeps the time it had.
    const bool lineBegunHere = lineEnded || (session.reader.authenticated() && !wasAuthenticated);
    if (session.reader.authenticated() && !session.reader.waiting())
        session.deadline.stop();
    else if (lineBegunHere || !session.deadline.isActive())
        session.deadline.start();
}

void TcpServerCommands::processLine(const QString& line)
{
    system::systemLog()->debug("{}:{} received {}", ZV_HERE, line.toStdString());
    const QStringList parts = line.split('|');
    if (parts.size() != 2) {
        emit commandError();
        return;
    }
    const QString& name = parts[0];
    if (name == "openVol")
        processOpenVol(parts[1]);
    else if (name == "setFrame")
        processSetFrame(parts[1]);
    else if (name == "closeFile")
        processCloseFile(parts[1]);
    else
        emit commandError();
}

void TcpServerCommands::processOpenVol(const QString& argument)
{
    const QStringList parts = argument.split('*');
    if (parts.size() != 2) {
        system::systemLog()->error("{}:{} for openVol command, there should be exactly 2 arguments (got {})", ZV_HERE,
                                   parts.size());
        emit commandError();
        return;
    }
    bool ok = false;
    const std::int64_t timestamp = parts[1].toLongLong(&ok);
    if (!ok) {
        system::systemLog()->error("{}:{} wrong timestamp", ZV_HERE);
        emit commandError();
        return;
    }
    system::systemLog()->debug("{}:{} open vol {},{}", ZV_HERE, parts[0].toStdString(), timestamp);
    emit volFileOpenRequest(parts[0], timestamp);
}

void TcpServerCommands::processSetFrame(const QString& argument)
{
    bool ok = false;
    const std::int64_t msecs = argument.toLongLong(&ok);
    if (ok)
        emit setFrameRequest(msecs);
    else
        emit commandError();
}

void TcpServerCommands::processCloseFile(const QString& argument)
{
    if (!argument.isEmpty())
        system::systemLog()->warn("{}:{} CloseFile command doesn't expect any argument. Ignoring received: {}", ZV_HERE,
                                  argument.toStdString());
    emit closeFileRequest();
}

void TcpServerCommands::closeConnection(QTcpSocket* socket)
{
    if (const auto found = m_d->sessions.find(socket); found != m_d->sessions.end())
        found->second->deadline.stop();
    socket->abort();
}

} // namespace zv
