// Encoding an animation's frames as a video with ffmpeg.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The full path of `program` as the shell would find it on PATH, if it is
// there and executable.
std::optional<std::string> FindOnPath(const std::string& program);

// What to tell a user who has no ffmpeg.
std::string FfmpegMissingText();

// Checks, before any frame is rendered, that the video `output` may be
// written (as CheckOutputTarget checks any output) and that ffmpeg's
// temporary file fits beside it: false with the reason in `error`.
bool CheckVideoTarget(const std::string& output, std::string& error);

struct VideoJob {
  std::string ffmpeg;     // the program to run
  std::string framesDir;  // holds frame-00000.EXT ... in order
  std::string extension;  // "png" or "bmp"
  std::int64_t frames =
      0;  // frame-00000 to frame-(frames - 1); later ones in the folder are not used
  double fps = 30.0;
  std::string output;  // replaced only by a complete video
};

// Runs ffmpeg on the frames: H.264 in the container the output's extension
// names, yuv420p (odd sizes padded by one black row or column) so that
// common players show it. ffmpeg writes a temporary file beside the output,
// which is written to the output, under the same rules as every other
// output file, only when ffmpeg succeeded. Returns false with a
// reason in `error` otherwise (ffmpeg's own message is on stderr before it).
bool EncodeVideo(const VideoJob& job, const std::function<bool()>& interrupted, std::string& error);
