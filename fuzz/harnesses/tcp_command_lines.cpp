// Bytes received on a connection of the TCP command link, cut into command lines. Whatever the
// chunks, the commands and the verdict are those of the whole input fed at once; no command holds
// a line end or exceeds the cap; nothing comes before the token's line or after a refusal.
//
// Input: one byte choosing the chunk size, then the bytes (the token is "t0ken").

#include "FuzzSupport.h"

#include <system/TcpCommandLineReader.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Reader = zv::system::TcpCommandLineReader;

struct Outcome
{
    std::vector<std::string> commands;
    Reader::Verdict verdict = Reader::Verdict::Continue;
};

Outcome readInChunks(const std::string& bytes, std::size_t step)
{
    Reader reader("t0ken");
    Outcome outcome;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string chunk = bytes.substr(at, step);
        const auto before = outcome.commands.size();
        const Reader::Verdict verdict =
            reader.feed(chunk.data(), chunk.size(), [&](const std::string& line) { outcome.commands.push_back(line); });
        if (outcome.verdict != Reader::Verdict::Continue) {
            zv::fuzz::check(verdict == outcome.verdict, "a verdict stays");
            zv::fuzz::check(outcome.commands.size() == before, "nothing after the connection's end");
        }
        outcome.verdict = verdict;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t step = data[0] % 32 + 1;
    const std::string bytes = zv::fuzz::text(data + 1, size - 1);

    const Outcome chunked = readInChunks(bytes, step);
    for (const auto& command : chunked.commands) {
        zv::fuzz::check(command.find('\n') == std::string::npos, "no line end inside a command");
        zv::fuzz::check(command.size() <= Reader::MAX_LINE, "no command above the cap");
    }
    if (!chunked.commands.empty()) {
        // Empty lines before it are dropped; the first line that is not must be the token's.
        const std::string first = bytes.substr(std::min(bytes.find_first_not_of('\n'), bytes.size()));
        zv::fuzz::check(first.rfind("auth|t0ken\n", 0) == 0 || first.rfind("auth|t0ken\r\n", 0) == 0,
                        "commands only after the token's line");
    }

    const Outcome whole = readInChunks(bytes, bytes.size() + 1);
    zv::fuzz::check(chunked.commands == whole.commands, "the same commands as the whole input at once");
    zv::fuzz::check(chunked.verdict == whole.verdict, "the same verdict as the whole input at once");
    return 0;
}
