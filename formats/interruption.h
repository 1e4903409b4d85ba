// A stop asked for from outside, typically by a signal handler: the file
// readers and writers look at it between chunks and give up cleanly, so a
// signal ends the program promptly without leaving a half-written file.
#pragma once

// Async-signal-safe: may be called from a signal handler.
void RequestInterruption() noexcept;
bool InterruptionRequested() noexcept;
// Forgets a request (for tests that run several writes in one process).
void ClearInterruption() noexcept;
