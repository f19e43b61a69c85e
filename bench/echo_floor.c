/* The floor for echo latency: a minimal blocking echo on an inherited
   descriptor (fd 3), what was read written straight back in one write.
   echo_floor FILE0 [FILE1 ...]: the byte '0' is answered with FILE0's bytes
   in one write, '1' with FILE1's, and so on; other bytes are echoed. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kMaxReplies = 8 };

static int WriteAll(const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(3, p, n);
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

int main(int argc, char** argv) {
  unsigned char* reply[kMaxReplies] = {0};
  size_t reply_len[kMaxReplies] = {0};
  int replies = argc - 1 < kMaxReplies ? argc - 1 : kMaxReplies;
  for (int i = 0; i < replies; ++i) {
    FILE* f = fopen(argv[i + 1], "rb");
    if (!f) return 2;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    reply[i] = malloc(n > 0 ? (size_t)n : 1);
    reply_len[i] = fread(reply[i], 1, n > 0 ? (size_t)n : 0, f);
    fclose(f);
  }
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = read(3, buf, sizeof buf);
    if (n <= 0) return 0;
    if (n == 1 && buf[0] >= '0' && buf[0] < '0' + replies) {
      if (!WriteAll(reply[buf[0] - '0'], reply_len[buf[0] - '0'])) return 1;
    } else if (!WriteAll(buf, (size_t)n)) {
      return 1;
    }
  }
}
