// The checks of plivet-render's options taken together, once every option
// is read: which outputs a run writes and which options go with them.
#pragma once

#include <string>
#include <vector>

#include "cli/renderoptions.h"

// The format of a batch's pictures, from --format.
bool TakeBatchFormat(Options& options, std::string& error);
// --merge OUTPUT SHARD...
bool FinishMergeOptions(Options& options, const std::vector<std::string>& positional,
                        std::string& error);
// The pictures of a batch or an animation.
bool FinishBatchRunOptions(Options& options, std::vector<std::string> positional,
                           std::string& error);
// One picture: INPUT (unless --defaults), then OUTPUT if any.
bool FinishRenderOptions(Options& options, const std::vector<std::string>& positional,
                         std::string& error);
