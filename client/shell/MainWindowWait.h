#pragma once
// The main window while a page's unit command waits for the unit's answer
// (base/LoopKeepingCall.h): the window stays live and shows that it waits.
//
// The one rule for the menus meanwhile: they open, and an item runs only
// when it merely changes what the window shows (the View menu's check
// marks, the Help items) or asks for the quit; every other item would send
// a unit command or change the state the waiting command changes (a page
// switch runs the pages' leave and enter rules), and is greyed until the
// answer comes. "File/Exit", like closing the main window, is a quit
// request as Ctrl-C is (QuitApplication): the wait answers it by its rules
// (its question, the quit's grace for the command) and the quit path runs
// once the command is back.
//
// The sign: once a command has waited a short moment, the menu bar shows
// "Waiting for the unit..." at its right end until the answer comes.
//
// Main thread only.

#include <FL/Fl_Menu_Bar.H>

#include <string>

class ClientUI;

// The main window's menu bar: a plain menu bar that also shows the sign.
class WaitingMenuBar : public Fl_Menu_Bar {
public:
    WaitingMenuBar(int x, int y, int w, int h) : Fl_Menu_Bar(x, y, w, h) {}
    // Shows `text` at the right end of the bar's part in the window (empty:
    // nothing).
    void SetSign(const std::string& text);
    const std::string& Sign() const { return m_sign; }

protected:
    void draw() override;

private:
    std::string m_sign;
};

// The sign's text.
constexpr const char* kWaitingSign = "Waiting for the unit...";

// Makes the main window of `ui` take part in every wait as described; with
// a null main window, no window does.
void TakePartInWaits(ClientUI& ui);
