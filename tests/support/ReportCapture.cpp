#include "tests/support/ReportCapture.h"

#include "app/LExceptGame.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"

namespace qvtest {

namespace {

std::vector<std::wstring> errorTexts;
ZurMessageBoxFunc previousBox;

void recordReport(int kind, const wchar_t* text)
{
    if (kind == ZUR_REPORT_ERROR)
        errorTexts.push_back(text ? text : L"");
}

int throwOnError(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

void noBox(void*, const wchar_t*, const wchar_t*, uint32_t) {}

}  // namespace

ReportCapture::ReportCapture()
{
    zurInit();
    errorTexts.clear();
    zurSetReportCallback(recordReport);
    zurSetFatalHook(throwOnError);
    previousBox = zurSetMessageBox(noBox);
}

ReportCapture::~ReportCapture()
{
    zurSetFatalHook(nullptr);
    zurSetReportCallback(nullptr);
    zurSetMessageBox(previousBox);
}

const std::vector<std::wstring>& ReportCapture::errors() const
{
    return errorTexts;
}

std::wstring ReportCapture::lastError() const
{
    return errorTexts.empty() ? std::wstring() : errorTexts.back();
}

void ReportCapture::clear()
{
    errorTexts.clear();
}

}  // namespace qvtest
