#pragma once
// Singular value decomposition of a point cloud around its mean: how far the
// points spread along their main directions. The data matrix holds one row
// per point and one column per coordinate; each column's mean is subtracted
// before the decomposition.

#include <vector>

#include <newmat.h>

#include "foundation/DenseLinearAlgebra.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

class CenteredPointSvd : public SVD {
public:
    explicit CenteredPointSvd(const std::vector<TPoint<float>>& points);
    explicit CenteredPointSvd(const std::vector<TVector<float>>& points);
    explicit CenteredPointSvd(const NEWMAT::Matrix& data);

private:
    void ComputeCentred(NEWMAT::Matrix data);
};
