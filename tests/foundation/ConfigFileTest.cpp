#include "foundation/ConfigFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include "TestSupport.h"
#include "foundation/StringCompare.h"
#include "support/CallGate.h"

namespace {

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Loads `input` from a file, saves it back and returns what was written: the
// saved file shows every section and key the reader kept, in order, in the
// letter case they were stored in.
std::string LoadAndSave(const std::string& input) {
    zavtest::TempDir dir;
    std::string path = dir.file("settings.ini");
    zavtest::WriteFile(path, input);
    ConfigFile config;
    EXPECT_TRUE(config.Load(path));
    EXPECT_TRUE(config.Save());
    return zavtest::ReadFile(path);
}

struct RoundTripCase {
    const char* what;
    std::string input;
    std::string saved;
};

TEST(ConfigFile, ReadsDialectAndWritesLayout) {
    const std::vector<RoundTripCase> cases = {
        {"empty file", "", ""},
        {"comments", "; one\n# two\n   ;x=1\n\t# y=2\nk=v\n", "k = v\n"},
        {"comment that looks like a header keeps the section", "[A]\n;[B]\nk=v\n",
         "\n[A]\nk = v\n"},
        {"keys before the first section", "top=1\n[S]\nk=v\n", "top = 1\n\n[S]\nk = v\n"},
        {"section re-opened in another case", "[Tracking]\na=1\n[Camera]\nb=2\n[TRACKING]\nc=3\n",
         "\n[Tracking]\na = 1\nc = 3\n\n[Camera]\nb = 2\n"},
        {"blanks around header and name", "  [ \tCam  ]  \nx=1\n", "\n[Cam]\nx = 1\n"},
        {"empty header returns to the unnamed section", "[A]\na=1\n[]\nb=2\n",
         "b = 2\n\n[A]\na = 1\n"},
        {"header of blanks names a section of blanks", "[   ]\nk=v\n", "\n[   ]\nk = v\n"},
        {"text after the last bracket joins the name", "[A]B\nk=v\n", "\n[AB]\nk = v\n"},
        {"only the last bracket is removed", "[A]]\nk=v\n", "\n[A]]\nk = v\n"},
        {"header without closing bracket", "[Open\nk=v\n", "\n[Open]\nk = v\n"},
        {"empty section is kept", "[Empty]\n", "\n[Empty]\n"},
        {"both separators; the first one splits", "a:1\nb=2\nc : d = e\n",
         "a = 1\nb = 2\nc = d = e\n"},
        {"blanks around key and value are trimmed", "  key \t=\t value with blanks  \n",
         "key = value with blanks\n"},
        {"missing value, missing key, no separator", "k=\n=v\nlonely\nk2 =   \n: v\n", ""},
        {"a comment character inside a value is text", "k = v ; not a comment\n",
         "k = v ; not a comment\n"},
        {"duplicate key keeps first case and last value", "[S]\nKey=1\nKEY=2\n",
         "\n[S]\nKey = 2\n"},
        {"CR LF line ends", "[S]\r\nk=v\r\n\r\nj = w\r\n", "\n[S]\nk = v\nj = w\n"},
        {"last line without line feed", "a=1\nb=2", "a = 1\nb = 2\n"},
        // Nor is it text: the line is dropped rather than written back with
        // a line end of other readers inside.
        {"a lone carriage return does not end a line", "a=1\rb=2\n", ""},
        {"control characters in a key or a value drop the line",
         "a\x01=1\nb=2\x1B[0m\nc=\tstill text\td\n", "c = still text\td\n"},
        {"names that are not UTF-8 drop the line, values in other encodings stay",
         "\xFF=1\nv=caf\xE9\n", "v = caf\xE9\n"},
        {"a section whose name is no text is dropped with its keys",
         "[A]\na=1\n[\x8F\x02]\nb=2\n[C]\nc=3\n", "\n[A]\na = 1\n\n[C]\nc = 3\n"},
        {"a NUL byte ends the line's text", std::string("a=1\0junk\nb=2\n", 13), "a = 1\nb = 2\n"},
    };
    for (const RoundTripCase& c : cases) {
        EXPECT_EQ(LoadAndSave(c.input), c.saved) << c.what;
    }
}

TEST(ConfigFile, LookupsIgnoreCaseAndKeepFirstSpelling) {
    ConfigFile config;
    config.LoadFromMemory("[Tracking]\nStereoEpiError = 4.5\n");
    EXPECT_EQ(config.GetString("stereoepierror", "tracking"), "4.5");
    EXPECT_EQ(config.GetString("STEREOEPIERROR", "TRACKING"), "4.5");
    EXPECT_EQ(config.GetString("StereoEpiError", "Camera"), "");
    EXPECT_EQ(config.GetString("Missing", "Tracking"), "");
    EXPECT_EQ(config.GetKey("stereoepierror", "Tracking")->name, "StereoEpiError");

    EXPECT_TRUE(config.SetString("2", "STEREOEPIERROR", "tracking"));
    EXPECT_EQ(config.GetSection("TRACKING")->name, "Tracking");
    EXPECT_EQ(config.GetKey("stereoepierror", "Tracking")->name, "StereoEpiError");
    EXPECT_EQ(config.GetString("StereoEpiError", "Tracking"), "2");
    EXPECT_EQ(config.KeyCount(), 1u);

    // Case folding is ASCII only: other bytes must match exactly.
    config.SetString("x", "\xC3\xA4", "S");
    EXPECT_EQ(config.GetString("\xC3\xA4", "s"), "x");
    EXPECT_EQ(config.GetString("\xC3\x84", "s"), "");
}

TEST(ConfigFile, CountsSectionsAndKeys) {
    ConfigFile config;
    EXPECT_EQ(config.SectionCount(), 1u);
    EXPECT_EQ(config.KeyCount(), 0u);

    config.LoadFromMemory("a=1\n[S]\nb=2\nc=3\n[T]\n");
    EXPECT_EQ(config.SectionCount(), 3u);
    EXPECT_EQ(config.KeyCount(), 3u);

    EXPECT_TRUE(config.DeleteKey("B", "s"));
    EXPECT_FALSE(config.DeleteKey("b", "S"));
    EXPECT_FALSE(config.DeleteKey("a", "Missing"));
    EXPECT_TRUE(config.DeleteSection("t"));
    EXPECT_FALSE(config.DeleteSection("T"));
    EXPECT_EQ(config.SectionCount(), 2u);
    EXPECT_EQ(config.KeyCount(), 2u);

    EXPECT_FALSE(config.CreateSection("s"));
    EXPECT_TRUE(config.CreateSection("U"));

    config.Clear();
    EXPECT_EQ(config.SectionCount(), 0u);
    EXPECT_EQ(config.KeyCount(), 0u);
}

TEST(ConfigFile, SetStringRules) {
    ConfigFile config;
    // Empty value for a missing key: nothing stored, but the section is made.
    EXPECT_FALSE(config.SetString("", "k", "New"));
    EXPECT_NE(config.GetSection("New"), nullptr);
    EXPECT_EQ(config.KeyCount(), 0u);

    // Empty value for an existing key empties it; the key stays in memory
    // but is left out of the file.
    EXPECT_TRUE(config.SetString("v", "k", "New"));
    EXPECT_TRUE(config.SetString("", "k", "New"));
    EXPECT_EQ(config.GetString("k", "New"), "");
    EXPECT_EQ(config.KeyCount(), 1u);

    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");
    EXPECT_FALSE(config.Load(path));  // missing file: path kept for Save
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(zavtest::ReadFile(path), "\n[New]\n");
}

TEST(ConfigFile, SetValueFormatsWithDefaultStreamRules) {
    ConfigFile config;
    config.SetValue(30, "a", "S");
    config.SetValue(0.004, "b", "S");
    config.SetValue(0.00001, "c", "S");
    config.SetValue(1000000.0, "d", "S");
    config.SetValue(-7, "e", "S");
    config.SetValue(2.5f, "f", "S");
    config.SetValue(1.23456789, "g", "S");
    config.SetValue(std::string("text with = sign"), "h", "S");
    config.CreateKey("i", "created", "S");
    EXPECT_EQ(config.GetString("a", "S"), "30");
    EXPECT_EQ(config.GetString("b", "S"), "0.004");
    EXPECT_EQ(config.GetString("c", "S"), "1e-05");
    EXPECT_EQ(config.GetString("d", "S"), "1e+06");
    EXPECT_EQ(config.GetString("e", "S"), "-7");
    EXPECT_EQ(config.GetString("f", "S"), "2.5");
    EXPECT_EQ(config.GetString("g", "S"), "1.23457");
    EXPECT_EQ(config.GetString("h", "S"), "text with = sign");
    EXPECT_EQ(config.GetString("i", "S"), "created");
}

TEST(ConfigFile, NameWithSeparatorReadsBackSplit) {
    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");
    {
        ConfigFile config;
        config.Load(path);
        config.SetString("v", "a=b", "S");
        ASSERT_TRUE(config.Save());
    }
    EXPECT_EQ(zavtest::ReadFile(path), "\n[S]\na=b = v\n");
    ConfigFile again(path);
    EXPECT_EQ(again.GetString("a", "S"), "b = v");
}

TEST(ConfigFile, LoadFromMemoryCutsAtEveryLineEndAndHasNoPath) {
    ConfigFile config;
    config.LoadFromMemory("a=1\rb=2\r\n\n[S]\rc=3");
    EXPECT_EQ(config.GetString("a", ""), "1");
    EXPECT_EQ(config.GetString("b", ""), "2");
    EXPECT_EQ(config.GetString("c", "S"), "3");
    EXPECT_FALSE(config.Save());

    // A NUL byte is a control character like any other here: no text.
    config.LoadFromMemory(std::string("k=x\0y\nj=1", 9));
    EXPECT_EQ(config.GetString("k", ""), "");
    EXPECT_EQ(config.GetString("j", ""), "1");
    EXPECT_EQ(config.DroppedLines(),
              (std::vector<ConfigFile::DroppedLine>{{1, std::string("k=x\0y", 5)}}));
}

// The lines that the reader did not take, with their numbers, for a caller
// that tells the user; comments, blank lines and keys without a value are
// not among them.
TEST(ConfigFile, DroppedLinesAreNamedWithTheirNumbers) {
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("s.ini"),
                       "; comment\n\n[S]\nlonely\nk =\n= v\n  bad\x02 = 1  \r\nok = 1\n");
    ConfigFile config;
    ASSERT_TRUE(config.Load(dir.file("s.ini")));
    EXPECT_EQ(config.DroppedLines(), (std::vector<ConfigFile::DroppedLine>{
                                         {4, "lonely"}, {6, "= v"}, {7, "bad\x02 = 1"}}));
    EXPECT_EQ(config.GetString("ok", "S"), "1");
    config.Load(dir.file("missing.ini"));
    EXPECT_TRUE(config.DroppedLines().empty());
}

TEST(ConfigFile, LoadMergesAndRemembersPath) {
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("one.ini"), "[S]\na=1\nb=2\n");
    zavtest::WriteFile(dir.file("two.ini"), "[s]\nB=3\nc=4\n");

    ConfigFile config(dir.file("one.ini"));
    EXPECT_TRUE(config.Load(dir.file("two.ini")));
    EXPECT_EQ(config.GetString("a", "S"), "1");
    EXPECT_EQ(config.GetString("b", "S"), "3");
    EXPECT_EQ(config.GetString("c", "S"), "4");

    // A failed load keeps the content and remembers the new path.
    EXPECT_FALSE(config.Load(dir.file("missing.ini")));
    EXPECT_EQ(config.GetString("a", "S"), "1");
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(zavtest::ReadFile(dir.file("missing.ini")), "\n[S]\na = 1\nb = 3\nc = 4\n");
    EXPECT_EQ(zavtest::ReadFile(dir.file("two.ini")), "[s]\nB=3\nc=4\n");
}

TEST(ConfigFile, LoadOfFolderFailsAndKeepsContent) {
    zavtest::TempDir dir;
    ConfigFile config;
    config.LoadFromMemory("a=1\n");
    EXPECT_FALSE(config.Load(dir.path()));
    EXPECT_EQ(config.GetString("a", ""), "1");
}

// A settings file that exists but cannot be read holds settings this object
// does not know: neither Save nor the destructor may replace it with only
// the values set since.
TEST(ConfigFile, UnreadableFileIsNeverSavedOver) {
    zavtest::TempDir dir;
    const std::string path = dir.file("server.cfg");
    const std::string content = "[Tracking]\nFrameToFrameDistance = 0.005\nStereoEpiError = 3\n";
    zavtest::WriteFile(path, content);
    const bool refused = zavtest::WithUnreadableFile(path, [&] {
        ConfigFile config;
        if (config.Load(path)) return false;
        config.SetString("30", "TriggerFrequency", "Triggering");
        return !config.Save();  // the destructor's save is refused the same way
    });
    EXPECT_TRUE(refused);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(zavtest::ReadFile(path), content);
}

TEST(ConfigFile, SaveEdgeCases) {
    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");

    ConfigFile fresh;
    EXPECT_FALSE(fresh.Save());  // no path yet
    fresh.Load(path);
    ASSERT_TRUE(fresh.Save());  // the unnamed section alone: an empty file
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(zavtest::ReadFile(path), "");

    ConfigFile cleared;
    cleared.Load(path);
    cleared.Clear();
    EXPECT_FALSE(cleared.Save());
}

// The unnamed section has no header, so wherever it stands in the list its
// keys must be written first, or they would be read back into another section.
TEST(ConfigFile, UnnamedSectionIsWrittenFirstWhereverItWasCreated) {
    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");
    {
        ConfigFile config;
        config.Load(path);
        config.Clear();
        config.SetString("1", "a", "S");
        config.SetString("2", "top", "");
        config.Load(path);  // the missing file leaves the content; the path is set again
        ASSERT_TRUE(config.Save());
    }
    EXPECT_EQ(zavtest::ReadFile(path), "top = 2\n\n[S]\na = 1\n");
    ConfigFile again(path);
    EXPECT_EQ(again.GetString("top", ""), "2");
    EXPECT_EQ(again.GetString("top", "S"), "");

    // Keys before the first section after Clear are kept as well.
    ConfigFile cleared;
    cleared.Clear();
    cleared.LoadFromMemory("top=2\n[S]\na=1\n");
    EXPECT_EQ(cleared.GetString("top", ""), "2");
    EXPECT_EQ(cleared.SectionCount(), 2u);
}

TEST(ConfigFile, DestructorSavesOnlyUnsavedChanges) {
    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");
    zavtest::WriteFile(path, "[S]\na=1\n");

    {
        ConfigFile config(path);
        config.DeleteKey("a", "S");  // deletions do not mark the content changed
        zavtest::WriteFile(path, "outside edit\n");
    }
    EXPECT_EQ(zavtest::ReadFile(path), "outside edit\n");

    {
        ConfigFile config(path);
        config.SetString("2", "b", "S");
    }
    EXPECT_EQ(zavtest::ReadFile(path), "\n[S]\nb = 2\n");

    {
        ConfigFile config(path);
        config.SetString("3", "c", "S");
        ASSERT_TRUE(config.Save());
        zavtest::WriteFile(path, "outside edit\n");
    }
    EXPECT_EQ(zavtest::ReadFile(path), "outside edit\n");
}

// Lines longer than any read buffer are read whole, and the lines after them
// are read too, so a later save writes back everything the file held.
TEST(ConfigFile, LongLinesAreReadWhole) {
    zavtest::TempDir dir;
    std::string path = dir.file("s.ini");
    std::string longValue(300000, 'x');
    std::string longName(270000, 'n');
    zavtest::WriteFile(
        path, "[S]\nlong = " + longValue + "\n" + longName + " = 1\nafter = 2\n[T]\nlast = 3\n");

    ConfigFile config(path);
    EXPECT_EQ(config.GetString("long", "S"), longValue);
    EXPECT_EQ(config.GetString(longName, "S"), "1");
    EXPECT_EQ(config.GetString("after", "S"), "2");
    EXPECT_EQ(config.GetString("last", "T"), "3");

    config.SetString("4", "new", "T");
    ASSERT_TRUE(config.Save());
    ConfigFile again(path);
    EXPECT_EQ(again.GetString("long", "S"), longValue);
    EXPECT_EQ(again.GetString("last", "T"), "3");
    EXPECT_EQ(again.GetString("new", "T"), "4");
}

// Saving goes through a unique temporary file: a file with the old fixed
// temporary name belonging to another program is left alone, and nothing but
// the target remains in the folder.
TEST(ConfigFile, SaveUsesUniqueTemporaryFile) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    zavtest::WriteFile(dir.file("cfgtemp.000"), "another program's data");

    ConfigFile config;
    config.Load(path);
    config.SetString("1", "a", "S");
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(zavtest::ReadFile(dir.file("cfgtemp.000")), "another program's data");
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"cfgtemp.000", "server.cfg"}));
}

TEST(ConfigFile, SaveReportsFailedWriteAndKeepsOldFile) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    zavtest::WriteFile(path, "[S]\nold = 1\n");

    ConfigFile config(path);
    config.SetString(std::string(4096, 'x'), "big", "S");

    // The file-size limit makes the write fail half-way (it binds root too).
    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    bool ok = config.Save();
    limit.reset();

    EXPECT_FALSE(ok);
    EXPECT_EQ(zavtest::ReadFile(path), "[S]\nold = 1\n");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"server.cfg"});

    // The changes are still unsaved, so a later save writes them.
    EXPECT_TRUE(config.Save());
    EXPECT_EQ(ConfigFile(path).GetString("big", "S"), std::string(4096, 'x'));
}

// SaveThrough writes only what no save has written yet: nothing when nothing
// changed, once for a change, and again after a write that failed.
TEST(ConfigFile, SaveThroughWritesOnlyWhatNoSaveHasWritten) {
    zavtest::TempDir dir;
    const std::string path = dir.file("server.cfg");
    int writes = 0;
    ConfigFile config;
    config.SetBeforeWriteHookForTesting([&writes] { ++writes; });
    config.Load(path);
    EXPECT_TRUE(config.SaveThrough(config.Revision()));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(std::filesystem::exists(path));

    config.SetString("1", "a", "S");
    const unsigned long first = config.Revision();
    EXPECT_TRUE(config.SaveThrough(first));
    EXPECT_TRUE(config.SaveThrough(first));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ConfigFile(path).GetString("a", "S"), "1");

    config.SetString(std::string(4096, 'x'), "big", "S");
    const unsigned long second = config.Revision();
    // A change after `first` does not make `first` unsaved.
    EXPECT_TRUE(config.SaveThrough(first));
    EXPECT_EQ(writes, 1);
    auto limit = std::make_unique<zavtest::FileSizeLimit>(16);
    std::string error;
    EXPECT_FALSE(config.SaveThrough(second, &error));
    limit.reset();
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(config.SaveThrough(second));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(ConfigFile(path).GetString("big", "S"), std::string(4096, 'x'));
}

// Callers that changed settings while another's write ran share the next
// write, also while changes go on coming, and each finds its own change on
// disk when its SaveThrough returns.
TEST(ConfigFileConcurrent, ChangesMadeWhileAWriteRunsShareTheNextWrite) {
    zavtest::TempDir dir;
    const std::string path = dir.file("server.cfg");
    std::atomic<int> writes{0};
    std::atomic<int> writing{0};   // the write that waits in the hook
    std::atomic<int> released{0};  // the last write let go on
    ConfigFile config;
    config.Load(path);
    config.SetBeforeWriteHookForTesting([&] {
        const int write = ++writes;
        if (write > 2) return;
        writing = write;
        while (released < write) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const auto waitForWrite = [&writing](int write) {
        while (writing < write) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto saveAndRead = [&config, &path](unsigned long revision, const std::string& key,
                                              const std::string& value) {
        EXPECT_TRUE(config.SaveThrough(revision));
        EXPECT_EQ(ConfigFile(path).GetString(key, "S"), value) << key;
    };

    config.SetString("1", "a", "S");
    std::vector<std::thread> savers;
    savers.emplace_back(saveAndRead, config.Revision(), "a", "1");
    waitForWrite(1);
    for (const std::string key : {"b", "c", "d", "e"}) {
        config.SetString(key + "1", key, "S");
        savers.emplace_back(saveAndRead, config.Revision(), key, key + "1");
    }
    released = 1;
    // One of them writes every change so far; a change made during that
    // write leaves the content unsaved, yet the others have nothing to write.
    waitForWrite(2);
    config.SetString("1", "later", "S");
    released = 2;
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(writes.load(), 2);
    EXPECT_EQ(ConfigFile(path).GetString("later", "S"), "");
    config.SetBeforeWriteHookForTesting(nullptr);
}

// A SaveThrough on a thread of its own, whose return the test waits for.
class SaveOnThread {
public:
    SaveOnThread(ConfigFile& config, unsigned long revision)
        : m_thread([this, &config, revision] {
              const bool saved = config.SaveThrough(revision);
              std::lock_guard<std::mutex> lock(m_mutex);
              m_saved = saved;
              m_done = true;
              m_changed.notify_all();
          }) {}
    ~SaveOnThread() { m_thread.join(); }
    // Whether it returned within `limit`, having saved.
    bool SavedWithin(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_done; }) && m_saved;
    }
    bool Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_saved = false;
    std::thread m_thread;
};

// A caller of SaveThrough waits for the write under way and the next one at
// most: one whose change is on disk already returns at once, whatever write
// runs, and one that keeps saving changes of its own never overtakes
// another caller's more than once.
TEST(ConfigFileConcurrent, SaveThroughWaitsForNoWriteBeyondTheOneAfterItsChange) {
    zavtest::TempDir dir;
    const std::string path = dir.file("server.cfg");
    // Holds the writes that pass the hook until the test lets them go.
    zavtest::CallGate gate;
    ConfigFile config;
    config.Load(path);
    config.SetBeforeWriteHookForTesting([&gate] { gate.Pass(); });
    {
        SCOPED_TRACE("a change on disk, while a later change is written");
        config.SetString("1", "mine", "S");
        const unsigned long mine = config.Revision();
        gate.Let(1);
        ASSERT_TRUE(config.SaveThrough(mine));
        config.SetString("1", "other", "S");
        SaveOnThread other(config, config.Revision());
        ASSERT_TRUE(gate.WaitUntilWaiting(1));
        SaveOnThread again(config, mine);
        EXPECT_TRUE(again.SavedWithin(std::chrono::seconds(5)));
        EXPECT_EQ(gate.Waiting(), 1);
        gate.Let(1);
        EXPECT_TRUE(other.SavedWithin(std::chrono::seconds(30)));
    }
    {
        SCOPED_TRACE("a change made while another caller saves change after change");
        // A caller that saves a change of its own again as soon as its last
        // is on disk, twenty times.
        std::thread busy([&config] {
            for (int i = 0; i < 20; ++i) {
                config.SetString(std::to_string(i), "busy", "S");
                EXPECT_TRUE(config.SaveThrough(config.Revision()));
            }
        });
        ASSERT_TRUE(gate.WaitUntilWaiting(1));
        // Made after the write under way took the content.
        config.SetString("2", "mine", "S");
        SaveOnThread mine(config, config.Revision());
        // The writes go on one at a time; the caller's change is on disk
        // once the write after the one under way has ended.
        int released = 0;
        while (!mine.Done() && released < 6) {
            gate.Let(1);
            ++released;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!mine.Done() && gate.Waiting() == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Time for a caller that the end of the write answers for to go.
            if (!mine.Done()) mine.SavedWithin(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(mine.SavedWithin(std::chrono::seconds(5)));
        EXPECT_LE(released, 2) << "writes released before the caller's change was on disk";
        gate.Open();
        busy.join();
    }
    EXPECT_EQ(ConfigFile(path).GetString("mine", "S"), "2");
    config.SetBeforeWriteHookForTesting(nullptr);
}

TEST(ConfigFile, SaveIntoMissingFolderFails) {
    ConfigFile config;
    EXPECT_FALSE(config.Load("/nonexistent-zav-folder/s.ini"));
    config.SetString("1", "a", "S");
    EXPECT_FALSE(config.Save());
    config.Clear();  // nothing left for the destructor to try
}

// The index finds names exactly as the comparison of names does: ASCII
// letters without regard to case, other bytes as they are, the text ending at
// its first NUL byte.
TEST(ConfigFile, IndexMatchesNamesLikeTheNameComparison) {
    struct Case {
        std::string stored;
        std::string asked;
        bool found;
    };
    const std::vector<Case> cases = {
        {"StereoEpiError", "STEREOEPIERROR", true},
        {"Key", "Key ", false},
        {std::string("k\0x", 3), "K", true},
        {"k", std::string("K\0y", 3), true},
        {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", false},
        {"\xC3\xA4", "\xC3\x84", false},
        {"", std::string("\0", 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " / " + c.asked);
        EXPECT_EQ(NamesEqualIgnoringCase(c.stored, c.asked), c.found);
        EXPECT_EQ(FoldedName(c.stored) == FoldedName(c.asked), c.found);
        ConfigFile config;
        ASSERT_TRUE(config.SetString("v", c.stored, c.stored));
        EXPECT_EQ(config.GetString(c.asked, c.asked), c.found ? "v" : "");
        EXPECT_EQ(config.GetSection(c.asked) != nullptr, c.found);
        // Storing under the asked name replaces the value or adds a key.
        config.SetString("w", c.asked, c.stored);
        EXPECT_EQ(config.KeyCount(), c.found ? 1u : 2u);
        EXPECT_EQ(config.GetKey(c.stored, c.stored)->name, c.stored);
    }
}

// Deleting and creating again keeps the lists and the index in step: a key
// set again after its deletion goes to the end of its section, a section
// created again after its deletion goes to the end of the file and holds none
// of the old keys.
TEST(ConfigFile, IndexFollowsDeletionAndCreation) {
    zavtest::TempDir dir;
    const std::string path = dir.file("s.ini");
    zavtest::WriteFile(path, "top=0\n[A]\na=1\nb=2\nc=3\n[B]\nx=1\n");
    ConfigFile config(path);

    EXPECT_TRUE(config.DeleteKey("B", "a"));
    EXPECT_EQ(config.GetKey("b", "A"), nullptr);
    EXPECT_TRUE(config.SetString("4", "B", "a"));
    EXPECT_TRUE(config.DeleteSection("b"));
    EXPECT_EQ(config.GetString("x", "B"), "");
    EXPECT_TRUE(config.CreateSection("b"));
    EXPECT_EQ(config.GetString("x", "B"), "");
    EXPECT_TRUE(config.SetString("5", "y", "B"));
    EXPECT_TRUE(config.DeleteSection(""));
    EXPECT_TRUE(config.SetString("6", "top", ""));
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(zavtest::ReadFile(path), "top = 6\n\n[A]\na = 1\nc = 3\nB = 4\n\n[b]\ny = 5\n");

    config.Clear();
    EXPECT_EQ(config.GetSection("A"), nullptr);
    EXPECT_EQ(config.GetString("a", "A"), "");
    EXPECT_TRUE(config.SetString("7", "a", "A"));
    EXPECT_EQ(config.SectionCount(), 1u);
    EXPECT_EQ(config.KeyCount(), 1u);
    config.Clear();
}

// A large file keeps its order and its duplicates rule; every key is found.
// (Its loading time is measured by the settings benchmark.)
TEST(ConfigFile, ManyKeysKeepFileOrder) {
    const int count = 10000;
    std::string input;
    std::string expectedA = "\n[A]\n";
    std::string expectedB = "\n[b]\n";
    for (int i = 0; i < count; ++i) {
        const std::string line = "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        // Sections re-opened in another letter case collect their keys.
        input += (i % 2 == 0 ? "[A]\n" : "[b]\n") + line;
        (i % 2 == 0 ? expectedA : expectedB) += line;
    }
    // Later duplicates in another case replace the value, not the name.
    input += "[a]\nKEY0 = last\n";
    expectedA.replace(expectedA.find("key0 = 0"), 8, "key0 = last");

    zavtest::TempDir dir;
    const std::string path = dir.file("big.ini");
    zavtest::WriteFile(path, input);
    ConfigFile config(path);
    EXPECT_EQ(config.KeyCount(), static_cast<size_t>(count));
    EXPECT_EQ(config.GetString("KEY9999", "B"), "9999");
    EXPECT_EQ(config.GetString("key0", "A"), "last");
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(zavtest::ReadFile(path), expectedA + expectedB);
}

// ---- several threads ----

bool IsWrittenValue(const std::string& text) {
    // "v<thread>-<iteration>", as the writers below store it.
    if (text.size() < 4 || text[0] != 'v') return false;
    const std::string::size_type dash = text.find('-');
    if (dash == std::string::npos || dash == 1 || dash + 1 == text.size()) return false;
    for (std::string::size_type i = 1; i < text.size(); ++i) {
        if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

// Each listed key is found through the index as the very element of its
// section's list, and no two keys of a section share a name.
void ExpectIndexMatchesLists(const ConfigFile& config, const std::vector<std::string>& sections) {
    for (const std::string& name : sections) {
        const ConfigFile::Section* section = config.GetSection(name);
        if (section == nullptr) continue;
        std::set<std::string> seen;
        for (const ConfigFile::Key& key : section->keys) {
            EXPECT_EQ(config.GetKey(key.name, name), &key) << name << "/" << key.name;
            EXPECT_TRUE(seen.insert(FoldedName(key.name)).second) << name << "/" << key.name;
        }
    }
}

// Writers, deleters, readers, a loader and a saver on one object. Values are
// never torn, the index stays in step with the lists, and the file written
// at the end reads back to the same content.
TEST(ConfigFileConcurrent, WritersReadersLoaderAndSaver) {
    zavtest::TempDir dir;
    const std::string path = dir.file("s.ini");
    zavtest::WriteFile(path, "[Shared]\nx = v9-9\n[Loaded]\ny = v9-8\n");
    ConfigFile config(path);
    const int writers = 3;
    const int iterations = 600;
    std::vector<std::string> sections = {"", "Shared", "Loaded"};
    for (int t = 0; t < writers; ++t) sections.push_back("S" + std::to_string(t));

    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&config, t] {
            const std::string own = "S" + std::to_string(t);
            for (int i = 0; i < iterations; ++i) {
                const std::string value = "v" + std::to_string(t) + "-" + std::to_string(i);
                config.SetString(value, "k" + std::to_string(i % 16),
                                 i % 2 ? own : "s" + own.substr(1));
                config.SetString(value, i % 2 ? "X" : "x", "shared");
                if (i % 7 == 0) config.DeleteKey("K" + std::to_string(i % 5), own);
                if (i % 97 == 0) config.DeleteSection(own);
                if (i % 53 == 0) config.CreateSection(own);
            }
        });
    }
    std::atomic<int> badValues{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&config, &badValues] {
            for (int i = 0; i < iterations; ++i) {
                const std::string shared = config.GetString("x", "SHARED");
                const std::string own = config.GetString("k3", "s1");
                if (!IsWrittenValue(shared) || (!own.empty() && !IsWrittenValue(own))) ++badValues;
                if (config.SectionCount() < 2 || config.KeyCount() < 1) ++badValues;
            }
        });
    }
    threads.emplace_back([&config, &path] {
        for (int i = 0; i < 20; ++i) config.Load(path);
    });
    threads.emplace_back([&config] {
        for (int i = 0; i < 10; ++i) config.Save();
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(badValues.load(), 0);
    ExpectIndexMatchesLists(config, sections);
    ASSERT_TRUE(config.Save());
    const std::string saved = zavtest::ReadFile(path);
    ConfigFile again(path);
    ExpectIndexMatchesLists(again, sections);
    const std::string copyPath = dir.file("copy.ini");
    again.Load(copyPath);
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(zavtest::ReadFile(copyPath), saved);
}

}  // namespace
