/*
 * Scripts user actions against a program's windows. then queues steps, start installs a thread
 * timer whose callback runs the one active driver, and run advances through the steps one per
 * tick, counting failed tries against patience. Steps find the innermost top-level window of the
 * driver's class and then controls inside it by visible text or by class; where a control message
 * sends no notification, they notify the parent themselves. The active pointer is shared by all
 * drivers, so only the last one started is driven.
 */
#include "tests/support/WindowDriver.h"

#include <commctrl.h>

namespace qvtest {

namespace {

// The driver the timer callback runs; start sets it, and stop clears it only for its own driver.
WindowDriver* active = nullptr;

struct ChildSearch {
    std::wstring text;
    std::wstring cls;
    // Matches still to skip; nth = 1 takes the second match.
    int nth;
    HWND found;
};

BOOL CALLBACK findChild(HWND child, LPARAM param)
{
    auto* search = reinterpret_cast<ChildSearch*>(param);
    // Hidden children never match and never count toward nth.
    if (!IsWindowVisible(child))
        return TRUE;
    bool match;
    if (!search->cls.empty()) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        // Class names compare case-insensitively, while texts compare exactly.
        match = lstrcmpiW(name, search->cls.c_str()) == 0;
    } else {
        match = WindowDriver::textOf(child) == search->text;
    }
    if (match && search->nth-- == 0) {
        search->found = child;
        // Returning FALSE stops the enumeration at the match.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

WindowDriver::WindowDriver(const wchar_t* windowClass, int patience) : class_(windowClass), patience_(patience) {}

WindowDriver::~WindowDriver()
{
    // Stopping here keeps a destroyed driver out of the timer callback.
    stop();
}

WindowDriver& WindowDriver::then(Step step)
{
    steps_.push_back(std::move(step));
    return *this;
}

WindowDriver& WindowDriver::waitFor(const std::wstring& caption)
{
    return then([this, caption] {
        HWND top = innermost();
        return top && textOf(top) == caption;
    });
}

WindowDriver& WindowDriver::click(const std::wstring& text, int nth)
{
    return then([this, text, nth] {
        HWND top = innermost();
        HWND button = top ? control(top, text, nth) : nullptr;
        // A button that is missing or disabled is tried again at the next tick rather than failing
        // at once.
        if (!button || !IsWindowEnabled(button))
            return false;
        // Posted, not sent, so the click runs in the message loop instead of inside the timer
        // callback.
        PostMessageW(button, BM_CLICK, 0, 0);
        return true;
    });
}

WindowDriver& WindowDriver::closeBox()
{
    return then([this] {
        HWND top = innermost();
        if (!top)
            return false;
        PostMessageW(top, WM_CLOSE, 0, 0);
        return true;
    });
}

WindowDriver& WindowDriver::selectTab(const std::wstring& text)
{
    return then([this, text] {
        HWND top = innermost();
        HWND tab = top ? controlOfClass(top, WC_TABCONTROLW) : nullptr;
        const std::vector<std::wstring> names = tabsOf(tab);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != text)
                continue;
            // TCM_SETCURSEL sends no TCN_SELCHANGE, so the notification the parent expects is
            // built and sent by hand.
            SendMessageW(tab, TCM_SETCURSEL, i, 0);
            NMHDR change = {tab, UINT_PTR(GetDlgCtrlID(tab)), UINT(TCN_SELCHANGE)};
            SendMessageW(GetParent(tab), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
            return true;
        }
        // A missing tab control gives no names, so the step is retried.
        return false;
    });
}

WindowDriver& WindowDriver::choose(int list, const std::wstring& item)
{
    return then([this, list, item] {
        HWND top = innermost();
        HWND combo = top ? controlOfClass(top, L"COMBOBOX", list) : nullptr;
        if (!combo)
            return false;
        // Start index -1 searches the whole list; a missing item gives a negative index and a
        // retry.
        LRESULT index = SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(item.c_str()));
        if (index < 0)
            return false;
        SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0);
        // CB_SETCURSEL sends no CBN_SELCHANGE, so the parent gets the WM_COMMAND that a user's
        // pick would send.
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        return true;
    });
}

void WindowDriver::start()
{
    active = this;
    // A null window makes this a thread timer: its callback runs from any loop of this thread that
    // dispatches messages, nested modal loops included.
    timer_ = SetTimer(nullptr, 0, 10, tick);
}

void WindowDriver::stop()
{
    if (timer_)
        KillTimer(nullptr, timer_);
    timer_ = 0;
    if (active == this)
        active = nullptr;
}

void CALLBACK WindowDriver::tick(HWND, UINT, UINT_PTR, DWORD)
{

    if (active)
        active->run();
}

void WindowDriver::run()
{
    // After a failure every tick closes the innermost window, so a modal loop the test waits on
    // comes to an end.
    if (!failure_.empty()) {
        if (HWND top = innermost())
            PostMessageW(top, WM_CLOSE, 0, 0);
        return;
    }
    if (done()) {
        // The drive is over; a loop still running past it is a failure.
        if (++waited_ > patience_ && innermost()) {
            failure_ = "the windows stayed open after the last step";
        }
        return;
    }
    // Each tick tries only the current step; success moves on and restarts the patience count.
    if (steps_[next_]()) {
        ++next_;
        waited_ = 0;
    } else if (++waited_ > patience_) {
        failure_ = "step " + std::to_string(next_) + " never came through";
    }
}

std::vector<HWND> WindowDriver::windows() const
{
    struct Search {
        const std::wstring* cls;
        std::vector<HWND> found;
    } search{&class_, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            // Class names compare exactly here, and a class_ of 64 characters or more can never
            // match the cut name.
            if (*s->cls == name)
                s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WindowDriver::innermost() const
{
    for (HWND window : windows())
        if (IsWindowVisible(window) && IsWindowEnabled(window))
            return window;
    return nullptr;
}

HWND WindowDriver::control(HWND top, const std::wstring& text, int nth)
{
    ChildSearch search{text, L"", nth, nullptr};
    EnumChildWindows(top, findChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WindowDriver::controlOfClass(HWND top, const std::wstring& cls, int nth)
{
    ChildSearch search{L"", cls, nth, nullptr};
    EnumChildWindows(top, findChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::wstring> WindowDriver::tabsOf(HWND tab)
{
    std::vector<std::wstring> names;
    if (!tab)
        return names;
    int count = int(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t name[64] = {};
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = name;
        item.cchTextMax = 64;
        // Tab texts longer than 63 characters come back cut.
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        names.push_back(name);
    }
    return names;
}

std::wstring WindowDriver::textOf(HWND window)
{
    // One extra character for the terminator; the reported length can exceed what is copied, so
    // the string is cut to the count GetWindowTextW returns.
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, &text[0], int(text.size()))));
    return text;
}

void sendScanCode(WORD scan, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scan;
    // KEYEVENTF_SCANCODE makes the system use wScan and ignore the virtual key.
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0);
    SendInput(1, &input, sizeof input);
}

}  // namespace qvtest
