/* The floor for echo latency: a minimal blocking echo on an inherited
   descriptor (fd 3), one byte read, one byte written back. */
#include <unistd.h>

int main(void) {
  unsigned char buf[256];
  for (;;) {
    ssize_t n = read(3, buf, sizeof buf);
    if (n <= 0) return 0;
    if (write(3, buf, (size_t)n) != n) return 1;
  }
}
