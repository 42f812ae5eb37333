/*
 * Gives the transport tests a gzip compressor and two counters that read the process's own state
 * from Linux's /proc. The functions share no state and can be called in any order. Gzip throws
 * when zlib refuses, while the counters return 0 when their /proc directory cannot be opened.
 */
#include "transport_probes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace navtest {

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  // 16 over the window bits asks for the gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start a gzip stream");
  // deflateBound gives the largest size the output can take, so one deflate call with Z_FINISH is
  // enough.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Tested after deflateEnd, so that zlib's memory is released before the throw too.
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot finish the gzip stream");
  return out;
}

std::size_t SocketsOnPort(int port) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    for (const auto name : {&getsockname, &getpeername}) {
      sockaddr_in address{};
      socklen_t size = sizeof address;
      // Both calls fail on a descriptor that is no socket, which passes over files and pipes.
      if (name(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
          address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
        ++count;
        // A socket with the port at both ends counts once.
        break;
      }
    }
  }
  return count;
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace navtest
