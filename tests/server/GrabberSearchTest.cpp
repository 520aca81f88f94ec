/*
 * Checks how a grabber name turns into a configuration file path, or into a device search when its
 * file part is empty or "default". SplitGrabberName separates folder and name,
 * DeviceCandidateNames derives names from the camera table, and FindGrabberConfig tries paths
 * below the folders held in a GrabberSearch. That struct carries state between calls: each one
 * appends the paths it tried, so a test that compares the list from its start needs a new search.
 * The fixture supplies temporary program and configuration folders.
 */
#include "server/GrabberSearch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace {

using Norvek::CameraDeviceTable;
using Norvek::CameraModel;
using Norvek::DeviceCandidateNames;
using Norvek::FindGrabberConfig;
using Norvek::GrabberName;
using Norvek::GrabberSearch;
using Norvek::SplitGrabberName;

struct SplitCase {
    const char* grabber;
    const char* folder;
    const char* name;
};

TEST(GrabberSearchTest, SplitsTheGrabberNameAsAPath) {
    const SplitCase cases[] = {
        {"mygrabber", "", "mygrabber"},
        {"sub/mygrabber", "sub", "mygrabber"},
        {"/opt/g/mygrabber", "/opt/g", "mygrabber"},
        {"mygrabber.xml", "", "mygrabber.xml"},
        // A name that ends in a separator has no file part: the device search.
        {"sub/", "sub", ""},
        {"", "", ""},
        {"default", "", "default"},
    };
    for (const SplitCase& c : cases) {
        const GrabberName split = SplitGrabberName(c.grabber);
        // The folder comes back without its trailing separator: "sub/mygrabber" gives "sub".
        EXPECT_EQ(split.folder.string(), c.folder) << c.grabber;
        EXPECT_EQ(split.name, c.name) << c.grabber;
        // Of the seven cases only "sub/", "" and "default" ask for the device search; the folder
        // plays no part in the decision.
        EXPECT_EQ(Norvek::IsDeviceSearchName(split.name),
                  split.name.empty() || split.name == "default")
            << c.grabber;
    }
}

TEST(GrabberSearchTest, DeviceCandidatesSkipSingleCamerasAndAreLowerCaseInNameOrder) {
    CameraDeviceTable devices;
    auto add = [&devices](const std::string& vendor, const std::string& model, int count) {
        CameraModel entry;
        entry.vendor = vendor;
        entry.model = model;
        entry.count = count;
        devices[vendor][model] = entry;
    };
    // The entries go in out of name order and include the counts 1 and 0, so a missing sort or
    // filter shows in the result.
    add("Zeta", "Pair", 2);
    add("Basler", "Mono", 1);
    add("Basler", "Ace", 2);
    add("Acme", "None", 0);
    add("Acme", "Quad", 4);
    // Mono (1) and None (0) drop out. The rest join vendor and model with an underscore in lower
    // case, so Acme and Quad give "acme_quad".
    EXPECT_EQ(DeviceCandidateNames(devices),
              (std::vector<std::string>{"acme_quad", "basler_ace", "zeta_pair"}));

    // The built-in table names one two-camera device.
    EXPECT_EQ(DeviceCandidateNames(Norvek::RetrieveAvailableCameraDevices()),
              std::vector<std::string>{"basler_ace"});
    EXPECT_TRUE(DeviceCandidateNames(CameraDeviceTable{}).empty());
}

// GoogleTest builds a new fixture for each test, so files created in one test are gone in the
// next.
class GrabberSearchFolders : public testing::Test {
protected:
    GrabberSearch Search(const std::string& grabberFolder) const {
        GrabberSearch search;
        search.programFolder = program.path();
        search.configFolder = config.path();
        search.grabberFolder = grabberFolder;
        return search;
    }

    zavtest::TempDir program;
    zavtest::TempDir config;
};

struct SearchCase {
    const char* name;
    const char* grabberFolder;
    const char* fileName;
    // The paths tried, "P" and "C" standing for the program and the
    // configuration folder.
    std::vector<std::string> tried;
};

TEST_F(GrabberSearchFolders, TriesProgramConfigurationAndWorkingFolderInOrder) {
    const SearchCase cases[] = {
        {"mygrabber", "", "mygrabber.xml", {"P/mygrabber.xml", "C/mygrabber.xml", "mygrabber.xml"}},
        {"mygrabber",
         "sub",
         "mygrabber.xml",
         {"P/sub/mygrabber.xml", "C/sub/mygrabber.xml", "sub/mygrabber.xml"}},
        {"mygrabber", "/opt/g", "mygrabber.xml", {"/opt/g/mygrabber.xml"}},
        // A name given with its extension gets another one.
        {"mygrabber.xml",
         "",
         "mygrabber.xml.xml",
         {"P/mygrabber.xml.xml", "C/mygrabber.xml.xml", "mygrabber.xml.xml"}},
    };
    for (const SearchCase& c : cases) {
        GrabberSearch search = Search(c.grabberFolder);
        // The temporary folders are still empty, so the search runs through all candidates and
        // returns the empty string. The working folder must not hold such a file either.
        EXPECT_EQ(FindGrabberConfig(c.name, search), "") << c.name;
        EXPECT_EQ(search.fileName, c.fileName);
        std::string expected;
        for (std::string path : c.tried) {
            // Cutting only the letter keeps the slash: "P/sub/mygrabber.xml" becomes the program
            // path plus "/sub/mygrabber.xml".
            if (path.rfind("P/", 0) == 0) path = program.path() + path.substr(1);
            if (path.rfind("C/", 0) == 0) path = config.path() + path.substr(1);
            expected += path + "\n";
        }
        EXPECT_EQ(search.searched, expected) << c.name << " in " << c.grabberFolder;
    }
}

TEST_F(GrabberSearchFolders, FirstExistingCandidateWinsAndAFolderCounts) {
    GrabberSearch search = Search("");
    zavtest::WriteFile(config.file("g.xml"), "<grabber/>");
    EXPECT_EQ(FindGrabberConfig("g", search), config.file("g.xml"));
    // The search stops at the hit, so the working folder's "g.xml" is not listed.
    EXPECT_EQ(search.searched, program.file("g.xml") + "\n" + config.file("g.xml") + "\n");

    // The program folder comes first; anything at the path counts.
    std::filesystem::create_directory(program.file("g.xml"));
    GrabberSearch again = Search("");
    EXPECT_EQ(FindGrabberConfig("g", again), program.file("g.xml"));

    // The paths tried accumulate across candidates of one search.
    GrabberSearch shared = Search("");
    EXPECT_EQ(FindGrabberConfig("a", shared), "");
    EXPECT_EQ(FindGrabberConfig("g", shared), program.file("g.xml"));
    // "a" leaves three paths, "g" only one, because the folder created above already matches its
    // first candidate.
    EXPECT_EQ(shared.searched, program.file("a.xml") + "\n" + config.file("a.xml") + "\na.xml\n" +
                                   program.file("g.xml") + "\n");
}

}  // namespace
