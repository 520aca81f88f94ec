// Fuzz target of the reference-system file reader and the matrix text reader
// under it: the input is the whole "derovazo.ref" file.

#include <cmath>
#include <cstring>
#include <sstream>

#include "cameras/ReferenceSystem.h"
#include "foundation/TMatrix.h"
#include "fuzz/FuzzTargets.h"

namespace zavfuzz {

namespace {

bool SameBits(const TMatrix<float>& a, const TMatrix<float>& b) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (std::memcmp(&a(r, c), &b(r, c), sizeof(float)) != 0) return false;
        }
    }
    return true;
}

// A matrix no reader produces, to see whether a reader left its output alone.
TMatrix<float> Sentinel() {
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 3) = 123.25f;
    m(1, 3) = -7.5f;
    return m;
}

TMatrix<float> Turned(float degrees, float x, float y, float z) {
    const float a = degrees * 3.14159265f / 180.0f;
    const float rows[16] = {
        std::cos(a), -std::sin(a), 0, x, std::sin(a), std::cos(a), 0, y, 0, 0, 1, z, 0, 0, 0, 1};
    return TMatrix<float>::FromRowMajor(rows);
}

}  // namespace

int FuzzReferenceFile(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(input);
        TMatrix<float> m = Sentinel();
        if (!TMatrix<float>::robust_read(in, m)) {
            FuzzExpect(SameBits(m, Sentinel()), "a refused matrix text changed the matrix");
        }
    }

    const std::string& folder = ScratchFolder();
    const std::string path = ReferenceFilePath(folder);
    WriteScratchFile(path, input);
    TMatrix<float> read = Sentinel();
    const ReferenceFileStatus status = ReadReferenceFile(folder, read);
    if (status != ReferenceFileStatus::Loaded) {
        FuzzExpect(SameBits(read, Sentinel()), "a refused reference file changed the matrix");
    }

    // Loading never rewrites a file that exists, whatever it holds.
    for (const bool haveReference : {false, true}) {
        TMatrix<float> reference = Sentinel();
        TMatrix<float> inverse;
        LoadReferenceFile(folder, haveReference, reference, inverse);
        FuzzExpect(ReadScratchFile(path) == input, "loading the reference rewrote its file");
    }

    if (status == ReferenceFileStatus::Loaded) {
        // A reference that was accepted, saved again, is accepted again.
        FuzzExpect(SaveReferenceFile(folder, read), "an accepted reference cannot be saved");
        TMatrix<float> again = Sentinel();
        FuzzExpect(ReadReferenceFile(folder, again) == ReferenceFileStatus::Loaded,
                   "a saved reference is refused when read again");
    }
    return 0;
}

std::vector<std::string> ReferenceFileSeeds() {
    const std::string& folder = ScratchFolder();
    std::vector<std::string> seeds;
    for (const TMatrix<float>& m : {TMatrix<float>::Identity(), Turned(30.0f, 0.25f, -1.5f, 2.0f),
                                    Turned(-135.0f, 1e-6f, 1234.5f, -0.001f)}) {
        FuzzExpect(SaveReferenceFile(folder, m), "the seed reference cannot be saved");
        seeds.push_back(ReadScratchFile(ReferenceFilePath(folder)));
    }
    ClearScratchFolder();
    return seeds;
}

}  // namespace zavfuzz
