#pragma once
// What the transport tests look at besides the answers: the sockets and threads this process
// holds, and the gzip form of a body for the answers they script.
#include <cstddef>
#include <string>
#include <string_view>

namespace navtest {

// The gzip form of bytes (zlib, best compression).
std::string Gzip(std::string_view bytes);

// The sockets open in this process whose local or remote IPv4 port is port: the listening
// socket, connections accepted on it and connections made to it.
std::size_t SocketsOnPort(int port);

// The threads of this process.
std::size_t ThreadCount();

}  // namespace navtest
