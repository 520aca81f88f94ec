/*
 * Runs the client's modal boxes on one shared form window, which is built once and then refilled
 * and resized for each box. The public functions pack their arguments into a va_list and pass it
 * to RunMessageBox or, for text prompts, to AskText. Both offer the box to an installed responder
 * first and go on to ShowForm when there is none or it returns a negative number. ShowForm fills
 * and lays out the form, then reads FLTK's callback queue until a button, a close, a moot
 * question, a later box or an interrupt ends the wait. The form, the icon character and the box
 * counter are plain globals, so all of this belongs to the main thread.
 */
#include "base/MessageBox.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/Fl_Mac_Button.h"
#include "base/ModalWait.h"

namespace zavclient {

namespace {

constexpr int kTextBufferSize = 1024;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 25;

// The widgets of the shared form. A null window means that the form is not built yet, and a
// button's position in the array is the answer it gives.
struct MessageForm {
    Fl_Window* window = nullptr;
    Fl_Help_View* message = nullptr;
    Fl_Input* input = nullptr;
    Fl_Box* icon = nullptr;
    std::array<Fl_Mac_Button*, 4> buttons{};
};

MessageForm g_form;
// The icon's one character; ShowMessage and ShowAlert use "i" for their run.
char g_iconLabel[2] = "?";
// Counts the boxes started; a box that sees it change while it waits knows
// that another box took over the shared form.
unsigned g_generation = 0;
// The condition of the latest BoxDismissal; main thread only.
std::function<bool()> g_moot;
MessageBoxResponder g_responder;
// What AskInput returns when a responder answered.
std::string g_responderInput;

// printf into a 1024-byte buffer: longer texts are cut to 1023 characters.
std::string Format(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    char buffer[kTextBufferSize];
    // The caller's list must stay unread: one box may format it for the responder, then for the
    // shown text and again for the measured text, and vsnprintf uses up the list it is given.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    return buffer;
}

// Turns "a\nb" into "a<br>b". Other characters pass unchanged, so markup in the text reaches the
// help view as markup.
std::string LineFeedsToBreaks(const std::string& text) {
    std::string html;
    for (char c : text) {
        if (c == '\n')
            html += "<br>";
        else
            html += c;
    }
    return html;
}

// Later calls only bring the window back to its base size where it stands; ShowForm then sets the
// size the text needs.
void ResetForm() {
    if (g_form.window == nullptr) {
        BuildMessageForm();
        return;
    }
    g_form.window->resize(g_form.window->x(), g_form.window->y(), 410, 103);
}

// One icon character for the run of a box, then back to "?".
class IconCharacter {
public:
    // The icon's label points at this buffer, so changing the character is enough; the object must
    // live until the box has closed.
    explicit IconCharacter(char c) { g_iconLabel[0] = c; }
    ~IconCharacter() { g_iconLabel[0] = '?'; }
    IconCharacter(const IconCharacter&) = delete;
    IconCharacter& operator=(const IconCharacter&) = delete;
};

// Packs the box into a request and returns the responder's number as it is. A null label becomes
// an empty string with its shown flag false. Changed input text counts only with a result of 0 or
// more; otherwise the form starts from defaultText again.
int Respond(const char* title, const char* format, va_list args,
            const std::array<const char*, 4>& labels, int defaultIndex, bool input, bool secret,
            const char* defaultText) {
    MessageBoxRequest request;
    request.title = title != nullptr ? title : "";
    request.text = Format(format, args);
    for (size_t i = 0; i < labels.size(); ++i) {
        request.shown[i] = labels[i] != nullptr;
        if (labels[i] != nullptr) request.labels[i] = labels[i];
    }
    request.defaultIndex = defaultIndex;
    request.input = input;
    request.secret = secret;
    request.inputText = defaultText != nullptr ? defaultText : "";
    const MessageBoxResponder responder = g_responder;  // may replace itself
    const int result = responder(request);
    g_responderInput = std::move(request.inputText);
    return result;
}

// Drops the form's own entries from FLTK's queue of widget callbacks and
// keeps every other entry in its order. Such an entry is a click that an
// earlier box did not read: the second click of a double click on its
// button, both handled in one pass of its loop. It answers no later box.
void DropStaleFormAnswers() {
    // Collected first and queued again after the loop: an entry put back inside it would be read
    // again without end.
    std::vector<Fl_Widget*> others;
    while (Fl_Widget* queued = Fl::readqueue()) {
        const bool form =
            queued == g_form.window ||
            std::find(g_form.buttons.begin(), g_form.buttons.end(), queued) != g_form.buttons.end();
        if (!form) others.push_back(queued);
    }
    // A widget's default callback is what queued it in the first place.
    for (Fl_Widget* widget : others) Fl_Widget::default_callback(widget, nullptr);
}

// Shows the shared form and waits for the answer (RunMessageBox without the
// responder).
int ShowForm(const char* title, const char* format, const char* measureFormat, va_list args,
             const std::array<const char*, 4>& labels, int defaultIndex);

// Leaves the input field visible while ShowForm runs, which is how ShowForm knows to make room for
// it and keep its value. Only answer 1 gives text; 0 and kBoxDismissed both give null.
const char* AskText(bool secret, const char* title, const char* format, const char* defaultText,
                    va_list args) {
    if (g_responder) {
        const int result = Respond(title, format, args, {fl_cancel, fl_ok, nullptr, nullptr}, 1,
                                   true, secret, defaultText);
        if (result >= 0) return result == 1 ? g_responderInput.c_str() : nullptr;
    }
    ResetForm();
    if (title != nullptr) g_form.window->copy_label(title);
    g_form.message->position(60, 10);
    g_form.input->type(secret ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
    g_form.input->show();
    g_form.input->value(defaultText != nullptr ? defaultText : "");
    Fl::focus(g_form.input);
    g_form.input->textfont(FL_HELVETICA);
    g_form.input->textsize(11);
    const int result =
        ShowForm(title, format, nullptr, args, {fl_cancel, fl_ok, nullptr, nullptr}, 1);
    // Hiding keeps the field's value, so the pointer returned below still holds the text. The next
    // box without a field finds it hidden and clears it.
    g_form.input->hide();
    g_form.message->position(60, 25);
    return result == 1 ? g_form.input->value() : nullptr;
}

}  // namespace

void SetMessageBoxResponder(MessageBoxResponder responder) {
    g_responder = std::move(responder);
}

Fl_Window* BuildMessageForm() {
    if (g_form.window != nullptr) return g_form.window;
    // With no current group the new window stays a top-level one, even if the caller is in the
    // middle of building another group. The caller's group is put back at the end.
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);

    auto* window = new Fl_Window(410, 103, "");
    window->set_modal();
    auto* message = new Fl_Help_View(60, 25, 340, 20);
    message->box(FL_FLAT_BOX);
    message->color(FL_BACKGROUND_COLOR);
    message->textfont(FL_HELVETICA);
    message->textsize(11);
    message->labeltype(FL_NO_LABEL);
    auto* input = new Fl_Input(60, 37, 340, 23);
    input->hide();
    auto* icon = new Fl_Box(10, 10, 50, 50);
    icon->box(FL_THIN_UP_BOX);
    icon->color(FL_WHITE);
    icon->labelfont(FL_TIMES_BOLD);
    icon->labelsize(34);
    icon->labelcolor(FL_BLUE);
    // Index 0 is the rightmost button: 410 - 10 - 90 = 310, and each further one stands 100 to the
    // left.
    const int buttonX[4] = {310, 210, 110, 10};
    for (int i = 0; i < 4; ++i) {
        auto* button = new Fl_Mac_Button(buttonX[i], 70, kButtonWidth, kButtonHeight);
        button->labelsize(11);
        button->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
        g_form.buttons[i] = button;
    }
    g_form.buttons[0]->shortcut(FL_Escape);
    window->resizable(new Fl_Box(60, 10, 50, 27));
    window->end();

    g_form.window = window;
    g_form.message = message;
    g_form.input = input;
    g_form.icon = icon;
    Fl_Group::current(current);
    return window;
}

int RunMessageBox(const char* title, const char* format, const char* measureFormat, va_list args,
                  const char* label0, const char* label1, const char* label2, const char* label3,
                  int defaultIndex) {
    const std::array<const char*, 4> labels = {label0, label1, label2, label3};
    if (g_responder) {
        const int result =
            Respond(title, format, args, labels, defaultIndex, false, false, nullptr);
        if (result >= 0) return result;
    }
    return ShowForm(title, format, measureFormat, args, labels, defaultIndex);
}

namespace {

int ShowForm(const char* title, const char* format, const char* measureFormat, va_list args,
             const std::array<const char*, 4>& labels, int defaultIndex) {
    ResetForm();
    Fl_Window* window = g_form.window;
    if (title != nullptr) window->copy_label(title);
    // A secret typed into an earlier box is not kept past it.
    if (!g_form.input->visible()) g_form.input->value("");

    const std::string text = Format(format, args);
    g_form.message->value(LineFeedsToBreaks(text).c_str());
    // The message's label is never drawn (FL_NO_LABEL); it only carries the text to be measured
    // below. It keeps real line feeds, so the lines count towards the height, and measureFormat
    // leaves out markup that would count as width.
    g_form.message->copy_label(measureFormat != nullptr ? Format(measureFormat, args).c_str()
                                                        : text.c_str());
    g_form.message->textfont(FL_HELVETICA);
    g_form.message->textsize(11);

    int buttonsWidth = 0;
    for (int i = 0; i < 4; ++i) {
        Fl_Mac_Button* button = g_form.buttons[i];
        if (labels[i] != nullptr) {
            // The button keeps only the pointer, so the caller's label must stay valid while the
            // box is open.
            button->label(labels[i]);
            button->labelsize(11);
            button->show();
            buttonsWidth += kButtonWidth;
        } else {
            button->hide();
        }
    }

    // When a box opens over a waiting one, the label is already set; the inner box then leaves it
    // for the outer one to clear.
    const bool iconWasEmpty = g_form.icon->label() == nullptr;
    if (iconWasEmpty) g_form.icon->label(g_iconLabel);

    // The flags survive from the box before, so all are cleared first. An index outside 0 to 3
    // leaves no default button.
    for (Fl_Mac_Button* button : g_form.buttons) button->isDefault = false;
    if (defaultIndex >= 0 && defaultIndex < 4) g_form.buttons[defaultIndex]->isDefault = true;

    // fl_measure uses the current font, so fl_font must come first. A width of 0 means no
    // wrapping: the longest line decides the width.
    int w = 0;
    int h = 0;
    fl_font(FL_HELVETICA, 12);
    fl_measure(g_form.message->label(), w, h, 1);
    w = std::max(w + 10, 340);
    h = std::max(h + 10, 30);
    // The icon is a square of side n, as high as the text and any input field. A text measured as
    // 200 by 28 gives w = 340, h = 38, n = 38, t = 388, m = 340 and a window of 408 by 93; with an
    // input field n is 63 and the window 433 by 118.
    const int n = g_form.input->visible() ? h + 25 : h;
    const int t = std::max(buttonsWidth - 10, n + w + 10);
    const int m = t - 10 - n;
    const int windowW = t + 20;
    const int windowH = n + 55;
    window->size(windowW, windowH);
    window->size_range(windowW, windowH, windowW, windowH);

    // Placed after the window got its size, because resizing a group also moves and scales its
    // children.
    g_form.message->resize(n + 20, 10, m, h);
    g_form.icon->resize(10, 10, n, n);
    g_form.icon->labelsize((n - 10) % 256);
    g_form.input->resize(n + 20, h + 10, m, 25);
    // Only visible buttons use up width, but the gap follows the index. In a window 408 wide,
    // buttons 0 and 1 stand at 308 and 208, while button 1 alone stands at 298.
    int x = windowW;
    for (int i = 0; i < 4; ++i) {
        Fl_Mac_Button* button = g_form.buttons[i];
        if (!button->visible()) continue;
        x -= kButtonWidth;
        button->resize(x - 10 * (i + 1), n + 20, kButtonWidth, kButtonHeight);
    }

    DropStaleFormAnswers();
    window->hotspot(g_form.buttons[0]);
    window->show();
    if (g_form.input->visible()) g_form.input->take_focus();
    // An open menu's grab would keep taking the events meant for the box, so it is released for
    // the wait and given back afterwards.
    Fl_Window* grab = Fl::grab();
    if (grab != nullptr) Fl::grab(nullptr);

    // If this box is number 5 and a callback during the wait opens number 6, this loop finds 6
    // once the queue is empty and ends with 0, since the form no longer shows its question.
    const unsigned generation = ++g_generation;
    int result = 0;
    for (;;) {
        Fl_Widget* o = Fl::readqueue();
        if (o == nullptr) {
            // A later box took the form, or an interrupt waits: 0.
            if (g_generation != generation || !WaitInModalLoop()) break;
            // Asked right after the wait, before the queue is read again: a click handled in the
            // same pass as the end of the question does not count, and DropStaleFormAnswers
            // removes it before the next box.
            if (g_moot && g_moot()) {
                result = kBoxDismissed;
                break;
            }
            continue;
        }
        // Closing the window queues the window itself; like button 0 it leaves the result at 0.
        if (o == g_form.buttons[0] || o == window) break;
        const auto it = std::find(g_form.buttons.begin(), g_form.buttons.end(), o);
        if (it != g_form.buttons.end()) {
            result = static_cast<int>(it - g_form.buttons.begin());
            break;
        }
    }

    if (grab != nullptr) Fl::grab(grab);
    window->hide();
    if (iconWasEmpty) g_form.icon->label(nullptr);
    return result;
}

}  // namespace

// Keeps the condition it replaces and puts it back when destroyed, so nested objects must end in
// reverse order. Only the innermost condition is asked; an empty one turns dismissal off while it
// lives.
BoxDismissal::BoxDismissal(std::function<bool()> moot) : m_previous(std::move(g_moot)) {
    g_moot = std::move(moot);
}

BoxDismissal::~BoxDismissal() {
    g_moot = std::move(m_previous);
}

// Button 0 has no label and stays hidden, so "Close" is index 1. The answer is dropped, as every
// way out means the same here.
void ShowMessage(const char* title, const char* format, ...) {
    IconCharacter icon('i');
    va_list args;
    va_start(args, format);
    RunMessageBox(title, format, nullptr, args, nullptr, fl_close, nullptr, nullptr, 1);
    va_end(args);
}

void ShowAlert(const char* title, const char* format, ...) {
    IconCharacter icon('i');
    va_list args;
    va_start(args, format);
    RunMessageBox(title, format, nullptr, args, nullptr, fl_ok, nullptr, nullptr, 1);
    va_end(args);
}

// Compare the result with 1: a dismissed box gives -1, which would also pass as true, and an
// interrupt gives 0 like "No".
int AskYesNo(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result =
        RunMessageBox(title, format, nullptr, args, fl_no, fl_yes, nullptr, nullptr, 1);
    va_end(args);
    return result;
}

// The format's arguments follow label3, even when labels are null. Answer 0 can mean the first
// button, Escape, a close or an interrupt, and the caller cannot tell them apart.
int ShowChoice(const char* title, const char* format, const char* label0, const char* label1,
               const char* label2, const char* label3, ...) {
    va_list args;
    va_start(args, label3);
    const int result =
        RunMessageBox(title, format, nullptr, args, label0, label1, label2, label3, 0);
    va_end(args);
    return result;
}

// Both formats read the same arguments from the first one on, so their conversions must agree in
// order and type.
int ShowChoiceMeasured(const char* title, const char* format, const char* measureFormat,
                       const char* label0, const char* label1, const char* label2,
                       const char* label3, ...) {
    va_list args;
    va_start(args, label3);
    const int result =
        RunMessageBox(title, format, measureFormat, args, label0, label1, label2, label3, 0);
    va_end(args);
    return result;
}

// "OK" on an empty field gives an empty string, not null, so callers can tell it from a cancel.
// defaultText is taken literally; the arguments after it belong to format.
const char* AskInput(const char* title, const char* format, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    const char* result = AskText(false, title, format, defaultText, args);
    va_end(args);
    return result;
}

const char* AskPassword(const char* title, const char* format, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    const char* result = AskText(true, title, format, defaultText, args);
    va_end(args);
    return result;
}

}  // namespace zavclient
