#pragma once

// The updater program's side of the analysis application's local HTTP API: each operation is
// one request (the update decision: one request, then polls) that turns the answer into plain
// values. A failed request is absorbed: logged by the client, answered with the operation's
// empty value, and the update logic carries on.
//
// Thread: the thread that owns the client; every operation blocks it until its answer is in.

#include <networking/RestClient.h>

#include <foundation/Path.h>
#include <foundation/VersionNumber.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {
class DelayProvider;
}

namespace zv::networking {

class KelvoGateway
{
public:
    /// Every request allows this long for its answer.
    static constexpr RestClient::Milliseconds REQUEST_TIMEOUT{100000.0};

    /// Keeps the client's address: the client must outlive the gateway (and so must delays, which
    /// get the pauses between the polls of the update decision; the process-wide provider when
    /// none is given).
    KelvoGateway(RestClient& client, std::uint16_t port, const DelayProvider* delays = nullptr);
    KelvoGateway(const KelvoGateway&) = default;
    KelvoGateway& operator=(const KelvoGateway&) = default;
    virtual ~KelvoGateway() = default;

    std::uint16_t getPort() const;

    /// 0.0.0.0 without an answer; the reader's or the version parser's error for a bad one.
    virtual VersionNumber getKelvoVersion() const;
    /// Empty without an answer.
    virtual std::string getKelvoReleaseType() const;
    virtual std::string getKelvoInstallationFolder() const;
    /// The versions the user chose to skip; texts that are no version are skipped with a warning.
    virtual std::vector<VersionNumber> getSkipVersions() const;
    /// Asks the user and waits (polling every 100 ms) for the decision: true when accepted.
    virtual bool sendNewUpdateNotification(const VersionNumber& version, const std::string& releaseNotes) const;
    /// Whether an answer came, which is after the user closed the notification.
    virtual bool sendUserNotification(const std::string& title, const std::string& message) const;
    /// Whether the application took the package (it installs it later, on its own): false when
    /// it refused it (an error status) or did not answer. signature: the package's published
    /// Base64 signature, which the application checks again on the bytes it installs.
    virtual bool installKelvoUpdater(const Path& package, const std::string& signature) const;
    /// Always true: the application may be gone before it answers.
    virtual bool quitKelvo() const;
    virtual void close() const;

private:
    RestClient* m_client;
    std::uint16_t m_port;
    const DelayProvider* m_delays;
};

} // namespace zv::networking
