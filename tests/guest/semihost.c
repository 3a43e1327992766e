/* Semihosting requests made directly, as picolibc's library makes them and
 * as a careless program might. argv[1] selects a mode:
 *   (none)       the checks below; exits with 42 when all pass
 *   exit-app     SYS_EXIT with ADP_Stopped_ApplicationExit (status 0)
 *   exit-reason  SYS_EXIT with another reason (status 1)
 *   echo         copies two lines of console input to the output (picolibc's
 *                semihosting stdin reads with SYS_READC, which has no end of file)
 *   bkpt         a breakpoint that semihosting does not serve (the core halts) */
#include <errno.h>
#include <stdint.h>

#include "guest.h"

enum {
  SYS_OPEN = 0x01, SYS_CLOSE = 0x02, SYS_WRITEC = 0x03, SYS_WRITE0 = 0x04, SYS_WRITE = 0x05,
  SYS_READ = 0x06, SYS_ISTTY = 0x09, SYS_SEEK = 0x0A, SYS_FLEN = 0x0C, SYS_REMOVE = 0x0E,
  SYS_CLOCK = 0x10, SYS_TIME = 0x11, SYS_SYSTEM = 0x12, SYS_ERRNO = 0x13, SYS_HEAPINFO = 0x16,
  SYS_EXIT = 0x18, SYS_ELAPSED = 0x30, SYS_TICKFREQ = 0x31,
};

static int32_t sh(uint32_t op, const void* arg) {
  register uint32_t r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = arg;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return (int32_t)r0;
}

static int32_t sh_open(const char* name, uint32_t mode) {
  const uint32_t block[3] = {(uint32_t)name, mode, strlen(name)};
  return sh(SYS_OPEN, block);
}
static int32_t sh_handle_op(uint32_t op, int32_t handle) {
  const uint32_t block[1] = {(uint32_t)handle};
  return sh(op, block);
}
static int32_t sh_rw(uint32_t op, int32_t handle, const void* buf, uint32_t len) {
  const uint32_t block[3] = {(uint32_t)handle, (uint32_t)buf, len};
  return sh(op, block);
}

static void checks(void) {
  /* An operation nobody serves: -1, errno ENOSYS, and the program goes on. */
  CHECK(sh(0x99, NULL) == -1);
  CHECK(sh(SYS_ERRNO, NULL) == ENOSYS);

  /* Host files stay out of reach, by any name and mode. */
  static const char* const paths[] = {"/etc/passwd", "semihost.c", "./x", "", ":ttx", "tt"};
  for (unsigned i = 0; i < sizeof paths / sizeof paths[0]; ++i)
    for (uint32_t mode = 0; mode < 12; mode += 4) {
      CHECK(sh_open(paths[i], mode) == -1);
      CHECK(sh(SYS_ERRNO, NULL) == EACCES);
    }
  CHECK(fopen("/etc/passwd", "r") == NULL);
  CHECK(fopen("out.txt", "w") == NULL);
  CHECK(sh(SYS_REMOVE, (uint32_t[]){(uint32_t) "x", 1}) == -1);
  CHECK(sh(SYS_SYSTEM, (uint32_t[]){(uint32_t) "ls", 2}) == -1);
  CHECK(sh_open(":tt", 12) == -1); /* no such mode */

  /* The feature file. */
  CHECK(sh_open(":semihosting-features", 4) == -1);
  const int32_t f = sh_open(":semihosting-features", 0);
  CHECK(f > 0);
  CHECK(sh_handle_op(SYS_FLEN, f) == 5);
  CHECK(sh_handle_op(SYS_ISTTY, f) == 0);
  unsigned char bytes[8] = {0};
  CHECK(sh_rw(SYS_READ, f, bytes, 8) == 3); /* 5 of 8 read */
  CHECK(memcmp(bytes, "SHFB", 4) == 0 && bytes[4] == 0x01);
  CHECK(sh_rw(SYS_READ, f, bytes, 2) == 2); /* at the end: nothing read */
  const uint32_t seek[2] = {(uint32_t)f, 4};
  CHECK(sh(SYS_SEEK, seek) == 0);
  bytes[0] = 0;
  CHECK(sh_rw(SYS_READ, f, bytes, 1) == 0 && bytes[0] == 0x01);
  const uint32_t bad_seek[2] = {(uint32_t)f, 6};
  CHECK(sh(SYS_SEEK, bad_seek) == -1);
  CHECK(sh_handle_op(SYS_CLOSE, f) == 0);
  CHECK(sh_handle_op(SYS_CLOSE, f) == -1);
  CHECK(sh(SYS_ERRNO, NULL) == EBADF);
  CHECK(sh_rw(SYS_READ, f, bytes, 1) == -1);

  /* The console through a handle, and through the direct calls. */
  const int32_t tt = sh_open(":tt", 4);
  CHECK(tt > 0);
  CHECK(sh_handle_op(SYS_ISTTY, tt) == 1);
  CHECK(sh_rw(SYS_WRITE, tt, "write\n", 6) == 0);
  CHECK(sh_rw(SYS_WRITE, tt, (const void*)0xF0000000u, 4) == -1); /* buffer outside memory */
  CHECK(sh(SYS_ERRNO, NULL) == EFAULT);
  CHECK(sh_handle_op(SYS_CLOSE, tt) == 0);
  const int32_t err = sh_open(":tt", 8);
  CHECK(err > 0 && err != tt);
  CHECK(sh_rw(SYS_WRITE, err, "append\n", 7) == 0);
  sh(SYS_WRITE0, "write0\n");
  sh(SYS_WRITEC, "c");
  sh(SYS_WRITEC, "\n");
  CHECK(sh(SYS_WRITE0, (const void*)0xF0000000u) == -1);
  const int32_t in = sh_open(":tt", 0);
  CHECK(sh_rw(SYS_READ, in, bytes, 4) == 4); /* no input: end of file */

  /* Time is simulated time. */
  const uint32_t freq = (uint32_t)sh(SYS_TICKFREQ, NULL);
  CHECK(freq == 1000000000u);
  uint32_t t0[2], t1[2];
  CHECK(sh(SYS_ELAPSED, t0) == 0);
  for (volatile int i = 0; i < 1000; ++i) {
  }
  CHECK(sh(SYS_ELAPSED, t1) == 0);
  const uint64_t e0 = (uint64_t)t0[1] << 32 | t0[0], e1 = (uint64_t)t1[1] << 32 | t1[0];
  /* 1000 loop rounds take well over 1000 and well under 100000 cycles of 125 ns. */
  CHECK(e1 > e0 + 1000 * 125 && e1 < e0 + 100000ull * 125);
  CHECK(sh(SYS_CLOCK, NULL) >= 0 && sh(SYS_CLOCK, NULL) < 10);
  CHECK(sh(SYS_TIME, NULL) == 0);
  uint32_t heap[4] = {1, 2, 3, 4};
  const uint32_t* heap_ptr = heap;
  sh(SYS_HEAPINFO, &heap_ptr);
  CHECK(heap[0] == 0 && heap[1] == 0 && heap[2] == 0 && heap[3] == 0);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "exit-app") == 0) sh(SYS_EXIT, (const void*)0x20026);
  if (strcmp(mode, "exit-reason") == 0) sh(SYS_EXIT, (const void*)0x20023);
  if (strcmp(mode, "bkpt") == 0) __asm__ volatile("bkpt 0x12");
  if (strcmp(mode, "echo") == 0) {
    char line[64];
    for (int i = 0; i < 2 && fgets(line, sizeof line, stdin); ++i) printf("echo: %s", line);
    return 0;
  }
  if (mode[0]) {
    printf("unknown mode %s\n", mode);
    return 3;
  }
  checks();
  return guest_finish() ? 1 : 42;
}
