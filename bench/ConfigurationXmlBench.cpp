// Reading a 100 KB microscope configuration with its signature check, against RapidXML's parse of
// the same text alone: the cost of the reader and the RSA check on top of the parse.

#include <definitions/sarnik/zv_paths.h>
#include <devices/ConfigurationXml.h>

#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A public key only: the check runs completely and answers false.
const char* const VALIDATION_KEY = "-----BEGIN PUBLIC KEY-----\n"
                                   "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDtkSkFqTRmFocTopyOBOueoRXQ\n"
                                   "l9Fbr0LidqTZaN9TklxGlyBIfFnuingxjqgAuKl3ThULD30G2nI2f+gL+Tt9qauU\n"
                                   "3IUz5UphgWalzBfz2g3fIc0RNhtJeHif6C6Sp4snzsks08mU5PyL6/qFB6AjakRj\n"
                                   "e7jlZHXMAW7yLDsu5wIDAQAB\n"
                                   "-----END PUBLIC KEY-----\n";

/// The golden test document grown to 100 KB with search vectors, with a signature value.
const std::string& document()
{
    static const std::string text = [] {
        std::ifstream in(ZV_CONFIGURATION_GOLDEN, std::ios::binary);
        std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t first = golden.find("\t\t<searchVector ");
        const std::string vector = golden.substr(first, golden.find('\n', first) + 1 - first);
        std::string grown = golden;
        while (grown.size() < 100 * 1024)
            grown.insert(first, vector);
        const std::string blank = "signature=\"\"";
        grown.replace(grown.find(blank), blank.size(), "signature=\"" + std::string(344, 'A') + "\"");
        return grown;
    }();
    return text;
}

void installKey()
{
    static const QTemporaryDir folder;
    static const auto path = std::make_shared<boost::filesystem::path>(folder.path().toStdString());
    std::ofstream((*path / "config_validation.pem").string()) << VALIDATION_KEY;
    zv::tests::pushTestingPublicKeysPath(path);
}

void rapidXmlParse(const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> parsed;
    parsed.parse<0>(buffer.data());
    benchmark::DoNotOptimize(parsed.first_node());
}

double secondsPer(int count, const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

/// Reports "ratio": the time of one read over the time of one RapidXML parse, both measured here.
void BM_ReadWithSignatureCheck(benchmark::State& state)
{
    installKey();
    const std::string& text = document();
    const double parse = secondsPer(500, [&] { rapidXmlParse(text); });
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        zv::Configuration c = zv::configFromXml(text);
        benchmark::DoNotOptimize(c);
    }
    const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                        / static_cast<double>(state.iterations());
    state.counters["ratio"] = read / parse;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RapidXmlParse(benchmark::State& state)
{
    const std::string& text = document();
    for (auto _ : state)
        rapidXmlParse(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(BM_ReadWithSignatureCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidXmlParse)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
