#pragma once
// The model database: the stored target models, kept in the file "models.db"
// and written back after every change, and the external models that other
// programs hand over at run time, kept in memory only.
//
// The database throws none of the tracking core's exceptions and reports
// success or failure by its results. Every model in it is the database's own
// copy.
//
// Threads: every operation may be called from several threads at once; each
// runs whole under the database's lock. The lock is a leaf lock: it is taken
// after every lock of the server core (after its models lock), and nothing
// else is locked or called back while it is held. Log lines are written after
// it is released. A change of the stored models rewrites the file while the
// lock is held, so the file always follows the order of the changes.
//
// Pointers that the database hands out (GetModel and the four cursor
// functions) point at its own entries: they stay valid until that entry is
// removed or replaced, which another thread may do at any time, and reading
// through them is not guarded by the lock. They serve single-threaded callers
// (and callers that keep every change apart themselves). Callers on several
// threads use the copies: GetModels, GetExtModels and GetModelCopy. The two
// cursors are single members shared by every caller, so two walks of the same
// set must not interleave; GetModels and GetExtModels have no such limit.

#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TVector.h"
#include "tracking/DeviceModel.h"
#include "tracking/TDistMatrix.h"

// Pieces of the database file. All integers are 32-bit signed little-endian,
// all floats IEEE 754 single precision little-endian, nothing is padded.
namespace DeviceModelFile {

// Byte length (4 bytes), then the bytes.
void WriteString(std::ostream& file, const std::string& text);
// Count (4 bytes), then x, y and z of each point.
void WritePoints(std::ostream& file, const std::vector<TVector<float>>& points);
// Order n (4 bytes), then the n * n entries row by row.
void WriteMatrix(std::ostream& file, const TDistMatrix<float>& matrix);

// The readers return true when the field was read whole. A length or count
// that is negative, or larger than the bytes left in the stream could hold,
// makes the field unreadable before anything is allocated. A text ends at its
// first zero byte. The stream must be seekable (the bound needs its size).
bool ReadString(std::istream& file, std::string& text);
bool ReadPoints(std::istream& file, std::vector<TVector<float>>& points);
bool ReadMatrix(std::istream& file, TDistMatrix<float>& matrix);

// A new random UUID (version 4, RFC 4122 variant) as 36 lower-case
// characters in groups of 8, 4, 4, 4 and 12. Throws std::runtime_error
// naming "getrandom" when the system's random source fails.
std::string CreateUUID();

}  // namespace DeviceModelFile

class DeviceModelDB {
public:
    // The process-wide database, made empty and closed on first use and
    // written (when open) and destroyed at process exit.
    static DeviceModelDB* Inst();

    DeviceModelDB();
    ~DeviceModelDB();
    DeviceModelDB(const DeviceModelDB&) = delete;
    DeviceModelDB& operator=(const DeviceModelDB&) = delete;

    // Opening and closing. Only the first Open counts until Close; a missing
    // file leaves the database open and empty. Close writes the stored models
    // and keeps both sets in memory.
    bool Open(const std::string& path);
    bool Close();

    // File access. ReadDB picks the version from the first four bytes; both
    // readers replace the stored models by the file's complete records and
    // stop at the first damaged one. WriteDB replaces the file in one step
    // and is false when it could not (the file then keeps its old content).
    bool ReadDB();
    bool ReadDBv1();
    bool ReadDBv2();
    bool WriteDB();

    // Stored models, keyed by name. A change is written to the file at once;
    // when that write fails the change is undone and the result is false.
    bool AddModel(const DeviceModel& model);
    bool UpdateModel(const std::string& name, DeviceModel* model);
    bool RemoveModel(const std::string& name);
    DeviceModel* GetModel(const std::string& name) const;
    // A copy of the stored model of that name into `model`; false (and
    // `model` untouched) when there is none or the database is not open.
    bool GetModelCopy(const std::string& name, DeviceModel& model) const;
    std::vector<std::string> GetModelList() const;
    // Copies of all stored models in ascending name order, taken in one step.
    std::vector<DeviceModel> GetModels() const;
    bool SetModelActive(const std::string& name, bool active);
    bool SetModelUnit(const std::string& name, int id);
    bool SetModelName(const std::string& oldName, const std::string& newName);
    DeviceModel* GetFirstModel();
    DeviceModel* GetNextModel();

    // Why the most recent non-const operation that the calling thread ran on
    // this database failed to write the file: a text that names the file and
    // the step that failed. Empty when that operation wrote the file, had
    // nothing to write, or failed for another reason (database not open,
    // unknown or duplicate name, refused data). A caller whose change came
    // back false tells a failed write apart from a refusal this way; the
    // answer belongs to the calling thread, so other threads' operations in
    // between do not change it.
    std::string LastWriteError() const;

    // External models, keyed by UUID, never written to the file.
    bool AddExtModel(const DeviceModel& model);
    bool UpdateExtModel(const std::string& uuid, DeviceModel* model);
    bool RemoveExtModel(const std::string& uuid);
    bool SetExtModelActive(const std::string& uuid, bool active);
    bool SetExtModelUnit(const std::string& uuid, int id);
    bool ResetExtModels();
    DeviceModel* GetFirstExtModel();
    DeviceModel* GetNextExtModel();
    // Copies of all external models in ascending UUID order, taken in one step.
    std::vector<DeviceModel> GetExtModels() const;

private:
    using ModelMap = std::map<std::string, std::unique_ptr<DeviceModel>>;

    // A walk over one map. It remembers the key it stands on rather than an
    // iterator, so removing entries during a walk cannot leave it dangling.
    struct Cursor {
        bool atEnd = true;
        std::string key;
    };

    // Holds the lock for one public operation and writes the log lines noted
    // meanwhile once it has released it.
    class Locked;

    // The helpers below expect the lock to be held.
    bool ReadLocked();
    bool WriteLocked();
    bool AddModelLocked(const DeviceModel& model);
    bool ReadVersion(bool withUuid);
    bool ReadRecord(std::istream& in, bool withUuid, DeviceModel& model);
    // Copies the file being read to dbName + ".damaged" (or the first free
    // ".damaged.N") before anything can overwrite it.
    void KeepDamagedCopy();
    // Keeps a log line until the lock is released.
    void Note(const std::string& line);
    static std::vector<DeviceModel> CopyAll(const ModelMap& map);
    static DeviceModel* First(const ModelMap& map, Cursor& cursor);
    static DeviceModel* Next(const ModelMap& map, Cursor& cursor);
    static DeviceModel* Find(const ModelMap& map, const std::string& key);

    mutable std::mutex m_mutex;  // guards every member below
    std::vector<std::string> m_notes;
    // The reason of the last failed write, per thread whose latest non-const
    // operation failed to write; cleared when that thread's next one starts.
    std::map<std::thread::id, std::string> m_writeErrors;
    ModelMap models;
    ModelMap extModels;
    bool isOpen = false;
    // The file existed at Open but could not be read: it is never rewritten.
    bool fileUnreadable = false;
    Cursor modelCursor;
    Cursor extModelCursor;
    std::string dbName = "models.db";
};
