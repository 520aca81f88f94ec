/*
 * Wraps FLTK's file chooser: the constructor fixes folder, patterns and type, the other calls
 * forward to the window, and the stored pattern string later turns the chosen filter's index back
 * into text.
 */
#include "base/Flu_File_Chooser.h"

#include <FL/Fl_File_Chooser.H>

#include <sstream>
#include <vector>

namespace zavclient {

namespace {

int ChooserType(Flu_File_Chooser::Type type) {
    switch (type) {
        case Flu_File_Chooser::SAVING:
            return Fl_File_Chooser::CREATE;
        case Flu_File_Chooser::DIRECTORY:
            return Fl_File_Chooser::DIRECTORY;
        case Flu_File_Chooser::SINGLE:
            break;
    }
    // Also the result for a value outside the enumerators.
    return Fl_File_Chooser::SINGLE;
}

}  // namespace

Flu_File_Chooser::Flu_File_Chooser(const char* startFolder, const char* pattern, Type type,
                                   const char* title)
    : pattern_(pattern != nullptr ? pattern : "") {
    const char* folder = startFolder != nullptr && *startFolder != '\0' ? startFolder : nullptr;
    // Built in the body because chooser_ is declared before pattern_: in the initialiser list it
    // would read pattern_ before that is constructed.
    chooser_ = std::make_unique<Fl_File_Chooser>(folder, pattern_.empty() ? "*" : pattern_.c_str(),
                                                 ChooserType(type), title);
}

// Defaulted here, where Fl_File_Chooser is complete, as unique_ptr needs to delete it.
Flu_File_Chooser::~Flu_File_Chooser() = default;

void Flu_File_Chooser::show() {
    chooser_->show();
}

void Flu_File_Chooser::hide() {
    chooser_->hide();
}

bool Flu_File_Chooser::shown() const {
    return chooser_->shown() != 0;
}

void Flu_File_Chooser::value(const char* name) {
    chooser_->value(name);
}

const char* Flu_File_Chooser::value() const {
    return chooser_->value();
}

std::string Flu_File_Chooser::filter_text() const {
    // The chooser lists the patterns in their order, then its own entries
    // (all files, custom filter).
    std::vector<std::string> patterns;
    std::istringstream in(pattern_);
    std::string one;
    while (std::getline(in, one, '\t')) patterns.push_back(one);
    const int index = chooser_->filter_value();
    // With "*.nrm\t*.json", index 1 gives "*.json" and index 2 gives an empty string.
    if (index < 0 || static_cast<size_t>(index) >= patterns.size()) return std::string();
    return patterns[static_cast<size_t>(index)];
}

}  // namespace zavclient
