// Names of files and folders as the batch, animation and render outputs use
// them: the output folder made and checked, a name in a folder, and whether
// two names are one file.
#pragma once

#include <string>

// Makes `dir` and its parents if they do not exist, and checks that it is a
// folder this user may write into: MakeOutputFolder in atomicfile.h, which
// follows the links on the way as every output does.
bool PrepareOutputFolder(const std::string& dir, std::string& error);

// "DIR/NAME": a single slash between the two, none added after a trailing
// one.
std::string PathInFolder(const std::string& dir, const std::string& name);

// Whether the two names are one file that exists (the same device and
// inode, through links and different spellings).
bool IsSameFile(const std::string& a, const std::string& b);

// Whether two outputs would be written as one file: the same file where
// one is there, the same name in the same folder where it is not yet
// (links followed as CheckOutputTarget follows them).
bool IsSameOutput(const std::string& a, const std::string& b);
