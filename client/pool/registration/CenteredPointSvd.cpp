/*
 * Builds the data matrix of a point cloud, one row per point, and decomposes it after centring.
 * The two vector constructors fill two or three columns, the third takes a ready matrix, and all
 * three end in ComputeCentred, which hands over to the inherited Compute.
 */
#include "pool/registration/CenteredPointSvd.h"

CenteredPointSvd::CenteredPointSvd(const std::vector<TPoint<float>>& points) {
    NEWMAT::Matrix data(static_cast<int>(points.size()), 2);
    for (int r = 0; r < data.Nrows(); ++r) {
        data(r + 1, 1) = points[r].x;
        data(r + 1, 2) = points[r].y;
    }
    ComputeCentred(data);
}

CenteredPointSvd::CenteredPointSvd(const std::vector<TVector<float>>& points) {
    NEWMAT::Matrix data(static_cast<int>(points.size()), 3);
    for (int r = 0; r < data.Nrows(); ++r) {
        data(r + 1, 1) = points[r].x;
        data(r + 1, 2) = points[r].y;
        data(r + 1, 3) = points[r].z;
    }
    ComputeCentred(data);
}

CenteredPointSvd::CenteredPointSvd(const NEWMAT::Matrix& data) {
    ComputeCentred(data);
}

// Takes the matrix by value because the centring overwrites it: a column 1, 2, 6 has mean 3 and
// becomes -2, -1, 3.
void CenteredPointSvd::ComputeCentred(NEWMAT::Matrix data) {
    if (data.Nrows() == 0 || data.Ncols() == 0) return;  // no points: no singular values
    for (int c = 1; c <= data.Ncols(); ++c) {
        double mean = 0;
        for (int r = 1; r <= data.Nrows(); ++r) mean += data(r, c);
        mean /= data.Nrows();
        for (int r = 1; r <= data.Nrows(); ++r) data(r, c) -= mean;
    }
    // Tiny entries must keep their value: the spread of nearly collinear
    // points is exactly what is measured.
    Compute(data, false);
}
