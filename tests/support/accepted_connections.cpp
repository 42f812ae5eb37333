/*
 * Finds a server's connections through the process's own descriptor list in /proc, so the caller
 * needs only the port number.
 */
#include "accepted_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace navtest {

void ShutDownAcceptedConnections(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t size = sizeof local;
    // getsockname fails for descriptors that are not sockets, which skips files and pipes.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    // The listening socket has no peer: only accepted connections are shut down.
    size = sizeof peer;
    // shutdown ends the traffic but leaves the descriptor open, so closing it stays with its
    // owner.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace navtest
