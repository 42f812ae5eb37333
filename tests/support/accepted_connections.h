#pragma once
// httplib lets a worker wait out the keep-alive time of an idle connection before it notices that
// its server stops; shutting down the connections the server accepted ends those waits at once.

namespace navtest {

// Shuts down, in this process, every connected TCP socket whose local port is port (IPv4).
void ShutDownAcceptedConnections(int port);

}  // namespace navtest
