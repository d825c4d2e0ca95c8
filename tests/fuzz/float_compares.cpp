// g++ also traces floating-point comparisons, which libFuzzer has no hooks
// for; they carry no useful feedback for these targets.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
