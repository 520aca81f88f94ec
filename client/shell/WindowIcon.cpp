/*
 * Holds the program's icon as XPM text compiled into the binary and hands it out in two forms.
 * Windows get it converted to an RGB image, while other callers can read the raw strings. Both
 * come from the same constant table, so no icon file has to be found at run time.
 */
#include "shell/WindowIcon.h"

#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

namespace {

// The program's icon, 32 x 32 pixels, 43 colours, one character a pixel:
// the client's emblem (three markers of a target in the ring of a tracking
// volume) on a rounded badge.
const char* const kIconXpm[] = {
    "32 32 43 1",
    "  c None",
    ". c #1C598F",
    "+ c #2A5580",
    "@ c #6F6C5B",
    "# c #A0763A",
    "$ c #CA872C",
    "% c #ED951F",
    "& c #3E5C72",
    "* c #184D7F",
    "= c #876C43",
    "- c #386794",
    "; c #BAC1D0",
    "> c #CECED9",
    ", c #BBBBC5",
    "' c #9697A3",
    ") c #E3E3ED",
    "! c #C8C8D2",
    "~ c #A9A9B3",
    "{ c #858690",
    "] c #4C5C62",
    "^ c #B5B5BF",
    "/ c #676F80",
    "( c #144373",
    "_ c #3E5566",
    ": c #75849A",
    "< c #4C8DC1",
    "[ c #74C1F7",
    "} c #575854",
    "| c #123C6B",
    "1 c #8A9AAF",
    "2 c #A3BAD2",
    "3 c #474F55",
    "4 c #113763",
    "5 c #536178",
    "6 c #333F4E",
    "7 c #B2B2BC",
    "8 c #6B5A41",
    "9 c #0D315C",
    "0 c #46494C",
    "a c #0C2E59",
    "b c #0B2B55",
    "c c #60513E",
    "d c #0A264E",
    "                                ",
    "     ......................     ",
    "   ..........................   ",
    "  ............................  ",
    "  ............................  ",
    " ..........+@#$%%$#@+.......... ",
    " ........&#%%%%%%%%%%#&........ ",
    " *******@%%$=&*--*&=$%%@******* ",
    " ******=%%@**-;>,'+**@%%=****** ",
    " *****@%%&***;))!~{***&%%@***** ",
    " ****]%%&***->))!~{+***&%%]**** ",
    " ****$%]****-,!!^'{+****]%$**** ",
    " ***@%#******'~~'{/******#%@*** ",
    " (((#%_((((((-'{{:-((((((_%#((( ",
    " (((%$(((((((<[++[<((((((($%((( ",
    " ((]%=((((((*[<((<[*((((((=%](( ",
    " ((}%=((((((<[(((([<((((((=%}(( ",
    " ||=%=|||||-[-||||-[-|||||=%=|| ",
    " ||}%=||+111[||||||[21:(||=%}|| ",
    " ||3%=|+>)>^'(||||+>)>^'(|=%3|| ",
    " 444%$41))),'/++++1))),'54$%444 ",
    " 444#%61>)>7':[[[[2>)>7'/6%#444 ",
    " 4448%#:^,7'{5++++:^,7'{5#%8444 ",
    " 9999$%}'''{/49999|'''{/}%$9999 ",
    " 99990%%35/5499999945/53%%09999 ",
    " aaaaa8%%6aaaaaaaaaaaa6%%8aaaaa ",
    " bbbbbb=%%8bbbbbbbbbb8%%=bbbbbb ",
    "  bbbbbbc%%$=6bbbb6=$%%cbbbbbb  ",
    "  ddddddd6#%%%%%%%%%%#6ddddddd  ",
    "   dddddddddc#$%%$#cddddddddd   ",
    "     dddddddddddddddddddddd     ",
    "                                ",
};

}  // namespace

// The pointer refers to static data: it stays valid for the whole run and must not be freed. The
// array carries no length; a reader takes it from the first string, here 1 header, 43 colour and
// 32 pixel rows, 76 strings in all.
const char* const* WindowIconXpm() {
    return kIconXpm;
}

// A null window is ignored before the images below are built.
void SetWindowIcon(Fl_Window* window) {
    if (window == nullptr) return;
    // FLTK reads the XPM itself; the window copies the image.
    static const Fl_Pixmap pixmap(kIconXpm);
    // Fl_Window::icon takes an RGB image, not a pixmap, hence the conversion. Both objects are
    // static, so the conversion runs once, at the first call with a window, and later windows
    // reuse the result. The pixmap must be declared first because this constructor reads it.
    static const Fl_RGB_Image icon(&pixmap);
    window->icon(&icon);
}
