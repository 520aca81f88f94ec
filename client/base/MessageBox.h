#pragma once
// The client's message, question and text-prompt boxes. Every box is modal,
// runs a nested event loop on the FLTK main thread until it is closed, and
// answers with the index of the button that closed it (Escape and closing
// the window give 0). The text is a printf format shown as HTML (a line feed
// becomes a line break); a text that holds user data must go in through an
// argument ("%s"), never as the format, so that a "%" in it stays literal.
// The compilers check this: a non-literal format draws a warning.

#include <array>
#include <cstdarg>
#include <functional>
#include <string>

class Fl_Window;

#if defined(__GNUC__) || defined(__clang__)
#define ZAV_PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define ZAV_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace zavclient {

// Icon "i", one button "Close" (index 1, default).
void ShowMessage(const char* title, const char* format, ...) ZAV_PRINTF_FORMAT(2, 3);
// Icon "i", one button "OK" (index 1, default).
void ShowAlert(const char* title, const char* format, ...) ZAV_PRINTF_FORMAT(2, 3);
// "No" (0) and "Yes" (1, default).
int AskYesNo(const char* title, const char* format, ...) ZAV_PRINTF_FORMAT(2, 3);
// One button per label that is not null; button 0 is the default.
int ShowChoice(const char* title, const char* format, const char* label0, const char* label1,
               const char* label2, const char* label3, ...) ZAV_PRINTF_FORMAT(2, 7);
// As ShowChoice, but the box is sized for measureFormat (formatted with the
// same arguments): for a text that carries HTML markup.
int ShowChoiceMeasured(const char* title, const char* format, const char* measureFormat,
                       const char* label0, const char* label1, const char* label2,
                       const char* label3, ...) ZAV_PRINTF_FORMAT(2, 8) ZAV_PRINTF_FORMAT(3, 8);
// A text field with defaultText, "Cancel" (0) and "OK" (1, default). The
// field's text when "OK" closed the box, else null; the text stays valid
// until the next box.
const char* AskInput(const char* title, const char* format, const char* defaultText, ...)
    ZAV_PRINTF_FORMAT(2, 4);
// As AskInput with a field that does not show what is typed.
const char* AskPassword(const char* title, const char* format, const char* defaultText, ...)
    ZAV_PRINTF_FORMAT(2, 4);

// The shared message form: built on first use, kept for the process.
Fl_Window* BuildMessageForm();
// Shows the shared form with the formatted text and the buttons whose labels
// are not null, and waits for the answer.
int RunMessageBox(const char* title, const char* format, const char* measureFormat, va_list args,
                  const char* label0, const char* label1, const char* label2, const char* label3,
                  int defaultIndex);

// A box as a responder sees it, for tests and headless runs.
struct MessageBoxRequest {
    std::string title;
    std::string text;  // the formatted text, before line feeds become "<br>"
    std::array<std::string, 4> labels;
    std::array<bool, 4> shown{};
    int defaultIndex = 0;
    bool input = false;     // AskInput or AskPassword
    bool secret = false;    // AskPassword
    std::string inputText;  // the default text; the responder may change it
};
// While set, every box is answered by the responder (its result is the
// button index) and nothing is shown; a responder that returns a negative
// number only looks, and the box is shown as without one. An empty function
// shows boxes again.
using MessageBoxResponder = std::function<int(MessageBoxRequest&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);

// The answer of a box that closed because its question became moot.
constexpr int kBoxDismissed = -1;
// While one lives, a box shown on screen closes by itself, answering
// kBoxDismissed, once `moot` holds (looked at between events): a question
// about a wait that has ended meanwhile is no question any more, and an
// answer to it would be taken for one about the state before the end.
// Main thread only; the latest one rules while they nest.
class BoxDismissal {
public:
    explicit BoxDismissal(std::function<bool()> moot);
    ~BoxDismissal();
    BoxDismissal(const BoxDismissal&) = delete;
    BoxDismissal& operator=(const BoxDismissal&) = delete;

private:
    std::function<bool()> m_previous;
};

}  // namespace zavclient
