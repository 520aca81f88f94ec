/*
 * Asks the user for a file or a folder and returns its path, an empty string meaning that nothing
 * was chosen. Both kinds of request go to one shared responder while it is set, and otherwise to a
 * dialog that runs until it closes. The two ways meet again before a save path gets its extension,
 * so a responder's answer is completed just like a dialog's. Folders and files to open are
 * returned as chosen.
 */
#include "base/FileChoosers.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "base/Flu_File_Chooser.h"
#include "base/ModalWait.h"

namespace zavclient {

namespace {

FileChooserResponder g_responder;

// Runs the chooser modally; the chosen path, empty when cancelled.
std::string RunChooser(Flu_File_Chooser& chooser) {
    chooser.set_modal();
    chooser.show();
    while (chooser.shown()) {
        if (!WaitInModalLoop()) {
            // An interrupt cancels the choice.
            chooser.hide();
            return std::string();
        }
    }
    const char* chosen = chooser.value();
    return chosen != nullptr ? chosen : std::string();
}

// In save mode the file type shown decides the extension, unless the typed
// name already ends in one of the patterns' extensions.
std::string WithSaveExtension(const std::string& path, const std::vector<std::string>& patterns,
                              const std::string& fileType) {
    const std::string shownExtension = LowerCaseExtension(fileType);
    const std::string pathExtension = LowerCaseExtension(path);
    // Only the path's extension is lowered, so the patterns have to be lower case to match. With
    // "*.cal" shown, "a.CAL" stays as typed and "a.txt" becomes "a.txt.cal".
    if (std::find(patterns.begin(), patterns.end(), "*" + pathExtension) != patterns.end())
        return path;
    return path + shownExtension;
}

}  // namespace

// An empty responder brings the dialogs back.
void SetFileChooserResponder(FileChooserResponder responder) {
    g_responder = std::move(responder);
}

std::string LowerCaseExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/data.v2/scan" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string ChooseFile(const std::string& title, const std::vector<std::string>& patterns,
                       const std::string& fileName, const std::string& startFolder, bool save) {
    if (patterns.empty()) throw std::invalid_argument("ChooseFile: no file pattern given");

    std::string path;
    std::string fileType;
    if (g_responder) {
        const FileChooserAnswer answer =
            g_responder(FileChooserRequest{title, patterns, fileName, startFolder, save, false});
        path = answer.path;
        // An answer that names no file type counts as the first pattern, which the check above
        // guarantees to exist.
        fileType = answer.fileType.empty() ? patterns.front() : answer.fileType;
    } else {
        std::string joined = patterns.front();
        for (size_t i = 1; i < patterns.size(); ++i) joined += "\t" + patterns[i];
        Flu_File_Chooser chooser(startFolder.c_str(), joined.c_str(),
                                 save ? Flu_File_Chooser::SAVING : Flu_File_Chooser::SINGLE,
                                 title.c_str());
        if (!fileName.empty()) chooser.value(fileName.c_str());
        path = RunChooser(chooser);
        fileType = chooser.filter_text();
    }
    // A cancelled save must stay empty: with an extension added, callers would take it for a file
    // name.
    if (path.empty() || !save) return path;
    return WithSaveExtension(path, patterns, fileType);
}

std::string ChooseDirectory(const std::string& title, const std::string& startFolder) {
    if (g_responder)
        return g_responder(FileChooserRequest{title, {}, {}, startFolder, false, true}).path;
    Flu_File_Chooser chooser(startFolder.c_str(), "", Flu_File_Chooser::DIRECTORY, title.c_str());
    return RunChooser(chooser);
}

}  // namespace zavclient
