#pragma once
// The client's file chooser: a small layer over FLTK's file chooser window
// with what the client's file and folder choices use: a type (open one file,
// save, or pick a folder), a title, a tab-separated pattern list, a
// preselected name, and the chosen path and current file-type text after the
// chooser has been closed.

#include <memory>
#include <string>

class Fl_File_Chooser;

namespace zavclient {

class Flu_File_Chooser {
public:
    enum Type { SINGLE, SAVING, DIRECTORY };

    // startFolder empty or null: the working folder. pattern: patterns
    // separated by tab characters ("*.nrm\t*.json"), empty for all files.
    Flu_File_Chooser(const char* startFolder, const char* pattern, Type type, const char* title);
    ~Flu_File_Chooser();
    Flu_File_Chooser(const Flu_File_Chooser&) = delete;
    Flu_File_Chooser& operator=(const Flu_File_Chooser&) = delete;

    // The chooser window is always modal; kept for callers that ask for it.
    void set_modal() {}
    void show();
    void hide();
    bool shown() const;

    // Preselects a file name (or path).
    void value(const char* name);
    // The chosen path, or null when nothing was chosen (cancelled).
    const char* value() const;
    // The pattern of the file type shown at present ("*.csv"); empty when
    // the chooser shows all files.
    std::string filter_text() const;

private:
    std::unique_ptr<Fl_File_Chooser> chooser_;
    std::string pattern_;
};

}  // namespace zavclient
