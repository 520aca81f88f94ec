#include "foundation/ConfigFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/StringCompare.h"
#include "foundation/StringSplit.h"
#include "foundation/Utf8Text.h"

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

// A control character: C0, or DEL.
bool IsControl(char c, bool tabAllowed) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && !(tabAllowed && c == '\t')) || byte == 0x7F;
}

bool HasControl(const std::string& text, bool tabAllowed) {
    for (char c : text)
        if (IsControl(c, tabAllowed)) return true;
    return false;
}

// A key's or a section's name.
bool IsName(const std::string& text) {
    return KOA::IsValidUtf8(text) && !HasControl(text, true);
}

}  // namespace

ConfigFile::ConfigFile() {
    CreateSectionLocked("");  // no other thread can see the object yet
    changed_ = false;
}

ConfigFile::ConfigFile(const std::string& path) : ConfigFile() {
    Load(path);
}

ConfigFile::~ConfigFile() {
    if (changed_) Save();
}

bool ConfigFile::Load(const std::string& path) {
    // The file is read before the lock is taken: other threads keep working
    // with the content meanwhile.
    //
    // A missing file is made by the next save. One that is there but cannot
    // be read (permissions, I/O error) keeps settings this object does not
    // know: saving over it would lose them, so it is never saved over.
    bool unreadable = false;
    std::ifstream in(path, std::ios::binary);
    const bool opened = in.is_open();
    // Lines of any length are read whole; the content is merged only after the
    // whole file was read, so a read error cannot leave half a file in memory
    // (which a later save would write back).
    std::vector<std::string> lines;
    if (opened) {
        std::string line;
        while (std::getline(in, line)) {
            // A line's text ends at its first NUL byte.
            std::string::size_type nul = line.find('\0');
            if (nul != std::string::npos) line.erase(nul);
            lines.push_back(std::move(line));
        }
        unreadable = in.bad();
    } else {
        unreadable = !KOA::IsMissingFile(path);
    }

    ContentLock lock(m_mutex);
    ++m_revision;
    path_ = path;
    pathUnreadable_ = unreadable;
    m_droppedLines.clear();
    if (!opened || unreadable) return false;
    ReadLines(lines);
    return true;
}

void ConfigFile::ReadLines(const std::vector<std::string>& lines) {
    m_droppedLines.clear();
    ReadState state;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!HandleLine(lines[i], state)) m_droppedLines.emplace_back(i + 1, Trim(lines[i]));
    }
    changed_ = false;
}

std::vector<ConfigFile::DroppedLine> ConfigFile::DroppedLines() const {
    ContentLock lock(m_mutex);
    return m_droppedLines;
}

bool ConfigFile::LoadFromMemory(const std::string& text) {
    std::vector<std::string> lines;
    KOA::split(text, lines, "\n\r");
    ContentLock lock(m_mutex);
    ++m_revision;
    path_.clear();
    pathUnreadable_ = false;
    ReadLines(lines);
    return true;
}

bool ConfigFile::HandleLine(const std::string& rawLine, ReadState& state) {
    std::string line = Trim(rawLine);
    if (line.empty() || line[0] == ';' || line[0] == '#') return true;

    if (line[0] == '[') {
        // The name runs to the last "]"; text after it joins the name. A
        // header without "]" takes the rest of the line as the name.
        std::string name = line.substr(1);
        std::string::size_type close = name.rfind(']');
        if (close != std::string::npos) name.erase(close, 1);
        name = Trim(name);
        // Random bytes are no section: its keys are dropped with it, rather
        // than joining the section before it.
        state.sectionDropped = !IsName(name);
        if (state.sectionDropped) return false;
        CreateSectionLocked(name);  // nothing happens when it exists
        state.section = name;
        return true;
    }

    std::string::size_type separator = line.find_first_of("=:");
    if (separator == std::string::npos || state.sectionDropped) return false;
    std::string key = Trim(line.substr(0, separator));
    std::string value = Trim(line.substr(separator + 1));
    if (key.empty() || !IsName(key) || HasControl(value, true)) return false;
    // A key without a value is left out, as the dialect has it.
    if (!value.empty()) SetStringLocked(value, key, state.section);
    return true;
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

bool ConfigFile::Save(std::string* error) {
    std::unique_lock<std::mutex> saving(m_saveMutex);
    ++m_saveWaiters;
    m_writeEnded.wait(saving, [this] { return !m_writing; });
    --m_saveWaiters;
    return WriteAsWriter(saving, error);
}

unsigned long ConfigFile::Revision() const {
    ContentLock lock(m_mutex);
    return m_revision;
}

bool ConfigFile::SaveThrough(unsigned long revision, std::string* error) {
    std::unique_lock<std::mutex> saving(m_saveMutex);
    // A write that ends from now on was under way or began while this caller
    // waited: one that failed after rendering its change answers for it.
    const unsigned long entered = m_writesEnded;
    // The end of a write wakes one waiter, and each that it answers for
    // wakes the next as it returns: the callers a write answers for go one
    // after the other, as they came, rather than all at once, which would
    // crowd the processors and hold back every other thread.
    bool woken = false;
    const auto passOn = [this, &woken] {
        if (woken) m_writeEnded.notify_one();
    };
    for (;;) {
        bool unchanged = false;
        {
            ContentLock lock(m_mutex);
            unchanged = !changed_;
        }
        // A write that rendered the content at or after the caller's change
        // has written it.
        if (unchanged || m_savedRevision >= revision) {
            passOn();
            return true;
        }
        if (m_failedEnd > entered && m_failedRevision >= revision) {
            if (error != nullptr) *error = m_failedError;
            passOn();
            return false;
        }
        // No write under way: this caller writes, for itself and for every
        // caller whose change comes before the content it renders. Otherwise
        // the write under way ends first; the next one (this caller's or
        // another's) renders after this caller's change, so it waits for two
        // writes at most, however many callers come meanwhile, and a write
        // begun after its change was written never holds it.
        if (!m_writing) return WriteAsWriter(saving, error);
        m_writeEnded.wait(saving);
        woken = true;
    }
}

bool ConfigFile::WriteAsWriter(std::unique_lock<std::mutex>& saving, std::string* error) {
    m_writing = true;
    const std::function<void()> hook = m_beforeWrite;
    saving.unlock();
    std::string failure;
    unsigned long rendered = 0;
    bool written = false;
    try {
        written = SaveLocked(&failure, rendered, hook);
    } catch (...) {
        saving.lock();
        m_writing = false;
        ++m_writesEnded;
        WakeAfterWrite();
        throw;
    }
    saving.lock();
    m_writing = false;
    ++m_writesEnded;
    if (written) {
        m_savedRevision = std::max(m_savedRevision, rendered);
    } else {
        m_failedRevision = rendered;
        m_failedEnd = m_writesEnded;
        m_failedError = failure;
        if (error != nullptr) *error = failure;
    }
    WakeAfterWrite();
    return written;
}

void ConfigFile::WakeAfterWrite() {
    // A plain Save waits for no write to be under way and is not passed on:
    // every waiter looks then. Otherwise the first waiter looks whether
    // this write answers for it and passes on, or writes next.
    if (m_saveWaiters > 0) {
        m_writeEnded.notify_all();
    } else {
        m_writeEnded.notify_one();
    }
}

void ConfigFile::InOneStep(const std::function<void()>& operations) {
    ContentLock lock(m_mutex);
    operations();
}

void ConfigFile::SetBeforeWriteHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> saving(m_saveMutex);
    m_beforeWrite = std::move(hook);
}

bool ConfigFile::SaveLocked(std::string* error, unsigned long& revision,
                            const std::function<void()>& beforeWrite) {
    // The content is rendered under the content lock and written outside it,
    // so readers never wait for the disk.
    std::string path;
    std::string content;
    {
        ContentLock lock(m_mutex);
        revision = m_revision;
        const char* refusal = sections_.empty() ? "nothing to write"
                              : path_.empty()   ? "no file name"
                              : pathUnreadable_
                                  ? "the file could not be read, so it is not written over"
                                  : nullptr;
        if (refusal != nullptr) {
            if (error != nullptr) *error = refusal;
            return false;
        }
        path = path_;
        content = Render();
    }
    if (beforeWrite) beforeWrite();
    if (!KOA::WriteFileAtomically(path, content, error)) return false;
    ContentLock lock(m_mutex);
    // A change made while the file was written is not in it and stays unsaved.
    if (m_revision == revision) changed_ = false;
    return true;
}

void ConfigFile::Clear() {
    ContentLock lock(m_mutex);
    ++m_revision;
    sections_.clear();
    m_index.clear();
    path_.clear();
    pathUnreadable_ = false;
    changed_ = false;
}

std::size_t ConfigFile::SectionCount() const {
    ContentLock lock(m_mutex);
    return sections_.size();
}

std::size_t ConfigFile::KeyCount() const {
    ContentLock lock(m_mutex);
    std::size_t count = 0;
    for (const Section& section : sections_) count += section.keys.size();
    return count;
}

const ConfigFile::SectionEntry* ConfigFile::FindEntry(const std::string& name) const {
    auto found = m_index.find(FoldedName(name));
    return found == m_index.end() ? nullptr : &found->second;
}

ConfigFile::SectionEntry* ConfigFile::FindEntry(const std::string& name) {
    return const_cast<SectionEntry*>(static_cast<const ConfigFile*>(this)->FindEntry(name));
}

ConfigFile::Key* ConfigFile::FindKey(const std::string& key, const std::string& section) const {
    const SectionEntry* entry = FindEntry(section);
    if (entry == nullptr) return nullptr;
    auto found = entry->keys.find(FoldedName(key));
    return found == entry->keys.end() ? nullptr : &*found->second;
}

const ConfigFile::Section* ConfigFile::GetSection(const std::string& name) const {
    ContentLock lock(m_mutex);
    const SectionEntry* entry = FindEntry(name);
    return entry == nullptr ? nullptr : &*entry->section;
}

ConfigFile::Section* ConfigFile::GetSection(const std::string& name) {
    ContentLock lock(m_mutex);
    SectionEntry* entry = FindEntry(name);
    return entry == nullptr ? nullptr : &*entry->section;
}

const ConfigFile::Key* ConfigFile::GetKey(const std::string& key,
                                          const std::string& section) const {
    ContentLock lock(m_mutex);
    return FindKey(key, section);
}

ConfigFile::Key* ConfigFile::GetKey(const std::string& key, const std::string& section) {
    ContentLock lock(m_mutex);
    return FindKey(key, section);
}

std::string ConfigFile::GetString(const std::string& key, const std::string& section) const {
    ContentLock lock(m_mutex);
    const Key* found = FindKey(key, section);
    return found == nullptr ? std::string() : found->value;
}

bool ConfigFile::SetString(const std::string& value, const std::string& key,
                           const std::string& section) {
    ContentLock lock(m_mutex);
    return SetStringLocked(value, key, section);
}

bool ConfigFile::SetStringLocked(const std::string& value, const std::string& key,
                                 const std::string& section) {
    SectionEntry* entry = FindEntry(section);
    if (entry == nullptr) {
        CreateSectionLocked(section);
        entry = FindEntry(section);
        if (entry == nullptr) return false;
    }
    const std::string folded = FoldedName(key);
    auto existing = entry->keys.find(folded);
    if (existing != entry->keys.end()) {
        existing->second->value = value;
        MarkChanged();
        return true;
    }
    if (value.empty()) return false;
    KeyList& keys = entry->section->keys;
    keys.push_back(Key{key, value});
    entry->keys.emplace(folded, std::prev(keys.end()));
    MarkChanged();
    return true;
}

bool ConfigFile::CreateSection(const std::string& name) {
    ContentLock lock(m_mutex);
    return CreateSectionLocked(name);
}

bool ConfigFile::CreateSectionLocked(const std::string& name) {
    const std::string folded = FoldedName(name);
    if (m_index.count(folded) != 0) return false;
    sections_.push_back(Section{name, {}});
    m_index.emplace(folded, SectionEntry{std::prev(sections_.end()), {}});
    MarkChanged();
    return true;
}

bool ConfigFile::DeleteSection(const std::string& name) {
    ContentLock lock(m_mutex);
    auto found = m_index.find(FoldedName(name));
    if (found == m_index.end()) return false;
    sections_.erase(found->second.section);
    m_index.erase(found);
    return true;
}

bool ConfigFile::DeleteKey(const std::string& key, const std::string& section) {
    ContentLock lock(m_mutex);
    SectionEntry* entry = FindEntry(section);
    if (entry == nullptr) return false;
    auto found = entry->keys.find(FoldedName(key));
    if (found == entry->keys.end()) return false;
    entry->section->keys.erase(found->second);
    entry->keys.erase(found);
    return true;
}

void ConfigFile::MarkChanged() {
    changed_ = true;
    ++m_revision;
}
