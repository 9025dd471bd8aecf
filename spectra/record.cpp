#include "lmvn.h"

void lmvn_init(lmvn_data*, int) {}
void lmvn_free(lmvn_data*, int) {}
int lmvn_copy(lmvn_data*, const lmvn_data*) { return 0; }
int lmvn_move(lmvn_data*, lmvn_data*) { return 0; }
int lmvn_isvalid(const lmvn_data*) { return 0; }
int lmvn_hasdata(const lmvn_data*) { return 0; }
int lmvn_direction(const lmvn_data*) { return 0; }
int lmvn_isascending(const lmvn_data*) { return 0; }
int lmvn_nearly_equal(double a, double b) { return a == b; }
double lmvn_x_raw(const lmvn_data*, int) { return 0; }
double lmvn_getx(const lmvn_data*, int, int) { return 0; }
double lmvn_gety(const lmvn_data*, int) { return 0; }
int lmvn_hz_to_units(double*, int) { return 0; }
int lmvn_units_to_hz(double*, int) { return 0; }
int lmvn_m_to_units(double*, int) { return 0; }
int lmvn_units_to_m(double*, int) { return 0; }
const char* lmvn_unit_name(int) { return "?"; }
const char* lmvn_domain_name(int) { return "?"; }
