#pragma once
// Calls that end the game. A test's fatal hook throws LExceptGame on an
// error report, as the application's hook does; these run a call, catch
// that and tell which error report ended it. While the call runs the
// report callback installed before goes on receiving every report.
#include <functional>
#include <string>

namespace qvtest {

// True when the call ended the game (threw LExceptGame); `error`, when
// given, receives the text of the last error report made during the call.
bool EndsGame(const std::function<void()>& call, std::wstring* error = nullptr);

// The text of the error report that ended the game in the call, to compare
// with the message expected; when the call returned, or ended the game
// without an error report, a note that says so.
std::wstring EndingError(const std::function<void()>& call);

}  // namespace qvtest
