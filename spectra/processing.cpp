#include "lmvn.h"

int lmvn_cmp_ascending(const void*, const void*) { return 0; }
int lmvn_cmp_descending(const void*, const void*) { return 0; }
void lmvn_reverse_array(double*, int) {}
void lmvn_reverse(lmvn_data*) {}
int lmvn_sort(lmvn_data*, int) { return 0; }
void lmvn_merge_duplicates(lmvn_data*) {}
int lmvn_xrange(const lmvn_data*, int, double*, double*) { return 0; }
int lmvn_index_of(const lmvn_data*, int, int, double) { return -2; }
void lmvn_bracket(const lmvn_data*, double, int, int* i, int* j) {
  if (i) *i = -1;
  if (j) *j = -1;
}
double lmvn_interpolate(const lmvn_data*, int, double, int) { return 0; }
int lmvn_resample(const lmvn_data*, int, double, double, int, int, lmvn_point_callback, void*) { return 0; }
int lmvn_minmax_index(const lmvn_data*, int, int, int*, int*) { return 0; }
int lmvn_level_span(const lmvn_data*, double, int, int, int*, int*) { return 0; }
int lmvn_level_edges(const lmvn_data*, double, int, double, double, double*, double*) { return 0; }
int lmvn_centroid(const lmvn_data*, int, double, double, double*) { return 0; }
