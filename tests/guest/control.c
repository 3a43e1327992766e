/* Control flow: setjmp/longjmp, switch tables, function pointers,
 * recursion and variadic functions. */
#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>

#include "guest.h"

/* The program runs control-flow constructs whose results are known in advance and passes each
   comparison to CHECK. main goes through non-local jumps, three kinds of switch, variadic calls,
   recursion and calls through a function table, then returns guest_finish(). The jump buffer and
   the recursion depth are file-level state shared by main and dive, and main must have called
   setjmp before dive runs. */
static jmp_buf env;
static int depth_reached;

static void dive(int depth) {
  /* volatile keeps the array in memory, so each level has a real stack frame for longjmp to
     discard. */
  volatile char pad[24];
  pad[0] = (char)depth;
  /* The two depths cancel out, leaving the byte read back from this frame. */
  depth_reached = depth + pad[0] - depth;
  /* Unwinds eleven frames, depths 0 to 10, straight into main, where setjmp returns 10 * 3 = 30. */
  if (depth == 10) longjmp(env, depth * 3);
  if (depth > 10) return;
  dive(depth + 1);
}

/* Dense cases: compiled to a TBB/TBH table at -O2/-Os. */
static int dense(int x) {
  switch (x) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 5;
    case 3: return 99;
    case 4: return -4;
    case 5: return 17;
    case 6: return 61;
    case 7: return 8;
    case 8: return 1000;
    case 9: return 3;
    case 10: return 77;
    default: return -1;
  }
}

/* A wide table (more than 256 entries in the jump distance: TBH). */
static uint32_t wide(unsigned x) {
  uint32_t v = 0;
  switch (x) {
/* The product wraps modulo 2^32, and each case gets its own constants, so landing on a wrong table
   entry changes the result. */
#define C(n) case n: v = (n) * 2654435761u; v ^= v >> 13; break;
    C(0) C(1) C(2) C(3) C(4) C(5) C(6) C(7) C(8) C(9) C(10) C(11) C(12) C(13) C(14) C(15)
    C(16) C(17) C(18) C(19) C(20) C(21) C(22) C(23) C(24) C(25) C(26) C(27) C(28) C(29) C(30) C(31)
    C(32) C(33) C(34) C(35) C(36) C(37) C(38) C(39) C(40) C(41) C(42) C(43) C(44) C(45) C(46) C(47)
#undef C
    default: v = 1; break;
  }
  return v;
}

/* Sparse cases: a compare tree. */
static int sparse(int x) {
  switch (x) {
    case -1000: return 1;
    case 7: return 2;
    case 4096: return 3;
    case 65537: return 4;
    case 2147483647: return 5;
    default: return 0;
  }
}

static int sum_va(int n, ...) {
  va_list ap;
  va_start(ap, n);
  int s = 0;
  /* n must match the number of int arguments passed. */
  for (int i = 0; i < n; ++i) s += va_arg(ap, int);
  va_end(ap);
  return s;
}

static double mix_va(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  /* Even positions are read as double, odd ones as long long. Callers must follow that pattern, LL
     suffix included. */
  for (int i = 0; i < n; ++i) s += (i & 1) ? (double)va_arg(ap, long long) : va_arg(ap, double);
  va_end(ap);
  return s;
}

static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }

int main(void) {
  /* Changed between setjmp and longjmp; without volatile its value afterwards would be
     indeterminate. */
  volatile int local = 5;
  const int r = setjmp(env);
  if (r == 0) {
    local = 6;
    dive(0);
    CHECK(0);  /* not reached */
  } else {
    CHECK(r == 30);
    CHECK(depth_reached == 10);
    CHECK(local == 6);
  }
  /* longjmp with 0 makes setjmp return 1. */
  static int rounds;
  /* The second setjmp overwrites env. rounds is static, so it keeps its value across the jump. */
  if (setjmp(env) == 0) longjmp(env, 0);
  else ++rounds;
  CHECK(rounds == 1);

  static const int expected_dense[] = {11, 23, 5, 99, -4, 17, 61, 8, 1000, 3, 77, -1, -1};
  /* -1 and 11 lie just outside the cases and must both reach the default. */
  for (int i = -1; i <= 11; ++i) CHECK(dense(OPAQUE(i)) == (i < 0 ? -1 : expected_dense[i]));
  uint32_t acc = 0;
  for (unsigned i = 0; i < 50; ++i) acc = acc * 31 + wide(OPAQUE(i));
  uint32_t ref = 0;
  for (unsigned i = 0; i < 50; ++i) {
    /* Same formula without the switch; 48 and 49 take the default value 1. Multiplying by 31 makes
       the sum depend on order. */
    uint32_t v = i < 48 ? i * 2654435761u : 1;
    if (i < 48) v ^= v >> 13;
    ref = ref * 31 + v;
  }
  CHECK(acc == ref);
  static const int sparse_in[] = {-1000, 7, 4096, 65537, 2147483647, 8, 0, -1};
  static const int sparse_out[] = {1, 2, 3, 4, 5, 0, 0, 0};
  for (int i = 0; i < 8; ++i) CHECK(sparse(sparse_in[i]) == sparse_out[i]);

  CHECK(sum_va(6, 1, 2, 3, 4, 5, 6) == 21);
  /* All terms are exact in binary, so == is valid: 0.5 + 10 + 0.25 - 3 = 7.75. */
  CHECK(mix_va(4, 0.5, 10LL, 0.25, -3LL) == 7.75);
  /* local is still 6, so this is fib(20). */
  CHECK(fib(OPAQUE(local) + 14) == 6765);

  int (*const ops[])(int, int) = {add, sub, mul};
  int x = 7;
  /* 7 + 3 = 10, 10 - 3 = 7, 7 * 3 = 21. */
  for (int i = 0; i < 3; ++i) x = ops[i](x, 3);
  CHECK(x == 21);

  printf("control: fib(20)=%u\n", fib(20));
  return guest_finish();
}
