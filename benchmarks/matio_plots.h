// The libmatio baseline of the MAT export benchmarks: the plots export's
// shape, Plots = struct(plot = 1 x N struct(x, y), marks), written with
// libmatio pointing at the caller's arrays (nothing copied).
#pragma once

#include <matio.h>

#include <cstddef>
#include <vector>

namespace bench {

// Writes the struct to an open MAT file and closes it; true when both worked.
inline bool MatioWritePlots(mat_t* mat, const std::vector<std::vector<double>>& x,
                            const std::vector<std::vector<double>>& y, const std::vector<double>& marks) {
    if (!mat) return false;
    const char* plotFields[2] = {"x", "y"};
    const char* topFields[2] = {"plot", "marks"};
    size_t plotDims[2] = {1, x.size()};
    matvar_t* plot = Mat_VarCreateStruct("plot", 2, plotDims, plotFields, 2);
    for (size_t k = 0; k < x.size(); ++k) {
        size_t dims[2] = {1, x[k].size()};
        Mat_VarSetStructFieldByIndex(plot, 0, k,
                                     Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                                                   const_cast<double*>(x[k].data()), MAT_F_DONT_COPY_DATA));
        Mat_VarSetStructFieldByIndex(plot, 1, k,
                                     Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                                                   const_cast<double*>(y[k].data()), MAT_F_DONT_COPY_DATA));
    }
    size_t markDims[2] = {1, marks.size()};
    matvar_t* markVar = Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, markDims,
                                      const_cast<double*>(marks.data()), MAT_F_DONT_COPY_DATA);
    size_t one[2] = {1, 1};
    matvar_t* top = Mat_VarCreateStruct("Plots", 2, one, topFields, 2);
    Mat_VarSetStructFieldByIndex(top, 0, 0, plot);
    Mat_VarSetStructFieldByIndex(top, 1, 0, markVar);
    const bool ok = Mat_VarWrite(mat, top, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(top);
    return Mat_Close(mat) == 0 && ok;
}

}  // namespace bench
