#include "tests/support/EndingError.h"

#include "base/LExceptGame.h"
#include "platform/zurReport.h"

namespace qvtest {

namespace {

// Reports reach the callback under zurReportLock; the watch is the main
// thread's, one at a time (a nested call keeps the outer watch's callback).
ZurReportCallback forwardTo = nullptr;
std::wstring* lastError = nullptr;
bool errorSeen = false;

void watch(int kind, const wchar_t* text)
{
    if (kind == ZUR_REPORT_ERROR && lastError) {
        *lastError = text ? text : L"";
        errorSeen = true;
    }
    if (forwardTo)
        forwardTo(kind, text);
}

// Installs the watch for its lifetime and puts back what was there, also
// when the call throws something else.
class Watch {
public:
    explicit Watch(std::wstring* error)
        : previous_(zurGetReportCallback()), forward_(forwardTo), error_(lastError), seen_(errorSeen)
    {
        if (previous_ != watch) {
            forwardTo = previous_;
            zurSetReportCallback(watch);
        }
        lastError = error;
        errorSeen = false;
    }
    ~Watch()
    {
        lastError = error_;
        errorSeen = seen_;
        if (previous_ != watch) {
            zurSetReportCallback(previous_);
            forwardTo = forward_;
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    ZurReportCallback previous_;
    ZurReportCallback forward_;
    std::wstring* error_;
    bool seen_;
};

// Runs the call under the watch: whether it ended the game, the last error
// report's text and whether there was one.
bool runWatched(const std::function<void()>& call, std::wstring& text, bool& reported)
{
    Watch w(&text);
    bool ended = false;
    try {
        call();
    } catch (const LExceptGame&) {
        ended = true;
    }
    reported = errorSeen;
    return ended;
}

}  // namespace

bool EndsGame(const std::function<void()>& call, std::wstring* error)
{
    std::wstring text;
    bool reported = false;
    bool ended = runWatched(call, text, reported);
    if (error)
        *error = text;
    return ended;
}

std::wstring EndingError(const std::function<void()>& call)
{
    std::wstring text;
    bool reported = false;
    if (!runWatched(call, text, reported))
        return L"(the call returned: the game did not end)";
    if (!reported)
        return L"(the game ended without an error report)";
    return text;
}

}  // namespace qvtest
