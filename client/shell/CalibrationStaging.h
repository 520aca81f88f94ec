#pragma once
// The private folder in which calibration files wait for the tracking server
// to read them. The folder is made fresh for each installation (mkdtemp,
// mode 0700) in the temporary folder of this computer, every file in it is
// created exclusively without following links, and the destructor removes
// exactly the files it created and then the folder. A file of the user's is
// only ever copied in, so the clean-up can never remove it.
//
// The temporary folder is the first set of TMPDIR, TMP, TEMP and TEMPDIR,
// else "/tmp".

#include <string>
#include <vector>

namespace zavclient {

class CalibrationStaging {
public:
    CalibrationStaging() = default;
    ~CalibrationStaging();
    CalibrationStaging(const CalibrationStaging&) = delete;
    CalibrationStaging& operator=(const CalibrationStaging&) = delete;

    // Makes the private folder. False, with the reason, when it cannot be
    // made (the temporary folder is missing or not writable).
    bool Create(std::string& why);
    const std::string& Folder() const { return m_folder; }

    // Writes `bytes` into a new file `name` in the folder and answers its
    // path in `path`. False, with nothing left behind, when the name is not a
    // plain file name, the file already exists or the write fails.
    bool WriteFile(const std::string& name, const std::string& bytes, std::string& path,
                   std::string& why);

    // Removes the files made so far and the folder; Create may be called
    // again afterwards.
    void Clear();

    // The temporary folder by the rule above.
    static std::string TemporaryFolder();

private:
    std::string m_folder;
    std::vector<std::string> m_created;
};

}  // namespace zavclient
