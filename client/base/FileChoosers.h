#pragma once
// The client's file and folder choices: modal choosers that answer with the
// chosen path, or an empty path when the user cancelled.

#include <functional>
#include <string>
#include <vector>

namespace zavclient {

// Opens (save false) or saves (save true) a file. patterns: at least one,
// e.g. {"*.nrm", "*.json"}. fileName, when not empty, is preselected. In
// save mode a path whose extension is none of the patterns' gets the
// extension of the file type shown in the chooser appended.
std::string ChooseFile(const std::string& title, const std::vector<std::string>& patterns,
                       const std::string& fileName, const std::string& startFolder, bool save);

// Picks a folder.
std::string ChooseDirectory(const std::string& title, const std::string& startFolder);

// The extension of a path or pattern with its dot, in lower case; empty when
// the last path element has no dot.
std::string LowerCaseExtension(const std::string& path);

// A choice as a responder sees it, for tests and headless runs.
struct FileChooserRequest {
    std::string title;
    std::vector<std::string> patterns;  // empty for a folder choice
    std::string fileName;
    std::string startFolder;
    bool save = false;
    bool directory = false;
};
// The responder's answer: the chosen path (empty: cancelled) and, for a save,
// the pattern of the file type that was shown (empty: the first pattern).
struct FileChooserAnswer {
    std::string path;
    std::string fileType;
};
// While set, every choice is answered by the responder and nothing is shown.
using FileChooserResponder = std::function<FileChooserAnswer(const FileChooserRequest&)>;
void SetFileChooserResponder(FileChooserResponder responder);

}  // namespace zavclient
