#include "foundation/ConfigFile.h"

#include <algorithm>
#include <fstream>
#include <type_traits>
#include <vector>

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/StringCompare.h"
#include "foundation/StringSplit.h"

namespace {

const char* const kBlanks = " \t\n\r";

// Removes blanks at both ends. A text made only of blanks is kept as it is:
// the dialect relies on that (a header of blanks names a section of blanks).
std::string Trim(const std::string& text) {
    std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return text;
    std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

template <class Container>
auto FindNamed(Container& list, const std::string& name) {
    using Element = typename std::remove_const<typename Container::value_type>::type;
    return std::find_if(list.begin(), list.end(), TStringCompare<Element>(name));
}

}  // namespace

ConfigFile::ConfigFile() {
    sections_.push_back(Section{});
}

ConfigFile::ConfigFile(const std::string& path) : ConfigFile() {
    Load(path);
}

ConfigFile::~ConfigFile() {
    if (changed_) Save();
}

bool ConfigFile::Load(const std::string& path) {
    path_ = path;
    // A missing file is made by the next save. One that is there but cannot
    // be read (permissions, I/O error) keeps settings this object does not
    // know: saving over it would lose them, so it is never saved over.
    pathUnreadable_ = false;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        pathUnreadable_ = !KOA::IsMissingFile(path);
        return false;
    }

    // Lines of any length are read whole; the content is merged only after the
    // whole file was read, so a read error cannot leave half a file in memory
    // (which a later save would write back).
    std::list<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A line's text ends at its first NUL byte.
        std::string::size_type nul = line.find('\0');
        if (nul != std::string::npos) line.erase(nul);
        lines.push_back(std::move(line));
    }
    if (in.bad()) {
        pathUnreadable_ = true;
        return false;
    }

    std::string current;
    for (const std::string& each : lines) HandleLine(each, current);
    changed_ = false;
    return true;
}

bool ConfigFile::LoadFromMemory(const std::string& text) {
    path_.clear();
    pathUnreadable_ = false;
    std::vector<std::string> lines;
    KOA::split(text, lines, "\n\r");
    std::string current;
    for (const std::string& line : lines) HandleLine(line, current);
    changed_ = false;
    return true;
}

void ConfigFile::HandleLine(const std::string& rawLine, std::string& currentSection) {
    std::string line = Trim(rawLine);
    if (line.empty() || line[0] == ';' || line[0] == '#') return;

    if (line[0] == '[') {
        // The name runs to the last "]"; text after it joins the name. A
        // header without "]" takes the rest of the line as the name.
        std::string name = line.substr(1);
        std::string::size_type close = name.rfind(']');
        if (close != std::string::npos) name.erase(close, 1);
        name = Trim(name);
        if (GetSection(name) == nullptr) CreateSection(name);
        currentSection = name;
        return;
    }

    std::string::size_type separator = line.find_first_of("=:");
    std::string key = Trim(line.substr(0, separator));
    std::string value = separator == std::string::npos ? "" : Trim(line.substr(separator + 1));
    if (!key.empty() && !value.empty()) SetValue(value, key, currentSection);
}

std::string ConfigFile::Render() const {
    std::string out;
    auto writeKeys = [&out](const Section& section) {
        for (const Key& key : section.keys) {
            if (key.name.empty() || key.value.empty()) continue;
            out += key.name + " = " + key.value + "\n";
        }
    };
    // The unnamed section has no header, so it must come first: written after
    // a named section, its keys would be read back into that section.
    for (const Section& section : sections_) {
        if (section.name.empty()) writeKeys(section);
    }
    for (const Section& section : sections_) {
        if (section.name.empty()) continue;
        out += "\n[" + section.name + "]\n";
        writeKeys(section);
    }
    return out;
}

bool ConfigFile::Save() {
    if (sections_.empty() || path_.empty() || pathUnreadable_) return false;
    if (!KOA::WriteFileAtomically(path_, Render())) return false;
    changed_ = false;
    return true;
}

void ConfigFile::Clear() {
    sections_.clear();
    path_.clear();
    pathUnreadable_ = false;
    changed_ = false;
}

std::size_t ConfigFile::KeyCount() const {
    std::size_t count = 0;
    for (const Section& section : sections_) count += section.keys.size();
    return count;
}

const ConfigFile::Section* ConfigFile::GetSection(const std::string& name) const {
    auto it = FindNamed(sections_, name);
    return it == sections_.end() ? nullptr : &*it;
}

ConfigFile::Section* ConfigFile::GetSection(const std::string& name) {
    auto it = FindNamed(sections_, name);
    return it == sections_.end() ? nullptr : &*it;
}

const ConfigFile::Key* ConfigFile::GetKey(const std::string& key,
                                          const std::string& section) const {
    const Section* found = GetSection(section);
    if (found == nullptr) return nullptr;
    auto it = FindNamed(found->keys, key);
    return it == found->keys.end() ? nullptr : &*it;
}

ConfigFile::Key* ConfigFile::GetKey(const std::string& key, const std::string& section) {
    Section* found = GetSection(section);
    if (found == nullptr) return nullptr;
    auto it = FindNamed(found->keys, key);
    return it == found->keys.end() ? nullptr : &*it;
}

std::string ConfigFile::GetString(const std::string& key, const std::string& section) const {
    const Key* found = GetKey(key, section);
    return found == nullptr ? std::string() : found->value;
}

bool ConfigFile::SetString(const std::string& value, const std::string& key,
                           const std::string& section) {
    Key* existing = GetKey(key, section);
    Section* target = GetSection(section);
    if (target == nullptr) {
        CreateSection(section);
        target = GetSection(section);
        if (target == nullptr) return false;
    }
    if (existing != nullptr) {
        existing->value = value;
        changed_ = true;
        return true;
    }
    if (value.empty()) return false;
    target->keys.push_back(Key{key, value});
    changed_ = true;
    return true;
}

bool ConfigFile::CreateSection(const std::string& name) {
    if (GetSection(name) != nullptr) return false;
    sections_.push_back(Section{name, {}});
    changed_ = true;
    return true;
}

bool ConfigFile::DeleteSection(const std::string& name) {
    auto it = FindNamed(sections_, name);
    if (it == sections_.end()) return false;
    sections_.erase(it);
    return true;
}

bool ConfigFile::DeleteKey(const std::string& key, const std::string& section) {
    Section* found = GetSection(section);
    if (found == nullptr) return false;
    auto it = FindNamed(found->keys, key);
    if (it == found->keys.end()) return false;
    found->keys.erase(it);
    return true;
}
