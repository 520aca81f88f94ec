#include "cameras/ReferenceSystem.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/AtomicFile.h"
#include "foundation/Logger.h"
#include "foundation/RotationCheck.h"

const char* const kReferenceFileName = "derovazo.ref";

// Far beyond any room or hall a set of units covers, yet near enough that
// the reported points keep their float precision: a float's step at 100 m
// is 8 micrometres, far below the markers' measurement error.
const double kMaxReferenceDistance = 100.0;

namespace {

bool TranslationIsFinite(const TMatrix<float>& m) {
    return std::isfinite(m(0, 3)) && std::isfinite(m(1, 3)) && std::isfinite(m(2, 3));
}

double TranslationLength(const TMatrix<float>& m) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) sum += static_cast<double>(m(r, 3)) * static_cast<double>(m(r, 3));
    return std::sqrt(sum);
}

// True when nothing (not even a dangling entry) is stored under the path,
// so that writing there destroys nothing. An error while looking counts as
// "something is there".
bool NothingStoredAt(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

std::string ReferenceFilePath(const std::string& configFolder) {
    return configFolder + "/" + kReferenceFileName;
}

bool MatrixIsHomogenized(const TMatrix<float>& m) {
    return m(3, 0) == 0.0f && m(3, 1) == 0.0f && m(3, 2) == 0.0f && m(3, 3) == 1.0f;
}

ReferenceCheck CheckReference(const TMatrix<float>& m) {
    if (!KOA::RotationColumnsAreOrthonormal(m)) return ReferenceCheck::NotOrthonormal;
    if (!MatrixIsHomogenized(m)) return ReferenceCheck::NotHomogeneous;
    if (!TranslationIsFinite(m)) return ReferenceCheck::NotFinite;
    // Orthonormal columns leave a determinant near +1 or -1: what fails here
    // is a mirror.
    if (!KOA::IsProperRotation(m)) return ReferenceCheck::Reflection;
    if (!(TranslationLength(m) < kMaxReferenceDistance)) return ReferenceCheck::OutOfRange;
    return ReferenceCheck::Usable;
}

const char* ReferenceCheckText(ReferenceCheck check) {
    switch (check) {
        case ReferenceCheck::Usable:
            return "";
        case ReferenceCheck::NotOrthonormal:
            return "its rotation columns are not orthonormal";
        case ReferenceCheck::NotHomogeneous:
            return "its last row is not 0 0 0 1";
        case ReferenceCheck::NotFinite:
            return "its translation is not finite";
        case ReferenceCheck::Reflection:
            return "its rotation part is a reflection";
        case ReferenceCheck::OutOfRange:
            return "its translation is 100 m or more";
    }
    return "";
}

std::string ReferenceText(const TMatrix<float>& reference) {
    std::ostringstream text;  // default formatting: six significant digits
    text << reference;
    return text.str();
}

bool SaveReferenceFile(const std::string& configFolder, const TMatrix<float>& reference,
                       std::string* error) {
    const std::string path = ReferenceFilePath(configFolder);
    std::string reason;
    if (KOA::WriteFileAtomically(path, ReferenceText(reference), &reason)) {
        return true;
    }
    LOG << "Saving the reference system to " << path << " failed: " << reason << std::endl;
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

ReferenceFileStatus ReadReferenceFile(const std::string& configFolder, TMatrix<float>& reference,
                                      ReferenceCheck* check) {
    const std::string path = ReferenceFilePath(configFolder);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        // A file that is there but cannot be opened is still the user's
        // stored reference, not a first start.
        return NothingStoredAt(path) ? ReferenceFileStatus::Missing
                                     : ReferenceFileStatus::Unreadable;
    }
    TMatrix<float> read;
    if (!TMatrix<float>::robust_read(in, read)) {
        return ReferenceFileStatus::Unreadable;
    }
    const ReferenceCheck result = CheckReference(read);
    if (check != nullptr) {
        *check = result;
    }
    if (result != ReferenceCheck::Usable) {
        return ReferenceFileStatus::Refused;
    }
    reference = read;
    return ReferenceFileStatus::Loaded;
}

ReferenceFileStatus LoadReferenceFile(const std::string& configFolder, bool haveReference,
                                      TMatrix<float>& reference, TMatrix<float>& inverse) {
    const std::string path = ReferenceFilePath(configFolder);
    ReferenceCheck check = ReferenceCheck::Usable;
    const ReferenceFileStatus status = ReadReferenceFile(configFolder, reference, &check);
    switch (status) {
        case ReferenceFileStatus::Loaded:
            break;
        case ReferenceFileStatus::Missing:
            // First start: nothing is stored, so the identity is written to
            // give the unit its file.
            reference.SetIdentity();
            SaveReferenceFile(configFolder, reference);
            break;
        case ReferenceFileStatus::Unreadable:
            // The file stays as it is: it may hold the only copy of the
            // user's reference, and a later explicit set replaces it.
            LOG << "Reference system file " << path << " cannot be read; it is kept unchanged and "
                << (haveReference ? "the current reference stays in use"
                                  : "the identity is used until a reference is set")
                << std::endl;
            if (!haveReference) reference.SetIdentity();
            break;
        case ReferenceFileStatus::Refused:
            LOG << "Reference system file " << path << " is not used: " << ReferenceCheckText(check)
                << "; it is kept unchanged and the identity is used until a reference is set"
                << std::endl;
            reference.SetIdentity();
            break;
    }
    inverse = reference;
    inverse.Inverse();
    return status;
}
