/* String and memory functions, conversions, qsort and bsearch. */
#include <ctype.h>
#include <stdint.h>

#include "guest.h"

/* Runs the C library's string, memory, conversion, sorting and searching functions on small inputs
   with known results. The steps in main share buffers, so their order matters: later checks rely
   on what earlier calls left in buf and mem, and bsearch needs the array that qsort has ordered
   with the same comparison. Failures are counted and main returns their number. */
static int by_value(const void* a, const void* b) {
  const int x = *(const int*)a, y = *(const int*)b;
  return (x > y) - (x < y);
}

/* qsort passes pointers to the elements, which are themselves pointers, hence the extra
   dereference. */
static int by_name(const void* a, const void* b) { return strcmp(*(const char* const*)a, *(const char* const*)b); }

int main(void) {
  char buf[64];

  CHECK(strlen("") == 0);
  CHECK(strlen("varnok") == 6);
  CHECK(strcmp("abc", "abd") < 0);
  CHECK(strcmp("abc", "abc") == 0);
  CHECK(strncmp("abcdef", "abcxyz", 3) == 0);
  CHECK(strcmp("\xff", "a") > 0); /* compares as unsigned char */
  strcpy(buf, "tamper");
  strcat(buf, "-pin");
  CHECK_STR(buf, "tamper-pin");
  CHECK(strchr(buf, '-') == buf + 6);
  CHECK(strrchr(buf, 'p') == buf + 7);
  CHECK(strstr(buf, "per") == buf + 3);
  CHECK(strstr(buf, "xyz") == NULL);
  CHECK(strspn("aaabc", "a") == 3);
  CHECK(strcspn("abc;def", ";") == 3);
  /* strncpy fills up to the count with zeros, so the 'm', 'p' and 'e' left from "tamper-pin" must
     be gone. */
  strncpy(buf, "ab", 5);
  CHECK(buf[0] == 'a' && buf[1] == 'b' && buf[2] == 0 && buf[3] == 0 && buf[4] == 0);

  char tok[] = "one, two,,three";
  char* save;
  const char* words[4] = {0};
  int n = 0;
  /* strtok_r writes terminators into tok, so tok is an array and not a literal. A run of
     delimiters counts as one, so ",," yields no empty word. The n < 4 test keeps writes inside
     words. */
  for (char* t = strtok_r(tok, ", ", &save); t && n < 4; t = strtok_r(NULL, ", ", &save)) words[n++] = t;
  CHECK(n == 3);
  CHECK_STR(words[2], "three");

  /* memmove overlapping both ways, memset, memcmp, at odd alignments. */
  char mem[40];
  for (int i = 0; i < 40; ++i) mem[i] = (char)i;
  /* The destination overlaps the end of the source, so a plain forward copy would overwrite bytes
     before reading them. mem[3..32] becomes 1..30. The next move goes the other way: mem[1] takes
     the 3 now at index 5, and mem[20] the 22 at index 24. */
  memmove(mem + 3, mem + 1, 30);
  CHECK(mem[3] == 1 && mem[32] == 30 && mem[2] == 2);
  memmove(mem + 1, mem + 5, 20);
  CHECK(mem[1] == 3 && mem[20] == 22);
  /* Fills indexes 7 to 23; mem[24] shows that the fill stops there. */
  memset(mem + 7, 0xA5, 17);
  CHECK((unsigned char)mem[7] == 0xA5 && (unsigned char)mem[23] == 0xA5 && mem[24] != (char)0xA5);
  CHECK(memcmp("abc\x80", "abc\x01", 4) > 0);
  uint32_t words32[8] = {0};
  memcpy((char*)words32 + 1, "0123456789abcdef", 16);
  CHECK(memcmp((char*)words32 + 1, "0123456789abcdef", 16) == 0);
  CHECK(memchr("hello", 'l', 5) != NULL && *(const char*)memchr("hello", 'o', 5) == 'o');

  /* Conversions. */
  char* end;
  CHECK(strtol("  -1234xyz", &end, 10) == -1234 && *end == 'x');
  CHECK(strtoul("0xFFFFffff", NULL, 16) == 0xffffffffUL);
  CHECK(strtol("777", NULL, 8) == 511);
  CHECK(strtoll("-9223372036854775808", NULL, 10) == (-9223372036854775807LL - 1));
  CHECK(atoi("42") == 42);
  CHECK(toupper('q') == 'Q' && isdigit('7') && !isalpha('7') && isspace('\t'));

  /* qsort and bsearch. */
  int values[] = {42, -7, 19, 0, 1000, -7, 3, 88, 12, 5, -300, 64, 7, 7, 1};
  const size_t count = sizeof values / sizeof values[0];
  qsort(values, count, sizeof values[0], by_value);
  int sorted = 1;
  /* Equal neighbours are allowed, since -7 and 7 each occur twice. */
  for (size_t i = 1; i < count; ++i) sorted &= values[i - 1] <= values[i];
  CHECK(sorted);
  CHECK(values[0] == -300 && values[count - 1] == 1000);
  int key = 88;
  const int* hit = bsearch(&key, values, count, sizeof values[0], by_value);
  CHECK(hit && *hit == 88);
  /* 2 would fall between 1 and 3, so the search must end without a match. */
  key = 2;
  CHECK(bsearch(&key, values, count, sizeof values[0], by_value) == NULL);

  const char* names[] = {"usart", "bkp", "rcc", "gpio", "pwr", "afio", "nvic"};
  qsort(names, 7, sizeof names[0], by_name);
  /* strcat needs a terminated string to start from. */
  char joined[64] = "";
  for (int i = 0; i < 7; ++i) {
    strcat(joined, names[i]);
    strcat(joined, i < 6 ? "," : "");
  }
  CHECK_STR(joined, "afio,bkp,gpio,nvic,pwr,rcc,usart");
  printf("sorted: %s\n", joined);
  return guest_finish();
}
