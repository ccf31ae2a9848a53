// A stand-in for the acquisition application started as a viewer (test-only). It records, in
// the folder named by ZV_FAKE_VIEWER_DIR, what it was given and what it received, one file per
// fact, each written aside and renamed, so that a test can wait for it:
// - "launch-<n>" (n: the first number without such a file): its arguments, one a line, then
//   "token=<ZV_TCP_LINK_TOKEN>" and "pid=<process id>";
// - "launch-<n>-line-<k>": the k-th line (from 0, without its "\n") received on its "-p=" port.
// With ZV_FAKE_VIEWER_REFUSE set it opens no port and ends at once (code 3), so every connection
// is refused. With ZV_FAKE_VIEWER_CHATTY set it first writes 1 MiB to its standard output, as a
// viewer that logs to its console does.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

bool writeRecord(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable("ZV_FAKE_VIEWER_DIR");
    if (folder.isEmpty()) {
        std::fprintf(stderr, "ZV_FAKE_VIEWER_DIR is not set\n");
        return 2;
    }
    const QDir dir(folder);
    int launch = 0;
    while (dir.exists(QStringLiteral("launch-%1").arg(launch)))
        ++launch;
    const QString prefix = dir.absoluteFilePath(QStringLiteral("launch-%1").arg(launch));

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    quint16 port = 0;
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("-p=")))
            port = static_cast<quint16>(argument.mid(3).toUInt());

    if (qEnvironmentVariableIsSet("ZV_FAKE_VIEWER_CHATTY")) {
        const QByteArray line(1023, 'x');
        for (int i = 0; i < 1024; ++i) {
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }
    const bool refuse = qEnvironmentVariableIsSet("ZV_FAKE_VIEWER_REFUSE");
    QTcpServer server;
    if (!refuse && !server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "cannot listen on %u\n", port);
        return 2;
    }
    QByteArray record = arguments.join(QLatin1Char('\n')).toUtf8();
    record += "\ntoken=" + qgetenv("ZV_TCP_LINK_TOKEN") + "\npid=" + QByteArray::number(app.applicationPid()) + "\n";
    if (!writeRecord(prefix, record))
        return 2;
    if (refuse)
        return 3;

    int lineCount = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, pending] {
                pending->append(socket->readAll());
                qsizetype end = 0;
                while ((end = pending->indexOf('\n')) >= 0) {
                    writeRecord(prefix + QStringLiteral("-line-%1").arg(lineCount++), pending->left(end));
                    pending->remove(0, end + 1);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return app.exec();
}
