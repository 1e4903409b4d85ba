// The text of plivet-render --help.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/renderoptions.h"
#include "engine/formula.h"
#include "engine/plotmodes.h"

// Works in two passes: it first gathers the names of fields under their values text, then breaks
// each "names: values" entry into lines. Everything comes from the field table, so a field added
// there appears in the help without a change here.
std::string FieldsUsageText() {
  // The fields that take the same values share a line, in table order.
  std::vector<std::pair<std::string, std::string>> groups;  // values, names
  for (const FieldInfo& field : Fields()) {
    const std::string values = listing::FieldValuesText(field);
    // A linear search in a vector keeps the groups in the order they first appear, which a sorted
    // map would lose. If the first and third fields take the same values, the third joins the
    // first's line, ahead of the second.
    const auto same = std::find_if(groups.begin(), groups.end(),
                                   [&](const auto& group) { return group.first == values; });
    if (same == groups.end()) {
      groups.emplace_back(values, std::string(field.name));
    } else {
      same->second += ", " + std::string(field.name);
    }
  }
  // Wrapped at 79 columns, the lines after the first indented further.
  std::string text;
  for (const auto& [values, names] : groups) {
    // Every word is added with a space before it, so one space here indents the first line by two,
    // and the five spaces of a continuation line indent it by six.
    std::string line = " ";
    const std::string all = names + ": " + values;
    for (std::string_view words = all; !words.empty();) {
      const std::size_t space = words.find(' ');
      const std::string_view word = words.substr(0, space);
      // The 1 is the space before the word: a line of 70 characters takes a word of 8 (79 in all)
      // but not one of 9. The test against 6 keeps a line that holds only its indent from being
      // written out, so a word too long for any line does not leave a blank line before it.
      if (line.size() + 1 + word.size() > 79 && line.size() > 6) {
        text += line + "\n";
        line = "     ";
      }
      line += ' ';
      line += word;
      // The last word has no space after it. Without the test, npos + 1 would wrap round to 0,
      // substr would return the same words again and the loop would not end.
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
    // The loop writes a line only when the next word does not fit, so the last line of each group
    // is added here.
    text += line + "\n";
  }
  return text;
}

std::string UsageText() {
  // Everything up to the closing delimiter is printed as it stands, line breaks and indents
  // included, so a code comment placed inside would show up in the help. These option lines are
  // written by hand and must be kept in step with the parser, unlike the field, formula and plot
  // mode lists.
  std::string text = R"(Usage:
  plivet-render [OPTIONS] INPUT [OUTPUT]
  plivet-render [OPTIONS] --defaults [OUTPUT]
  plivet-render [OPTIONS] --merge OUTPUT SHARD.npz...

Renders a Hopalong attractor from a parameter file (or from the defaults of
File New) without a window, and writes the picture. INPUT is a .hop file, a
PNG written by plivet, or a text listing as --print writes it; - reads it
from stdin.

  OUTPUT ending in .bmp    the 24-bit Windows bitmap that "Save BMP" writes
  OUTPUT ending in .png    a PNG of the same pixels (lossless, 24-bit RGB)
  OUTPUT ending in .npy    the counts of a density picture, for NumPy
  OUTPUT ending in .npz    a shard: the counts with the document and range
  OUTPUT -                 the picture on stdout, as --format says
  no OUTPUT                nothing is rendered or written

Options:
  --defaults               start from the defaults of File New instead of a file
  --set FIELD=VALUE        change one field after loading; repeatable, applied
                           in order (the fields are listed below)
  --palette FILE           use the palette of a GIMP gradient (.ggr) or GIMP
                           palette (.gpl), stored whole in the document and
                           named by the file's Name line (else its name)
  --depth 8|16             bits per channel of a PNG OUTPUT (default 8); 16
                           tones a density picture at 16 bits, so that smooth
                           gradients do not band
  --format png|bmp|npy     the format of OUTPUT - (default png)
  --save-hop FILE          write the resulting parameter set as a .hop file
                           (- for stdout)
  --thumbnail SIZE         render the picture fitted into SIZE x SIZE pixels in
                           a bounded number of steps, for a file manager
  --print                  print the parameter set to stdout, one
                           "field = value" line per field
  --threads N              run the orbits of a density picture on at most N
                           threads (default: every usable processor); the
                           picture is the same for any N
  --counts FILE.npy        also write the counts of a density picture as a
                           NumPy .npy file
  --orbit-range FROM:TO    count only orbits FROM to TO - 1 of a density
                           picture into a shard (OUTPUT ending in .npz)
  --merge                  sum shards that count every orbit of one document
                           once into OUTPUT (.bmp, .png or .npy): the same
                           bytes as one render of the whole document
  --progress               show a progress line on stderr
  --no-progress            do not (the default when stderr is not a terminal)
  -h, --help               show this help and exit
  --version                show the version and exit

)" + ExploreUsageText() +
                     "\n" + BatchUsageText() + R"(
Exit status: 0 on success, 1 when a file cannot be read or written or the
render is interrupted (with many pictures: when any of them failed), 2 for a
usage error or animation keys that differ in width, height, formula or
plotMode.
)";
  // Captures `text` by reference and appends to it, so the order of the calls below is the order
  // of the sections. Each section begins with a blank line.
  const auto list = [&](const char* title, const std::vector<std::string_view>& names) {
    text += "\n";
    text += title;
    text += ":\n";
    for (const std::string_view name : names) {
      text += "  ";
      text += name;
      text += '\n';
    }
  };
  text += "\nFields of --set, with their values:\n" + FieldsUsageText();
  list("Formulas", FormulaNames());
  list("Plot modes", PlotModeNames());
  return text;
}
