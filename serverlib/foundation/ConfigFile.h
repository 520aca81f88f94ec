#pragma once
// An INI settings file held in memory: an ordered list of named sections,
// each an ordered list of keys with text values. The server's "server.cfg"
// and the client's "zavclient.ini" are written in this dialect:
//   - lines are trimmed of " \t\n\r"; a line starting with ";" or "#" is a comment;
//   - "[name]" opens (or re-opens) a section; keys before the first section
//     line belong to the unnamed section, which is written without a header;
//   - "key = value" or "key : value" (the first "=" or ":" splits) stores a
//     value when both key and value are non-empty;
//   - section and key names match without regard to ASCII case and keep the
//     case in which they were first given.
// All values are text; callers convert numbers themselves.

#include <cstddef>
#include <list>
#include <sstream>
#include <string>

class ConfigFile {
public:
    struct Key {
        std::string name;
        std::string value;
    };

    struct Section {
        std::string name;
        std::list<Key> keys;
    };

    // One unnamed section, no path.
    ConfigFile();
    // One unnamed section, then Load(path); a missing file leaves the object
    // empty but remembering the path, so that Save creates it.
    explicit ConfigFile(const std::string& path);
    // Writes the file (Save) when content was changed since the last load or
    // save.
    virtual ~ConfigFile();

    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // Remembers the path, reads the file and merges it into the content.
    // False (content untouched) when the file cannot be opened or read. A file
    // that exists but cannot be read is then never saved over.
    bool Load(const std::string& path);
    // Merges the lines of a text (cut at every line feed and carriage return)
    // into the content and forgets the path. Always true.
    bool LoadFromMemory(const std::string& text);
    // Replaces the file at the path with the content, atomically. False when
    // the content is empty, there is no path, the file at the path could not
    // be read by the last Load, or the file cannot be written.
    bool Save();
    // Removes every section (the unnamed one too) and forgets the path.
    void Clear();
    bool HasAccessRights() const { return true; }

    std::size_t SectionCount() const { return sections_.size(); }
    std::size_t KeyCount() const;

    const Section* GetSection(const std::string& name) const;
    Section* GetSection(const std::string& name);
    const Key* GetKey(const std::string& key, const std::string& section) const;
    Key* GetKey(const std::string& key, const std::string& section);
    // The key's value; empty when the section or the key is missing.
    std::string GetString(const std::string& key, const std::string& section) const;

    // Stores a value, creating the section when missing. An existing key gets
    // the value (an empty one too); a missing key is appended only for a
    // non-empty value (false otherwise).
    bool SetString(const std::string& value, const std::string& key, const std::string& section);

    // Formats the value with default stream formatting (six significant
    // digits for floating-point numbers), then SetString. Always true.
    template <class T>
    bool SetValue(const T& value, const std::string& key, const std::string& section) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << value;
        SetString(text.str(), key, section);
        return true;
    }

    bool CreateKey(const std::string& key, const std::string& value, const std::string& section) {
        return SetValue(value, key, section);
    }
    // Appends an empty section; false when one of that name exists.
    bool CreateSection(const std::string& name);
    bool DeleteSection(const std::string& name);
    bool DeleteKey(const std::string& key, const std::string& section);

private:
    void HandleLine(const std::string& line, std::string& currentSection);
    std::string Render() const;

    std::list<Section> sections_;
    std::string path_;
    // The file at path_ exists but could not be read: Save refuses it.
    bool pathUnreadable_ = false;
    bool changed_ = false;
};
