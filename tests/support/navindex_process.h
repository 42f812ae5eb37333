#pragma once
// navindex as a process, for the suites of the command-line client (which define
// NAVINDEX_PROGRAM): its exit status, its stdout and stderr, stdout's JSON lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "navindex/KUVOmxJson.h"

namespace navtest {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<KUVOmxAny> lines;  // stdout's lines, parsed as JSON (when they all are)
};

// Runs navindex with these arguments and extra environment variables, for at most 30 s, its
// standard input the file stdinFile (default: /dev/null). meanwhile, when given, is called with
// the process once it runs, before its output is read (so it must not wait for more output than
// a pipe holds).
inline Outcome Navindex(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {},
                        const std::function<void(pid_t)>& meanwhile = nullptr,
                        const std::string& stdinFile = "/dev/null") {
  int outPipe[2];
  int errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int input = open(stdinFile.c_str(), O_RDONLY);
    if (input < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    close(input);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(NAVINDEX_PROGRAM)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(NAVINDEX_PROGRAM, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (meanwhile) meanwhile(child);
  Outcome run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    KUVOmxAny value;
    if (KUVOmxJson::parse(KUVOmxUTF8String(std::string_view(line)), value) != S_OK) {
      run.lines.clear();
      break;
    }
    run.lines.push_back(value);
  }
  return run;
}

inline std::string Text(const KUVOmxAny& object, const char* key) {
  KUVOmxAny value;
  object.MapGetValue(key, value);
  return std::string(value.StringView());
}

inline double Number(const KUVOmxAny& value) {
  double number = 0.0;
  value.GetDouble(number);
  return number;
}

inline KUVOmxAny Member(const KUVOmxAny& object, const char* key) {
  KUVOmxAny value;
  object.MapGetValue(key, value);
  return value;
}

inline std::vector<KUVOmxAny> OfKind(const Outcome& run, const std::string& kind) {
  std::vector<KUVOmxAny> found;
  for (const KUVOmxAny& line : run.lines) {
    if (Text(line, "kind") == kind) found.push_back(line);
  }
  return found;
}

inline std::string Joined(const KUVOmxAny& ids) {
  std::string path;
  for (int i = 1; i <= ids.Size(); ++i)
    path += (i > 1 ? "/" : "") + std::string(ids[i].StringView());
  return path;
}

}  // namespace navtest
