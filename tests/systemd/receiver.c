/* Receives UDP datagrams on 127.0.0.1 at the given port and keeps each one,
 * whole, as a file of its own in the given directory: 1, 2, 3 and so on, in
 * the order they came. Runs until it is killed. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: receiver PORT DIRECTORY\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[1]));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, (const struct sockaddr*)&address, sizeof address) != 0) {
    perror("receiver: bind");
    return 1;
  }
  for (unsigned long count = 1;; ++count) {
    char datagram[2048];
    const ssize_t length = recv(fd, datagram, sizeof datagram, 0);
    if (length < 0) {
      perror("receiver: recv");
      return 1;
    }
    /* Written under a scratch name and renamed, so that a reader never sees
     * half a datagram. */
    char scratch[4096];
    char name[4096];
    snprintf(scratch, sizeof scratch, "%s/.incoming", argv[2]);
    snprintf(name, sizeof name, "%s/%lu", argv[2], count);
    FILE* out = fopen(scratch, "wb");
    if (out == NULL || fwrite(datagram, 1, (size_t)length, out) != (size_t)length ||
        fclose(out) != 0 || rename(scratch, name) != 0) {
      perror("receiver: keeping a datagram");
      return 1;
    }
  }
}
