// downloadObject of a 200 MB object from s3rver against curl fetching the same object from the
// same server: throughput ratio (ours / curl's) and peak resident size of this process.

#include <testsupport/PeerProcess.h>

#include <cloud/IS3Client.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

// 200 MiB, that is 209,715,200 bytes; the source file is written as 200 blocks of 1 MiB.
constexpr std::size_t SIZE = 200u << 20;

struct Fixture
{
    std::filesystem::path dir;
    std::unique_ptr<zv::test::PeerProcess> peer;
    std::string url;
    bool ready = false;
};

// Starts the server, uploads the object and sets the client's environment on the first call only;
// both benchmarks and main then share the result. On failure ready stays false, and callers must
// check it before they use the url.
Fixture& fixture()
{
    static Fixture f = [] {
        Fixture made;
        // The process id in the name keeps simultaneous runs out of each other's folders.
        made.dir = std::filesystem::temp_directory_path() / ("cloud_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(made.dir / "store");
        const int port = zv::test::freePort();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const std::string script = std::string(ZV_S3RVER_DIR_DEFAULT) + "/node_modules/s3rver/bin/s3rver.js";
        made.peer = std::make_unique<zv::test::PeerProcess>(
            std::vector<std::string>{"node", script, "-d", (made.dir / "store").string(), "-a", "127.0.0.1", "-p",
                                     std::to_string(port), "--configure-bucket", "zvdata"});
        // The upload must not start before the server listens, so this waits up to 60 seconds for
        // its message. On a timeout the fixture is returned with an empty url.
        if (!made.peer->waitFor("listening on " + address, std::chrono::seconds(60))) {
            std::fprintf(stderr, "s3rver did not start (run scripts/setup): %s\n", made.peer->output().c_str());
            return made;
        }
        made.url = "http://" + address + "/";
        {
            std::ofstream out(made.dir / "source.bin", std::ios::binary);
            std::string block(1 << 20, 'q');
            for (std::size_t i = 0; i < SIZE / block.size(); ++i)
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const std::string upload = "curl -sS -f --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER "
                                   "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' -T "
                                   + (made.dir / "source.bin").string() + " " + made.url + "zvdata/large.bin";
        // With -f curl exits with an error on an HTTP failure too, so a zero status means that the
        // server accepted the object. The local source is then no longer needed.
        made.ready = std::system(upload.c_str()) == 0;
        std::filesystem::remove(made.dir / "source.bin");
        ::setenv("ZV_S3_ENDPOINT_URL", made.url.c_str(), 1);
        ::setenv("ZV_S3_PAIR_A_KEY", "S3RVER", 1);
        ::setenv("ZV_S3_PAIR_A_SECRET", "S3RVER", 1);
        return made;
    }();
    return f;
}

void BM_DownloadObject(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no s3rver");
        return;
    }
    // The client is created after fixture() has put the endpoint and the key pair into the
    // environment. Creation stays outside the timing.
    auto s3 = zv::cloud::createS3Client(zv::cloud::S3Server::Aws, zv::cloud::AwsS3Bucket::Data);
    for (auto _ : state) {
        if (!s3->downloadObject("large.bin", (f.dir / "ours.bin").string()))
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB, so 51,200 shows as 50 MiB. It is the peak of the whole process
    // life up to here, including the fixture's set-up, but without child processes such as curl or
    // the server.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CurlDownload(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no s3rver");
        return;
    }
    const std::string command = "curl -sS -f --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER "
                                "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' -o "
                                + (f.dir / "curl.bin").string() + " " + f.url + "zvdata/large.bin";
    // Each iteration starts a shell and a new curl process, and that start-up counts towards
    // curl's time. Over 200 MiB it weighs far less than it would for a small object.
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
}

// The wall clock is essential for the curl case, whose work happens in a child process that this
// process's CPU time does not show. The fixed count of 3 becomes part of the run's name, which the
// reporter looks up in full.
BENCHMARK(BM_DownloadObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// The usual table, then ours / curl's throughput.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            // Failed runs are left out, so a missing server leads to no ratio instead of a wrong
            // one.
            if (!run.error_occurred && found != run.counters.end())
                m_rates[run.benchmark_name()] = found->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // These names must match the registrations exactly: "/iterations:3" comes from
        // Iterations(3) and "/real_time" from UseRealTime(). If either registration changes
        // without them, the lookup finds nothing and the ratio is not printed.
        const auto ours = m_rates.find("BM_DownloadObject/iterations:3/real_time");
        const auto curl = m_rates.find("BM_CurlDownload/iterations:3/real_time");
        if (ours != m_rates.end() && curl != m_rates.end() && curl->second > 0)
            std::printf("downloadObject / curl throughput: %.2f\n", ours->second / curl->second);
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& f = fixture();
    // The server object goes first, because its store lies inside the folder that is deleted next.
    // That deletion also removes both downloaded copies.
    f.peer.reset();
    std::filesystem::remove_all(f.dir);
    return 0;
}
