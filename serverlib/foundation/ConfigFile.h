#pragma once
// An INI settings file held in memory: an ordered list of named sections,
// each an ordered list of keys with text values. The server's "server.cfg"
// and the client's "zavclient.ini" are written in this dialect:
//   - lines are trimmed of " \t\n\r"; a line starting with ";" or "#" is a comment;
//   - "[name]" opens (or re-opens) a section; keys before the first section
//     line belong to the unnamed section, which is written without a header;
//   - "key = value" or "key : value" (the first "=" or ":" splits) stores a
//     value when both key and value are non-empty;
//   - names (of keys and sections) are text: UTF-8 without control
//     characters; a value holds no control character but the tab (any 8-bit
//     encoding is kept). A line that breaks these rules, a line that is no
//     comment, section or pair, and the keys of a section whose name breaks
//     them are dropped: never kept, so never written back (DroppedLines
//     names them);
//   - section and key names match without regard to ASCII case and keep the
//     case in which they were first given.
// All values are text; callers convert numbers themselves.
//
// Lookups go through a hash index of the folded names (FoldedName), so
// reading a file costs time in proportion to its size; the lists keep the
// order in which sections and keys were created, which is the file's order.
//
// Threads: every operation may be called from several threads at once. An
// internal lock guards the content (InOneStep holds it across several
// operations); it is a leaf lock (taken after every lock of the server core,
// and nothing else is locked or called back while it is held, but
// InOneStep's operations). Save writes the file outside it, under a second
// lock that only keeps saves of one object in order (save lock, then content
// lock). The pointers returned by GetSection and GetKey point into the
// content: they stay valid until that section or key is deleted or the
// content is cleared, and another thread may change the value they show at
// any time. Callers on several threads use GetString, which returns a copy.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ConfigFile {
public:
    struct Key {
        std::string name;
        std::string value;
    };

    // Names and key lists are changed through ConfigFile's operations only:
    // the index does not see direct edits of them.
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
    // be read by the last Load, or the file cannot be written; `error` (when
    // given) then says which of these and, for a failed write, the step and
    // the system's reason.
    bool Save(std::string* error = nullptr);
    // The count of changes made through this object's operations so far;
    // loads and clears count as changes too.
    unsigned long Revision() const;
    // Makes sure that the file holds every change counted up to `revision`
    // (a Revision() read after the caller's change): true at once when
    // nothing was changed since the last load or save, or when a save that
    // began after that change has succeeded already; otherwise Save. Callers
    // that changed settings while another's write ran share the next write,
    // so a caller that must have its change on disk before it answers pays
    // for one write at most, whatever the number of callers, and waits for
    // two writes at most: the one under way and the next. A write that
    // held its change and failed while it waited answers for it with its
    // reason (false); a caller that asks again gets a write of its own.
    bool SaveThrough(unsigned long revision, std::string* error = nullptr);
    // Runs `operations` with the content lock held, so that other threads
    // (a save among them) see all of their changes or none, and no other
    // thread's change comes between their reads. For settings that belong
    // together, such as those of the tracking algorithm. The operations may
    // read and change the content through this object (the lock is taken
    // again by the same thread), but must not Save, SaveThrough, lock
    // anything else or wait for another thread.
    void InOneStep(const std::function<void()>& operations);
    // Runs `hook` in every save just before the file is written (no lock is
    // held then, and no other write runs). For tests that look at what
    // other threads can do while a write is under way; an empty hook removes
    // it.
    void SetBeforeWriteHookForTesting(std::function<void()> hook);
    // The lines the last Load or LoadFromMemory dropped: the line's number
    // (from 1) and its text without blanks at both ends.
    using DroppedLine = std::pair<std::size_t, std::string>;
    std::vector<DroppedLine> DroppedLines() const;
    // Removes every section (the unnamed one too) and forgets the path.
    void Clear();
    bool HasAccessRights() const { return true; }

    std::size_t SectionCount() const;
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
    using SectionList = std::list<Section>;
    using KeyList = std::list<Key>;

    // Where one section and its keys stand in the lists, by folded name. Names
    // are unique after folding (a second spelling finds the first), so one
    // entry per name is the first match as well.
    struct SectionEntry {
        SectionList::iterator section;
        std::unordered_map<std::string, KeyList::iterator> keys;
    };

    // The helpers below expect m_mutex to be held.
    const SectionEntry* FindEntry(const std::string& name) const;
    SectionEntry* FindEntry(const std::string& name);
    Key* FindKey(const std::string& key, const std::string& section) const;
    bool CreateSectionLocked(const std::string& name);
    bool SetStringLocked(const std::string& value, const std::string& key,
                         const std::string& section);
    // Where the reading of a file stands: the section that the lines go to,
    // or none when its header was dropped.
    struct ReadState {
        std::string section;
        bool sectionDropped = false;
    };
    // False when the line is dropped.
    bool HandleLine(const std::string& line, ReadState& state);
    void ReadLines(const std::vector<std::string>& lines);
    std::string Render() const;
    void MarkChanged();
    // Writes as the one writer (m_writing set), without m_saveMutex held;
    // `revision` is set to the revision of the content it rendered (or
    // refused to write).
    bool SaveLocked(std::string* error, unsigned long& revision,
                    const std::function<void()>& beforeWrite);
    // Takes the writer's part (no write may be under way), writes, and
    // tells every waiter what the write did; `saving` holds m_saveMutex,
    // released during the write and held again at the end.
    bool WriteAsWriter(std::unique_lock<std::mutex>& saving, std::string* error);
    // Wakes the callers that wait once a write has ended; m_saveMutex held.
    void WakeAfterWrite();

    // Recursive, so that the operations run by InOneStep take it again.
    using ContentLock = std::lock_guard<std::recursive_mutex>;
    mutable std::recursive_mutex m_mutex;
    // Lets one write run at a time, so that the file ends up with the
    // content of the last one, and tells the callers that wait what each
    // write did. Held only to look at or change the members below, never
    // during a write; taken before the content lock, never under it.
    std::mutex m_saveMutex;
    // Signalled at the end of every write.
    std::condition_variable m_writeEnded;
    // Guarded by m_saveMutex: a write is under way; the callers of Save that
    // wait; the writes ended so far;
    // the revision whose content the last successful write held; the
    // revision of the last failed write's content, its reason, and the count
    // of writes ended with it; the test hook.
    bool m_writing = false;
    int m_saveWaiters = 0;  // callers of Save that wait for a write to end
    unsigned long m_writesEnded = 0;
    unsigned long m_savedRevision = 0;
    unsigned long m_failedRevision = 0;
    unsigned long m_failedEnd = 0;
    std::string m_failedError;
    std::function<void()> m_beforeWrite;
    SectionList sections_;
    std::unordered_map<std::string, SectionEntry> m_index;
    std::string path_;
    // The file at path_ exists but could not be read: Save refuses it.
    bool pathUnreadable_ = false;
    bool changed_ = false;
    std::vector<DroppedLine> m_droppedLines;
    // Counts the changes, so that a save clears changed_ only when nothing
    // changed while it was writing, and SaveThrough knows what a save held.
    unsigned long m_revision = 0;
};
