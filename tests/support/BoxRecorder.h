#pragma once
// The 3D library's message boxes, recorded for the lifetime of a recorder in
// place of the installed box function, which comes back afterwards. With
// `AtOnce` every report shows its box as it is made (the library's start-up
// mode) and the mode before comes back afterwards; with `Collected` reports
// wait for l3dShowWarnings and only level 0 is logged (the game's settings),
// and the start-up settings come back afterwards; `AsSet` leaves both to the
// test. One recorder at a time; boxes shown on other threads are recorded
// too.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HWND__;

namespace qvtest {

struct Box {
    HWND__* owner;
    std::string text;
    std::string caption;
};

class BoxRecorder {
public:
    enum class Reports { AtOnce, Collected, AsSet };

    explicit BoxRecorder(Reports reports = Reports::AtOnce);
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> Boxes() const;
    std::vector<std::string> Texts() const;
    bool Empty() const;
    // The last box's text; "<no report>" when there is none.
    std::string Last() const;
    void Clear();

private:
    using BoxFunction = void (*)(HWND__*, const char*, const char*);

    Reports m_reports;
    BoxFunction m_previousBox = nullptr;
    uint32_t m_previousMode = 0;
};

// True when the action ended the game (threw LExceptGame) while a recorder
// records with `AtOnce`; `report`, when given and the game ended, receives
// the text of the last box the action showed ("<no report>" when none).
bool EndsWithReport(const std::function<void()>& action, std::string* report = nullptr);

// Runs an action that must end the game in the same way and gives the text
// of the last box it showed: "<no report>" when it showed none, "<not
// fatal>" when it returned.
std::string FatalReport(const std::function<void()>& action);

// The same while a recorder records with `Collected`: the action is expected
// to end the game, the collected reports are shown and the text of the one
// box is given ("reports: N" when there were N boxes instead); the recorder
// forgets its boxes.
std::string FatalCollected(const std::function<void()>& action);

}  // namespace qvtest
