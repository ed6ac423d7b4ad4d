/*
 * Routes the platform's reports into one global list guarded by a mutex, so reports from any
 * thread are kept. The mode decides whether errors throw, let the code carry on, or leave the
 * fatal hook and message box untouched. The constructor installs the hooks and then the report
 * callback, and the destructor removes them. The replaced message box is kept in one static, so
 * captures must not overlap.
 */
#include "tests/support/ReportCapture.h"

#include <cstdio>
#include <mutex>

#include "platform/zurCore.h"
#include "platform/zurReport.h"

namespace qvtest {

std::vector<Report> reports;

namespace {

std::mutex reportsMutex;
ZurMessageBoxFunc previousBox;
bool echoing = false;

void recordReport(int kind, const wchar_t* text)
{
    std::lock_guard<std::mutex> hold(reportsMutex);
    // A null text is stored as an empty string.
    reports.push_back({kind, text ? text : L""});
    if (echoing && kind == ZUR_REPORT_ERROR)
        std::fprintf(stderr, "report: %ls\n", reports.back().text.c_str());
}

int throwOnError(int kind)
{
    // Throwing from the fatal hook unwinds out of the reporting code into the test, which is what
    // EXPECT_GAME_ERROR checks.
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

int goOn(int)
{
    return 0;
}

void noBox(void*, const wchar_t*, const wchar_t*, uint32_t) {}

}  // namespace

ReportCapture::ReportCapture(Errors errors) : errors_(errors)
{
    if (errors_ != Errors::Record) {
        zurInit();
        zurSetFatalHook(errors_ == Errors::EndTheGame ? throwOnError : goOn);
        previousBox = zurSetMessageBox(noBox);
    }
    // The list is emptied before the callback goes in, so an earlier capture's reports are not
    // seen.
    clear();
    zurSetReportCallback(recordReport);
}

ReportCapture::~ReportCapture()
{
    if (errors_ != Errors::Record) {
        zurSetFatalHook(nullptr);
        zurSetMessageBox(previousBox);
    }
    zurSetReportCallback(nullptr);
    std::lock_guard<std::mutex> hold(reportsMutex);
    echoing = false;
}

std::vector<Report> ReportCapture::seen() const
{
    std::lock_guard<std::mutex> hold(reportsMutex);
    return reports;
}

std::vector<std::wstring> ReportCapture::texts(int kind) const
{
    std::vector<std::wstring> out;
    // Filters a copy taken by seen(), so the mutex is not held while looping.
    for (const Report& report : seen())
        if (report.kind == kind)
            out.push_back(report.text);
    return out;
}

std::vector<std::wstring> ReportCapture::errors() const
{
    return texts(ZUR_REPORT_ERROR);
}

std::wstring ReportCapture::lastError() const
{
    const std::vector<std::wstring> all = errors();
    return all.empty() ? std::wstring() : all.back();
}

bool ReportCapture::has(const std::wstring& text) const
{
    for (const Report& report : seen())
        if (report.text == text)
            return true;
    return false;
}

void ReportCapture::clear()
{
    std::lock_guard<std::mutex> hold(reportsMutex);
    reports.clear();
}

void ReportCapture::echoErrors()
{
    std::lock_guard<std::mutex> hold(reportsMutex);
    echoing = true;
}

}  // namespace qvtest
