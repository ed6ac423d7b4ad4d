/*
 * Captures report boxes in a mutex-guarded list by installing recordBox as the box function.
 * BoxRecorder swaps in that function and a report mode, clears the list, and puts the function
 * back on destruction. EndsWithReport, FatalReport and FatalCollected run an action and read the
 * boxes it left. Every read returns a copy taken under the lock.
 */
#include "tests/support/BoxRecorder.h"

#include <mutex>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "base/l3dMessage.h"

namespace qvtest {

namespace {

std::mutex boxesMutex;
std::vector<Box> boxes;

void recordBox(HWND__* owner, const char* text, const char* caption)
{
    std::lock_guard<std::mutex> hold(boxesMutex);
    boxes.push_back({owner, text, caption});
}

std::vector<Box> recorded()
{
    std::lock_guard<std::mutex> hold(boxesMutex);
    // Returns a copy, so callers can iterate over it after the lock is released.
    return boxes;
}

void forget()
{
    std::lock_guard<std::mutex> hold(boxesMutex);
    boxes.clear();
}

}  // namespace

BoxRecorder::BoxRecorder(Reports reports) : m_reports(reports)
{
    // The previous box function is saved so the destructor can restore it.
    m_previousBox = l3dSetBoxFunction(recordBox);
    if (m_reports == Reports::AtOnce) {
        m_previousMode = l3dReportMode;
        // AtOnce saves the current report mode before setting it to 1. Collected instead sets mode
        // 2 and a threshold of 0 without saving either value.
        l3dReportMode = 1;
    } else if (m_reports == Reports::Collected) {
        l3dReportMode = 2;
        l3dLogThreshold = 0;
    }
    // The list is cleared after installation, so boxes left by earlier tests do not show up.
    forget();
}

BoxRecorder::~BoxRecorder()
{
    l3dSetBoxFunction(m_previousBox);
    if (m_reports == Reports::AtOnce) {
        l3dReportMode = m_previousMode;
    } else if (m_reports == Reports::Collected) {
        // Collected restores fixed values here (mode 1, threshold 2) rather than saved ones.
        l3dReportMode = 1;
        l3dLogThreshold = 2;
    }
}

std::vector<Box> BoxRecorder::Boxes() const
{
    return recorded();
}

std::vector<std::string> BoxRecorder::Texts() const
{
    std::vector<std::string> texts;
    for (const Box& box : recorded())
        texts.push_back(box.text);
    return texts;
}

bool BoxRecorder::Empty() const
{
    return recorded().empty();
}

std::string BoxRecorder::Last() const
{
    const std::vector<Box> all = recorded();
    return all.empty() ? "<no report>" : all.back().text;
}

void BoxRecorder::Clear()
{
    forget();
}

bool EndsWithReport(const std::function<void()>& action, std::string* report)
{
    // Clearing first means the report returned comes from this action alone.
    forget();
    try {
        action();
    } catch (const LExceptGame&) {
        if (report) {
            const std::vector<Box> all = recorded();
            *report = all.empty() ? "<no report>" : all.back().text;
        }
        return true;
    }
    return false;
}

std::string FatalReport(const std::function<void()>& action)
{
    std::string report;
    return EndsWithReport(action, &report) ? report : "<not fatal>";
}

std::string FatalCollected(const std::function<void()>& action)
{
    bool thrown = false;
    try {
        action();
    } catch (const LExceptGame&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    // Runs after the action has thrown, so anything it passes to the box function is recorded
    // before the list is read.
    l3dShowWarnings();
    const std::vector<Box> all = recorded();
    forget();
    // Returns the single report's text, or a count such as "reports: 3" when there is any other
    // number of reports.
    return all.size() == 1 ? all[0].text : "reports: " + std::to_string(all.size());
}

}  // namespace qvtest
