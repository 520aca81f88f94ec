#pragma once
// Small fixed-size vector and matrix routines of the camera-model library.
//
// Vectors are arrays of 2, 3 or 4 floats. Matrices are arrays of 4, 9 or 16
// floats stored column by column: element (row r, column c) is at c * n + r,
// so a 4x4 rigid transform keeps its translation at indices 12 to 14 (the
// transpose of the row-major TMatrix layout). Matrices act on column vectors
// from the left, and a product A * B applies B first.
//
// Arguments are inputs first, the result last. The result array may be the
// same array as any input: every routine works element by element or builds
// its result in a local temporary before copying it out. The routines
// allocate nothing, keep no state and never fail; the degenerate cases print
// a message and go on. They are exported under their plain C names.

#include <cstdio>

extern "C" {

void koa_zero_vect2(float* v);
void koa_zero_vect3(float* v);
void koa_zero_vect4(float* v);
void koa_copy_vect2(const float* src, float* dst);
void koa_copy_vect3(const float* src, float* dst);
void koa_copy_vect4(const float* src, float* dst);
float koa_length_vect2(const float* v);
float koa_length_vect3(const float* v);
float koa_length_vect4(const float* v);
// dst = src / |src|; a vector of length exactly 0 leaves dst untouched.
void koa_normalize_vect2(const float* src, float* dst);
void koa_normalize_vect3(const float* src, float* dst);
void koa_normalize_vect4(const float* src, float* dst);
void koa_negate_vect2(const float* src, float* dst);
void koa_negate_vect3(const float* src, float* dst);
void koa_negate_vect4(const float* src, float* dst);
void koa_scale_vect2(const float* src, float factor, float* dst);
void koa_scale_vect3(const float* src, float factor, float* dst);
void koa_scale_vect4(const float* src, float factor, float* dst);
void koa_add_vect2(const float* a, const float* b, float* dst);
void koa_add_vect3(const float* a, const float* b, float* dst);
void koa_add_vect4(const float* a, const float* b, float* dst);
void koa_subtract_vect2(const float* a, const float* b, float* dst);
void koa_subtract_vect3(const float* a, const float* b, float* dst);
void koa_subtract_vect4(const float* a, const float* b, float* dst);
// dst = (a + b) * 0.5
void koa_average_vect2(const float* a, const float* b, float* dst);
void koa_average_vect3(const float* a, const float* b, float* dst);
void koa_average_vect4(const float* a, const float* b, float* dst);
// Products and sum in double precision, the sum rounded to float.
float koa_dotprod_vect2(const float* a, const float* b);
float koa_dotprod_vect3(const float* a, const float* b);
float koa_dotprod_vect4(const float* a, const float* b);
void koa_crossprod_vect3(const float* a, const float* b, float* dst);
float koa_dist_vect2(const float* a, const float* b);
float koa_dist_vect3(const float* a, const float* b);
float koa_dist_vect4(const float* a, const float* b);

void koa_zero_mat22(float* m);
void koa_zero_mat33(float* m);
void koa_zero_mat44(float* m);
void koa_ident_mat22(float* m);
void koa_ident_mat33(float* m);
void koa_ident_mat44(float* m);
void koa_copy_mat22(const float* src, float* dst);
void koa_copy_mat33(const float* src, float* dst);
void koa_copy_mat44(const float* src, float* dst);
void koa_transpose_mat22(const float* src, float* dst);
void koa_transpose_mat33(const float* src, float* dst);
void koa_transpose_mat44(const float* src, float* dst);
void koa_mult_mat22vect2(const float* m, const float* v, float* dst);
void koa_mult_mat33vect3(const float* m, const float* v, float* dst);
void koa_mult_mat44vect4(const float* m, const float* v, float* dst);
// Homogeneous products: (x, y) stands for (x, y, 1) and (x, y, z) for
// (x, y, z, 1); the result is divided by its last component, or left
// undivided with a warning on standard error when that component is 0.
void koa_mult_mat33vect2(const float* m, const float* v, float* dst);
void koa_mult_mat44vect3(const float* m, const float* v, float* dst);
void koa_mult_mat22mat22(const float* a, const float* b, float* dst);
void koa_mult_mat33mat33(const float* a, const float* b, float* dst);
void koa_mult_mat44mat44(const float* a, const float* b, float* dst);
// Right-handed rotations by `angle` radians about the x, y or z axis.
void koa_create_rotmat44X(float* m, float angle);
void koa_create_rotmat44Y(float* m, float angle);
void koa_create_rotmat44Z(float* m, float angle);
float koa_determinant_mat22(const float* m);
float koa_determinant_mat33(const float* m);
float koa_determinant_mat44(const float* m);
// dst = adjugate / determinant; with |determinant| below 1e-8 a message is
// printed and dst receives the adjugate alone.
void koa_invert_mat22(const float* src, float* dst);
void koa_invert_mat33(const float* src, float* dst);
void koa_invert_mat44(const float* src, float* dst);
// Each component as "%f " on one line.
void koa_print_vect2(FILE* stream, const float* v);
void koa_print_vect3(FILE* stream, const float* v);
void koa_print_vect4(FILE* stream, const float* v);
// The values in storage order, n per line, each as "%f "; the first line is
// the first column.
void koa_print_mat22(FILE* stream, const float* m);
void koa_print_mat33(FILE* stream, const float* m);
void koa_print_mat44(FILE* stream, const float* m);

}  // extern "C"
