#pragma once
// Drives the windows of a program's own message loop from inside: a thread
// timer runs one step per tick, whichever (nested) loop of this thread is
// running. Steps find controls by their text and act the way a user would
// (clicks go out as BM_CLICK, posted, so a click that opens a modal window
// never runs inside the timer). A step that keeps failing for `patience`
// ticks ends the drive: the failure is kept and the innermost window of the
// class is closed at every later tick, so a test never blocks.
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace qvtest {

class WindowDriver {
public:
    // Step: true when done (the next step runs at the next tick), false to
    // be tried again.
    using Step = std::function<bool()>;

    explicit WindowDriver(const wchar_t* windowClass, int patience = 400);
    ~WindowDriver();
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    WindowDriver& then(Step step);
    // Waits until the innermost window has this caption.
    WindowDriver& waitFor(const std::wstring& caption);
    // Posts BM_CLICK to the n-th visible control with this text in the
    // innermost window.
    WindowDriver& click(const std::wstring& text, int nth = 0);
    // Posts WM_CLOSE to the innermost window (the caption's close box).
    WindowDriver& closeBox();
    // Selects a tab by its text and tells the tab control's parent.
    WindowDriver& selectTab(const std::wstring& text);
    // Selects the item of the n-th visible drop-down list whose text is
    // given and tells the list's parent as a user's choice would.
    WindowDriver& choose(int list, const std::wstring& item);

    // Starts the timer (10 ms); the steps run from the next loop on.
    void start();
    void stop();
    bool done() const { return next_ >= steps_.size(); }
    const std::string& failure() const { return failure_; }

    // The innermost window of the class: visible, enabled, of this thread.
    HWND innermost() const;
    // All windows of the class of this thread (shown or not).
    std::vector<HWND> windows() const;
    // The n-th visible descendant of `top` with this text, or null.
    static HWND control(HWND top, const std::wstring& text, int nth = 0);
    // The n-th visible descendant of `top` of this window class.
    static HWND controlOfClass(HWND top, const std::wstring& cls, int nth = 0);
    // The texts of a tab control's tabs, in order (none for null).
    static std::vector<std::wstring> tabsOf(HWND tab);
    static std::wstring textOf(HWND window);

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD);
    void run();

    std::wstring class_;
    int patience_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int waited_ = 0;
    UINT_PTR timer_ = 0;
    std::string failure_;
};

// A key of the keyboard by its scan code, pressed or released, as the
// user's keyboard sends it to the window in the foreground.
void sendScanCode(WORD scan, bool up);

}  // namespace qvtest
