// Writing the program's output files: the checks a target must pass, and
// the write that replaces a file only by a complete one.
//
// Every writer of the program (the bitmap and PNG exports, the parameter
// files, batch and animation outputs) goes through WriteFileAtomically, and
// checks its target with CheckOutputTarget before any long work, so that a
// target that will be refused is refused before the render, in the same
// words for every format, in the window and in plivet-render alike.
//
// The rules:
// - A symbolic link is followed only where the kernel's protected-symlinks
//   rule would let this user follow it, whatever that setting is: in a
//   sticky, world-writable folder (such as /tmp) only a link owned by the
//   user or by the folder's owner. The rule holds for every link on the way:
//   each part of the path, and the links met inside a link's target. A
//   refusal names the link. A chain of more than 40 links is a loop.
// - The file written is a regular file, or a name not yet taken: a device,
//   FIFO, socket or folder is refused.
// - A file the user may not write to is refused ("Permission denied"), and
//   so is a file whose permissions do not let its owner write to it, for
//   every user, root included.
// - Normally a temporary file is written beside the target and renamed over
//   it once every write, the flush, the sync and the close succeeded; a
//   replaced file keeps its owner, group and permissions, and a failure
//   leaves it intact.
// - A writable file that cannot be replaced is rewritten in place: in a
//   folder the user cannot write to, someone else's file in a sticky folder,
//   and a file whose owner or group the replacement could not be given
//   (someone else's file, for a user other than root). If that write fails,
//   the reason ends in "; the old contents may be lost".
// - Names up to the file system's limit (255 bytes) work; the temporary
//   name is shortened to fit.
// - The folder is reached once, by a descriptor that the temporary file,
//   the rename and a write in place all go through: a link put in place of
//   a folder on the way after the check is not followed.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// The suffix of every reason given for a failed write in place.
inline constexpr const char* kOldContentsMayBeLost = "; the old contents may be lost";

struct OutputTarget {
  std::string path;      // the file that will be written: `path` with every link followed
  bool exists = false;   // a regular file is there now
  bool inPlace = false;  // it will be rewritten in place rather than replaced
};

// Checks that `path` may be written under the rules above, without writing
// anything. On refusal returns nothing, with the reason in `error`
// ("Permission denied", "not a regular file", "Is a directory",
// "Too many levels of symbolic links", ...).
std::optional<OutputTarget> CheckOutputTarget(const std::string& path, std::string& error);

// Makes the folder `dir` and the folders above it that are not there yet,
// following the links on the way under the rules above, and checks that the
// user may make files in it. On failure returns false with the reason:
// "cannot make the folder: REASON", "Not a directory", "Permission denied",
// a refused link, ...
bool MakeOutputFolder(const std::string& dir, std::string& error);

// Writes `path` under the rules above: checks it, lets `write` fill the open
// stream, then commits. `write` returns false when a write failed. On
// failure returns false with the reason in `error`; no temporary file is
// left behind. Also fails, with "not enough memory", when `write` throws
// std::bad_alloc, and with "interrupted; nothing written" when a stop was
// requested (see interruption.h) before the commit.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write,
                         std::string& error);

// The name plivet-render gives the standard output, "-". Once a program has
// called NameStandardOutputDash(), CheckOutputTarget accepts "-" unless
// stdout is a terminal ("stdout is a terminal: ...") and WriteFileAtomically
// writes "-" to stdout: a stream cannot be replaced whole, so a failure
// there (a broken pipe: "Broken pipe") may follow bytes already written, and
// a stop during the write fails with "interrupted; the output on stdout is
// cut short". Other programs (the window) write a file named "-" as any.
inline constexpr const char* kStandardStreamName = "-";
void NameStandardOutputDash();
bool IsStandardOutput(const std::string& path);
