#pragma once
// navindex's exit statuses: what a script learns of a run without reading its output. They follow
// the sysexits convention where one fits (64, 65, 73) and the shell's for an interrupt (130).
namespace navindex {

// An answer arrived, was read, and holds at least one result (status: the root's state is known).
inline constexpr int kExitFound = 0;
// An answer arrived and was read, and nothing met the question (no path, no box, no value).
inline constexpr int kExitNothingMet = 1;
// No answer: connection, TLS, proxy, HTTP status, deadline, a body that is not a JSON answer, an
// answer the reading refuses.
inline constexpr int kExitNoAnswer = 2;
// The service answered with an error notification.
inline constexpr int kExitNotification = 3;
// The command line is wrong; nothing was sent.
inline constexpr int kExitUsage = 64;
// The product-structure file (--data) cannot be read or is invalid.
inline constexpr int kExitBadData = 65;
// A requested output file (--svg) cannot be written; the answer was still printed.
inline constexpr int kExitCannotWrite = 73;
// Ctrl-C (128 + SIGINT, as a shell reports a process it interrupted).
inline constexpr int kExitInterrupted = 130;

}  // namespace navindex
