#include "PlatformTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/zurFile.h"
#include "platform/zurMsw.h"

namespace qvtest {

namespace {

bool isDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return text != "-";
}

// The values one "key=value" line is damaged with.
std::vector<std::string> damagedValues(const std::string& value)
{
    std::vector<std::string> values = {
        "0", "-1", "2147483647", "4294967295", "4294967296", "99999999999999999999",
        "junk", "12junk", "", std::string(300, '7'),
    };
    if (isDecimal(value)) {
        long own = std::strtol(value.c_str(), nullptr, 10);
        values.push_back(std::to_string(own + 1));
        values.push_back(std::to_string(own - 1));
    } else {
        // Identifiers are four hexadecimal words joined by '_'.
        values.push_back("ffffffffffff_ffffffffffff_ffffffffffff_ffffffffffff");
        values.push_back("1_2_3");
        values.push_back("_____");
        values.push_back(std::string(300, 'f'));
        unsigned long first = std::strtoul(value.c_str(), nullptr, 16);
        size_t rest = value.find('_');
        char word[16];
        std::snprintf(word, sizeof word, "%lx", first + 1);
        values.push_back(word + (rest == std::string::npos ? std::string() : value.substr(rest)));
    }
    return values;
}

std::string shown(const std::string& value)
{
    return value.size() > 40 ? "<" + std::to_string(value.size()) + " characters>" : "\"" + value + "\"";
}

}  // namespace

std::wstring readSetting(const std::wstring& iniPath, const wchar_t* name)
{
    wchar_t text[130];
    GetPrivateProfileStringW(L"Config", name, L"<none>", text, 130, iniPath.c_str());
    return text;
}

void writeSetting(const std::wstring& iniPath, const wchar_t* name, const wchar_t* value)
{
    WritePrivateProfileStringW(L"Config", name, value, iniPath.c_str());
}

std::vector<Variant> settingsDamageOf(const std::string& whole)
{
    std::vector<Variant> variants = CutsOf(Bytes(whole.begin(), whole.end()));
    for (size_t line = 0; line < whole.size();) {
        size_t end = whole.find("\r\n", line);
        if (end == std::string::npos)
            end = whole.size();
        size_t equals = whole.find('=', line);
        if (equals < end) {
            const std::string key = whole.substr(line, equals - line);
            for (const std::string& bad : damagedValues(whole.substr(equals + 1, end - equals - 1))) {
                std::string damaged = whole.substr(0, equals + 1) + bad + whole.substr(end);
                variants.push_back({key + " = " + shown(bad), Bytes(damaged.begin(), damaged.end())});
            }
        }
        line = end + 2;
    }
    return variants;
}

void sweepSettings(const std::wstring& dir, const std::vector<Variant>& variants,
                   const std::function<void(const std::wstring& iniPath)>& load)
{
    int n = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::wstring file = dir + L"damaged-" + std::to_wstring(++n) + L".ini";
        writeNative(file, std::string(v.bytes.begin(), v.bytes.end()));
        load(nativeOf(file));
        DeleteFileW(nativeOf(file).c_str());
    }
}

namespace {

std::mutex captureMutex;
std::vector<std::pair<int, std::wstring>> captured;

void capture(int kind, const wchar_t* text)
{
    std::lock_guard<std::mutex> hold(captureMutex);
    captured.emplace_back(kind, text);
}

}  // namespace

ReportCapture::ReportCapture()
{
    {
        std::lock_guard<std::mutex> hold(captureMutex);
        captured.clear();
    }
    zurSetReportCallback(capture);
}

ReportCapture::~ReportCapture()
{
    zurSetReportCallback(nullptr);
}

std::vector<std::pair<int, std::wstring>> ReportCapture::seen() const
{
    std::lock_guard<std::mutex> hold(captureMutex);
    return captured;
}

std::vector<std::wstring> ReportCapture::texts(int kind) const
{
    std::vector<std::wstring> out;
    for (const auto& report : seen())
        if (report.first == kind)
            out.push_back(report.second);
    return out;
}

bool ReportCapture::has(const std::wstring& text) const
{
    for (const auto& report : seen())
        if (report.second == text)
            return true;
    return false;
}

MswSession::MswSession(const wchar_t* owner, const std::string& settings, bool start)
{
    startPlatform();
    previousBox_ = zurSetMessageBox(zurMessageBoxNone);
    zurFileSetAppDir((std::wstring(L"qv-") + owner + L"-" + std::to_wstring(GetCurrentProcessId())).c_str());
    removeScratch(L"//<localappdata>/");
    removeScratch(L"//<userappdata>/");
    if (!settings.empty()) {
        // UTF-16 with its byte-order mark, so the profile functions read wide text.
        std::wstring wide(settings.size() + 1, L'\0');
        wide.resize(MultiByteToWideChar(CP_UTF8, 0, settings.data(), int(settings.size()), &wide[0],
                                        int(wide.size())));
        std::string bytes = "\xFF\xFE";
        for (wchar_t c : wide) {
            bytes.push_back(char(c & 0xFF));
            bytes.push_back(char(c >> 8));
        }
        writeNative(settingsPath(), bytes);
    }
    if (start)
        zurMswInit();
}

MswSession::~MswSession()
{
    zurMswExit();
    removeScratch(L"//<localappdata>/");
    removeScratch(L"//<userappdata>/");
    zurFileSetAppDir(nullptr);
    zurSetMessageBox(previousBox_);
}

std::wstring MswSession::settingsPath() const
{
    wchar_t path[261];
    zurPathAppDataFile(path, L"ini");
    return path;
}

std::wstring MswSession::logPath() const
{
    wchar_t path[261];
    zurPathAppDataFile(path, L"log");
    return path;
}

std::wstring MswSession::localFolder() const
{
    return nativeOf(L"//<localappdata>/");
}

std::wstring MswSession::roamingFolder() const
{
    return nativeOf(L"//<userappdata>/");
}

}  // namespace qvtest
