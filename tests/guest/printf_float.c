/* Formatted output of doubles and integers through picolibc's printf. */
#include <math.h>
#include <stdint.h>

#include "guest.h"

/* Formats values into a buffer and compares the text exactly, so both the conversion and the
   rounding must be right. The table covers one double per format; main then adds infinities, NaN,
   computed results and integers, reusing the same 64-byte buffer. Failures are counted by
   CHECK_STR and returned by main. */
struct Case {
  const char* format;
  double value;
  const char* expected;
};

/* %g turns to exponent form below 1e-4 or once the exponent reaches the precision, 6 by default:
   100000 stays plain and 1000000 becomes 1e+06. The bar in "%-10.1f|" makes the trailing padding
   visible. */
static const struct Case cases[] = {
    {"%f", 3.14159265358979, "3.141593"},
    {"%.2f", 2.675, "2.67"},  /* 2.675 is 2.67499999... in binary */
    {"%.0f", 0.4, "0"},
    {"%.0f", 1.5, "2"},
    {"%f", -0.0, "-0.000000"},
    {"%10.3f", -12.3456, "   -12.346"},
    {"%-10.1f|", 9.96, "10.0      |"},
    {"%+.3f", 1.0, "+1.000"},
    {"%e", 123456.789, "1.234568e+05"},
    {"%.3e", 0.000123456, "1.235e-04"},
    {"%E", 1e-300, "1.000000E-300"},
    {"%e", 1.7976931348623157e308, "1.797693e+308"},
    {"%g", 100000.0, "100000"},
    {"%g", 1000000.0, "1e+06"},
    {"%g", 0.0001, "0.0001"},
    {"%g", 0.00001, "1e-05"},
    {"%.3g", 3.14159, "3.14"},
    {"%#g", 1.0, "1.00000"},
    {"%.16g", 1.0 / 3.0, "0.3333333333333333"},
    {"%.12e", 6.02214076e23, "6.022140760000e+23"},
    {"%a", 1.0, "0x1p+0"},
    {"%f", 1e15, "1000000000000000.000000"},
    {"%.10f", 1.0 / 3.0, "0.3333333333"},
};

int main(void) {
  char buf[64];
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    double v = cases[i].value;
    snprintf(buf, sizeof buf, cases[i].format, OPAQUE(v));
    CHECK_STR(buf, cases[i].expected);
  }

  double inf = INFINITY, nan = NAN;
  snprintf(buf, sizeof buf, "%f %F %f", OPAQUE(inf), -OPAQUE(inf), OPAQUE(nan));
  CHECK_STR(buf, "inf -INF nan");

  /* Arithmetic in software floating point, checked through its output. */
  double x = 2.0;
  double root = sqrt(OPAQUE(x));
  snprintf(buf, sizeof buf, "%.15f", root);
  CHECK_STR(buf, "1.414213562373095");
  /* 1 + 2 - 2 is exactly 1, but the volatile read keeps exp(1.0) from being folded. */
  double e = exp(1.0 + OPAQUE(x) - 2.0);
  snprintf(buf, sizeof buf, "%.12f", e);
  CHECK_STR(buf, "2.718281828459");
  float f = 0.1f;
  /* The product must be rounded to float before it is widened; a product kept in double would
     print 0.300000004. */
  snprintf(buf, sizeof buf, "%.9f", (double)(OPAQUE(f) * 3.0f));
  CHECK_STR(buf, "0.300000012");

  /* Written as a subtraction because 9223372036854775808 does not fit in a long long. The text
     below takes 57 characters and its terminator, within the 64 bytes. */
  int64_t big = -9223372036854775807LL - 1;
  snprintf(buf, sizeof buf, "%lld %llu %llx", (long long)OPAQUE(big), 18446744073709551615ULL, 0x123456789abcdefULL);
  CHECK_STR(buf, "-9223372036854775808 18446744073709551615 123456789abcdef");
  snprintf(buf, sizeof buf, "%5d|%-5d|%05d|%x|%X|%o|%c|%s|%%", 42, 42, 42, 255, 255, 8, 'A', "str");
  CHECK_STR(buf, "   42|42   |00042|ff|FF|10|A|str|%");

  /* The console: a line the host checks. */
  printf("pi=%.5f e=%.3e g=%g\n", 3.14159265, 12345.678, 0.5);
  return guest_finish();
}
