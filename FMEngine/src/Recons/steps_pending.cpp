// Placeholder definitions of the reconstruction steps that follow the processing resolution, so that
// the step graph links while they are being written. Each one fails, so no result is ever reported
// from them. This file goes away when the real steps land.
int fme_step_sig_fourier() { return 0; }
int fme_step_filter() { return 0; }
int fme_step_sig_phase_diffs() { return 0; }
int fme_step_ref_fourier() { return 0; }
int fme_step_ref_phase_diffs() { return 0; }
int fme_step_spectral_phase() { return 0; }
int fme_step_complex_spectrum() { return 0; }
int fme_step_time_domain() { return 0; }
int fme_step_spectral_domain() { return 0; }
int fme_step_acf() { return 0; }
