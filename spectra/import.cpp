#include "lmvn.h"

int lmvn_import_format_isvalid(lmvn_ascii_import_format*) { return 0; }
int lmvn_parse_number(const char*, double*) { return 0; }
int lmvn_parse_columns(const char*, const char*, int, double*, int, double*) { return 0; }
int lmvn_import_ascii(std::FILE*, lmvn_ascii_import_format*, lmvn_data*) { return -1; }
