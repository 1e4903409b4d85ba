// The three standard descriptors, made sure of at start-up.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as a
// program started with `2>&-` finds them, so that writes and reads there
// fail as before. Otherwise the first files the program opens would get
// those numbers, and whatever goes to stderr (a library's message, an
// assertion) would land in a picture being written.
// Called first thing in main, before any other thread or file exists.
void OpenStandardDescriptors() noexcept;
