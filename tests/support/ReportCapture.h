#pragma once
// Reports of the platform's reporter (kind and text) recorded for the
// lifetime of a capture in place of the installed callback, which goes back
// to the default afterwards. By default an error report also ends the game
// by throwing LExceptGame, as the application's fatal hook does, and message
// boxes show nothing; with `GoOn` the code that reported carries on instead;
// a capture that only records leaves the fatal hook and the message boxes as
// they are. One capture at a time; reports made on other threads are
// recorded too.
#include <string>
#include <vector>

#include "base/LExceptGame.h"

namespace qvtest {

struct Report {
    int kind;
    std::wstring text;
};

// The current capture's reports, in order; for the test's own thread while
// nothing else reports.
extern std::vector<Report> reports;

class ReportCapture {
public:
    enum class Errors { EndTheGame, GoOn, Record };

    explicit ReportCapture(Errors errors = Errors::EndTheGame);
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<Report> seen() const;
    // Texts of one kind, in order.
    std::vector<std::wstring> texts(int kind) const;
    std::vector<std::wstring> errors() const;
    std::wstring lastError() const;
    bool has(const std::wstring& text) const;
    void clear();
    // From here on error reports are also shown on the test's error stream
    // as they come, for the capture's lifetime.
    void echoErrors();

private:
    Errors errors_;
};

}  // namespace qvtest

// Expects the statement to end the game with an error report of this text;
// `lastError()` is the test's own (its capture's last error text).
#define EXPECT_GAME_ERROR(statement, message)          \
    do {                                               \
        EXPECT_THROW(statement, LExceptGame);          \
        EXPECT_EQ(lastError(), std::wstring(message)); \
    } while (0)
