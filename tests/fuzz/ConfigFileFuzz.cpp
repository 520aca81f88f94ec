// Fuzz target of the INI settings readers: the input is the whole file, read
// both from the file and as text in memory (the two cut lines differently:
// the text reader also at carriage returns). What the file reader read must
// survive being saved and read again.

#include "foundation/ConfigFile.h"
#include "fuzz/FuzzTargets.h"

namespace zavfuzz {

int FuzzConfigFile(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ConfigFile memory;
    FuzzExpect(memory.LoadFromMemory(input), "reading text into the settings failed");

    const std::string path = ScratchFolder() + "/server.cfg";
    WriteScratchFile(path, input);
    ConfigFile file;
    FuzzExpect(file.Load(path), "a readable settings file was refused");
    if (file.KeyCount() == 0 || !file.Save()) return 0;

    ConfigFile saved;
    FuzzExpect(saved.Load(path), "a saved settings file cannot be read");
    FuzzExpect(saved.SectionCount() == file.SectionCount() && saved.KeyCount() == file.KeyCount(),
               "saving and reading the settings changed their sections or keys");
    return 0;
}

std::vector<std::string> ConfigFileSeeds() {
    const std::string path = ScratchFolder() + "/seed.cfg";
    std::vector<std::string> seeds;
    {
        // The tracker settings as the server writes them.
        ConfigFile config;
        config.Load(path);
        config.SetValue(0, "SyncOffset", "Camera");
        config.SetValue(1500u, "PacketSize", "Camera");
        config.SetValue(0.45f, "Exposure", "Camera");
        config.SetValue(12, "Intensity", "Illumination");
        config.SetValue(1u, "ThreePointMatching", "Tracking");
        config.SetValue(0, "BlobDetectionMethod", "Tracking");
        config.SetValue(5u, "ModelpointsToMatch", "Tracking");
        config.SetValue(0.004f, "FrameToFrameDistance", "Tracking");
        config.SetValue(200u, "MaximumBlobs", "Tracking");
        config.SetValue(4.5f, "StereoEpiError", "Tracking");
        config.SetValue(0.003f, "MaximumMismatch", "Tracking");
        config.SetValue(60.0f, "TriggerFrequency", "Triggering");
        FuzzExpect(config.Save(), "the seed settings cannot be saved");
        seeds.push_back(ReadScratchFile(path));
    }
    {
        // Keys before the first section, names in mixed case, text values.
        ConfigFile config;
        config.Load(path + "2");
        config.SetString("C:/Program Files/zav", "Folder", "");
        config.SetString("a = b : c", "Mixed", "Client Window");
        config.SetValue(-1.25e-7, "small", "client window");
        FuzzExpect(config.Save(), "the seed settings cannot be saved");
        seeds.push_back(ReadScratchFile(path + "2"));
    }
    ClearScratchFolder();
    return seeds;
}

}  // namespace zavfuzz
