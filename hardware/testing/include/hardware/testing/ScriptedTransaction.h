#pragma once

// A transaction whose verdicts come from a script: onReply answers by the line (a default for
// lines not listed), onTimeout gives its own verdict. What the queue did with it is recorded in a
// shared Record, which outlives the transaction (the serial device owns and destroys it).

#include <hardware/serial/SerialTransaction.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::testing {

class ScriptedTransaction : public SerialTransaction
{
public:
    struct Record
    {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        std::vector<std::string> replies; // lines offered to onReply
        std::vector<std::chrono::steady_clock::time_point> replyTimes;
        int timeouts = 0;
        std::chrono::steady_clock::time_point timeoutTime;
        int commandReads = 0;
        bool destroyed = false;

        /// Waits until done() holds; false after the timeout.
        bool waitFor(const std::function<bool(const Record&)>& done,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    };

    struct Script
    {
        std::string command = {};
        std::chrono::milliseconds timeout{1000};
        std::int64_t maxResends = 3;
        bool replyOptional = false;
        std::vector<TransactionResult> verdicts = {};         // one per reply, in order, when given
        std::map<std::string, TransactionResult> onLine = {}; // else the verdict by line
        TransactionResult otherLines = TransactionResult::NotMine;
        TransactionResult onTimeout = TransactionResult::Fail;
        bool throwOnReply = false;
    };

    ScriptedTransaction(Script script, std::shared_ptr<Record> record);
    ~ScriptedTransaction() override;

    std::string command() override;
    std::chrono::milliseconds timeout() override { return m_script.timeout; }
    std::int64_t maxResends() override { return m_script.maxResends; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override;
    bool replyOptional() override { return m_script.replyOptional; }

private:
    Script m_script;
    std::shared_ptr<Record> m_record;
    std::size_t m_replies = 0;
};

} // namespace zv::devices::testing
