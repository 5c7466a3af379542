/*
 * Checks which sentence errorText gives the window for a caught exception and what it writes to
 * the log on the way. Each test is a table of exception pointers, and CapturedLog puts its own Qt
 * message handler in place while it lives, so the returned sentence and the logged lines can be
 * compared together. Errors of the application's own types keep their text and log nothing;
 * foreign exceptions, thrown values that are no exceptions and a null pointer share one general
 * sentence and leave one log line.
 */
#include "State/ErrorText.hpp"

#include "Foundation/CancellationError.hpp"
#include "Foundation/FileError.hpp"
#include "State/UIError.hpp"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kw::app::test {
namespace {

// Collects what the application logs while a test runs.
class CapturedLog {
public:
    CapturedLog() {
        // The lines are static and outlive the object, so they are emptied before the handler goes
        // in; otherwise a test would count lines left by an earlier CapturedLog.
        lines().clear();
        previous_ = qInstallMessageHandler(&CapturedLog::collect);
    }
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Gives back a copy made under the lock, since Qt calls the handler on whichever thread logs.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // Qt takes a plain function pointer with no object behind it, so this is static and so is what
    // it writes to.
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> collected;
        return collected;
    }
    static std::mutex& mutex() {
        static std::mutex lock;
        return lock;
    }

    QtMessageHandler previous_;
};

template <typename Thrown>
std::exception_ptr thrownError(Thrown thrown) {
    return std::make_exception_ptr(std::move(thrown));
}

struct NotAnException {};

// Our errors carry the sentence a person reads: it is shown as it is, and nothing is logged.
TEST(ErrorText, TypedErrorsKeepTheirSentence) {
    const std::pair<std::exception_ptr, std::string> rows[] = {
        {thrownError(kw::Error("The engine is busy.")), "The engine is busy."},
        {thrownError(FileError("/a/b", "Not a directory", "create")), "Could not create /a/b: Not a directory."},
        {thrownError(UIError::engineMissing()), UIError::engineMissing().description()},
        {thrownError(CancellationError()), "The operation was cancelled."},
    };
    CapturedLog log;
    for (const auto& [error, sentence] : rows) EXPECT_EQ(errorText(error), sentence);
    EXPECT_TRUE(log.taken().empty());
}

// Anything else has no sentence meant for a person: the window says so plainly and the log
// keeps what the error said.
TEST(ErrorText, OtherFailuresShowOneSentenceAndGoToTheLog) {
    // The parser throws this one itself, so the row carries the library's real message. Were the
    // text accepted, ADD_FAILURE would report it.
    std::exception_ptr jsonError;
    try {
        const auto parsed = nlohmann::json::parse("{ not json");
        ADD_FAILURE() << parsed.dump();
    } catch (...) {
        jsonError = std::current_exception();
    }
    const std::pair<std::exception_ptr, std::string> rows[] = {
        {thrownError(std::filesystem::filesystem_error("cannot create directories", "/a/b",
                                                   std::make_error_code(std::errc::not_a_directory))),
         "/a/b"},
        {thrownError(std::out_of_range("vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)")),
         "vector::_M_range_check"},
        {thrownError(std::bad_alloc()), "std::bad_alloc"},
        {thrownError(std::system_error(std::make_error_code(std::errc::io_error), "Could not read")), "Could not read"},
        {jsonError, "parse error"},
        {thrownError(NotAnException{}), "not a std::exception"},
        {thrownError(42), "not a std::exception"},
        {std::exception_ptr(), "without an error"},
    };
    for (const auto& [error, logged] : rows) {
        // A new capture for each row starts at zero lines, which is what lets the count below be
        // exactly one.
        CapturedLog log;
        EXPECT_EQ(errorText(error), "Something went wrong. Details are in the log.") << logged;
        const auto lines = log.taken();
        ASSERT_EQ(lines.size(), 1u) << logged;
        EXPECT_NE(lines.front().find(logged), std::string::npos) << lines.front();
    }
}

}  // namespace
}  // namespace kw::app::test
