#pragma once
// Error reports of the platform's reporter recorded for the lifetime of the
// capture, each error ending the game by throwing LExceptGame as the
// application's fatal hook does; message boxes are silenced. One capture at
// a time; the previous callbacks are restored to the defaults afterwards.
#include <string>
#include <vector>

namespace qvtest {

class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // Texts of the error reports, in order.
    const std::vector<std::wstring>& errors() const;
    std::wstring lastError() const;
    void clear();
};

}  // namespace qvtest
