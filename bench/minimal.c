/*
 * The floor for one update: the same system calls as the client makes for
 * "-u demo -p secret -d home.example", with nothing else around them.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  unsigned char msg[152] = {2};
  memcpy(msg + 4, "demo", 4);
  memcpy(msg + 36, "secret", 6);
  memcpy(msg + 68, "0.0.0.0", 7);
  memcpy(msg + 84, "home.example", 12);
  msg[148] = 1;

  struct sockaddr_in server;
  memset(&server, 0, sizeof server);
  struct hostent* host = gethostbyname(BENCH_HOST);
  if (host == NULL) return 1;
  server.sin_family = AF_INET;
  server.sin_port = htons(BENCH_PORT);
  memcpy(&server.sin_addr, host->h_addr_list[0], sizeof server.sin_addr);

  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return 1;
  sendto(sock, msg, sizeof msg, 0, (struct sockaddr*)&server, sizeof server);
  return close(sock);
}
