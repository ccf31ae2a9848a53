#pragma once

// curl as the independent HTTP client of the server tests.

#include <testsupport/ChildProcess.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::test {

struct CurlAnswer
{
    int status = 0; // 0: no HTTP answer at all
    std::string body;
    int exitCode = -1; // 7: nobody listens
};

inline CurlAnswer curl(const std::string& method, int port, const std::string& path,
                       const std::optional<std::string>& body = std::nullopt,
                       const std::vector<std::string>& headers = {})
{
    // Silent mode keeps the progress meter out of the output, and the proxy exclusion makes curl
    // connect directly whatever the environment sets.
    std::vector<std::string> argv{"curl",
                                  "-s",
                                  "--noproxy",
                                  "*",
                                  "-X",
                                  method,
                                  "-w",
                                  "\n%{http_code}",
                                  "http://127.0.0.1:" + std::to_string(port) + path};
    if (body)
        argv.insert(argv.end(), {"--data-binary", *body});
    for (const std::string& header : headers)
        argv.insert(argv.end(), {"-H", header});
    const ChildOutcome outcome = runProgram(argv);
    CurlAnswer answer;
    answer.exitCode = outcome.exitCode;
    // The last newline is the one written before the code, so newlines within the body stay in it.
    const auto split = outcome.output.rfind('\n');
    if (split != std::string::npos) {
        answer.body = outcome.output.substr(0, split);
        // The leading zero keeps stoi from throwing on an empty text. "200" is read as "0200",
        // which gives 200, and curl's "000" for no answer gives 0.
        answer.status = std::stoi("0" + outcome.output.substr(split + 1));
    }
    return answer;
}

} // namespace zv::test
