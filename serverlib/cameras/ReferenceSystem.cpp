#include "cameras/ReferenceSystem.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "foundation/AtomicFile.h"
#include "foundation/Logger.h"

const char* const kReferenceFileName = "derovazo.ref";

namespace {

// Allowed deviation of a rotation column's squared length from 1.
constexpr double kColumnTolerance = 0.001;

// Below this the rotation part counts as singular. The columns have unit
// length, so the determinant lies in [-1, 1]; what remains below this is
// rounding noise of a matrix without inverse, whose inverse would blow every
// point up along one direction.
constexpr double kSingularDeterminant = 1e-6;

// How far from the unit, in metres along any axis, a measured point can lie.
// Far beyond what cameras see, so the bound refuses only a reference that no
// real set-up can have, yet keeps every reported coordinate finite.
constexpr double kPointReach = 1000.0;

bool ColumnsHaveUnitLength(const TMatrix<float>& m) {
    for (int c = 0; c < 3; ++c) {
        const float s = m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c);
        // Written so that a NaN or infinite component fails.
        if (!(s - kColumnTolerance < 1.0 && s + kColumnTolerance > 1.0)) return false;
    }
    return true;
}

bool TranslationIsFinite(const TMatrix<float>& m) {
    return std::isfinite(m(0, 3)) && std::isfinite(m(1, 3)) && std::isfinite(m(2, 3));
}

double RotationDeterminant(const TMatrix<float>& m) {
    auto at = [&m](int r, int c) { return static_cast<double>(m(r, c)); };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

// The detector reports R^-1 p for every point p; with a nearly singular R the
// inverse's entries grow as 1 / det and, times a large translation, overflow.
// The inverse is computed here exactly as the detector computes it.
bool InverseKeepsPointsFinite(const TMatrix<float>& m) {
    TMatrix<float> inverse = m;
    inverse.Inverse();
    for (int r = 0; r < 3; ++r) {
        double bound = std::fabs(static_cast<double>(inverse(r, 3)));
        for (int c = 0; c < 3; ++c)
            bound += std::fabs(static_cast<double>(inverse(r, c))) * kPointReach;
        // Written so that a NaN fails too.
        if (!(bound < static_cast<double>(std::numeric_limits<float>::max()))) return false;
    }
    return true;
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
    if (!ColumnsHaveUnitLength(m)) return ReferenceCheck::NotUnitColumns;
    if (!MatrixIsHomogenized(m)) return ReferenceCheck::NotHomogeneous;
    if (!TranslationIsFinite(m)) return ReferenceCheck::NotFinite;
    // Orthogonality is not required, and a negative determinant (a mirrored
    // reference) is fine; only a matrix without inverse is refused.
    if (std::fabs(RotationDeterminant(m)) < kSingularDeterminant) return ReferenceCheck::Singular;
    if (!InverseKeepsPointsFinite(m)) return ReferenceCheck::InverseNotFinite;
    return ReferenceCheck::Usable;
}

const char* ReferenceCheckText(ReferenceCheck check) {
    switch (check) {
        case ReferenceCheck::Usable:
            return "";
        case ReferenceCheck::NotUnitColumns:
            return "its rotation columns do not have unit length";
        case ReferenceCheck::NotHomogeneous:
            return "its last row is not 0 0 0 1";
        case ReferenceCheck::NotFinite:
            return "its translation is not finite";
        case ReferenceCheck::Singular:
            return "its rotation part is singular";
        case ReferenceCheck::InverseNotFinite:
            return "its inverse would make the reported points infinite";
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
