/*
 * Turns the key parameter sets of an animation into the parameters of each frame, and answers what
 * must be known before rendering: whether the keys agree, how many iterations a range of frames
 * takes, and whether the frame files may be written. FrameParameters finds the keys around a frame
 * and eases between them, and FramePlan::Iterations repeats that arithmetic for two fields only,
 * so the two must change together. CheckFrameTargets relies on FramePlan::Path and FrameOfName
 * being inverses of each other. Frame ranges are half open: `first` is included, `last` is not.
 */
#include "document/animationkeys.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "engine/density.h"
#include "formats/atomicfile.h"
#include "formats/fieldcodec.h"
#include "formats/paths.h"

bool MustMatchInEveryKey(const FieldInfo& field) {
  return field.motion == listing::FieldMotion::Match;
}

// Compares each key with key 0 only, field by field, so the mismatch returned is that of the first
// differing field in listing order, at the lowest key that differs there. No key or a single one
// gives no mismatch. The result points at the listing's own entry, not at a copy.
std::optional<KeyMismatch> FindKeyMismatch(const std::vector<ParameterSet>& keys) {
  for (const FieldInfo& field : listing::Fields()) {
    if (!MustMatchInEveryKey(field)) continue;
    for (std::size_t k = 1; k < keys.size(); ++k) {
      const bool same =
          std::visit([&](auto member) { return keys[0].*member == keys[k].*member; }, field.member);
      if (!same) return KeyMismatch{&field, k};
    }
  }
  return std::nullopt;
}

std::string FieldValueText(const FieldInfo& field, const ParameterSet& p) {
  return listing::VisitField(field,
                             [&](auto member, auto codec) { return codec.ForMessage(p.*member); });
}

ParameterSet FrameParameters(const std::vector<ParameterSet>& keys, std::int64_t frame,
                             std::int64_t frames, Ease ease) {
  const FramePosition at = PositionOfFrame(frame, frames, static_cast<std::int64_t>(keys.size()));
  const ParameterSet& from = keys[static_cast<std::size_t>(at.key)];
  // On a key exactly there is nothing to ease, and the return must come before the next line: the
  // last key has no key + 1 to read.
  if (at.t == 0.0) return from;
  const ParameterSet& to = keys[static_cast<std::size_t>(at.key) + 1];
  const double s = EaseFraction(ease, at.t);
  // Starting from a copy of the earlier key gives the fields that are not eased their value.
  ParameterSet p = from;
  for (const FieldInfo& field : listing::Fields()) {
    // A field that steps keeps the value of the key before the frame.
    if (field.motion != listing::FieldMotion::Ease) continue;
    listing::VisitField(field, [&](auto member, auto codec) {
      p.*member = codec.Ease(from.*member, to.*member, s);
    });
  }
  return p;
}

std::string FieldsThatMustMatch() {
  // The image size first, then the names, then any other such field.
  std::vector<std::string_view> names;
  for (const std::string_view name : {"width", "height", "formula", "plotMode"}) {
    const FieldInfo* field = listing::FindField(name);
    if (field != nullptr && MustMatchInEveryKey(*field)) names.push_back(name);
  }
  // The search in `names` keeps a field already placed by the loop above from being listed twice.
  for (const FieldInfo& field : listing::Fields()) {
    if (MustMatchInEveryKey(field) &&
        std::find(names.begin(), names.end(), field.name) == names.end()) {
      names.push_back(field.name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names come out as "a, b and c": the comma before the second, " and " before the last.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// `names` runs parallel to `keys`, and both need at least the first entry, since key 0 is what the
// other key is compared with.
std::string KeyMismatchMessage(const KeyMismatch& mismatch, const std::vector<ParameterSet>& keys,
                               const std::vector<std::string>& names) {
  const FieldInfo& field = *mismatch.field;
  return names[mismatch.key] + ": " + std::string(field.name) + " is " +
         FieldValueText(field, keys[mismatch.key]) + ", but " + FieldValueText(field, keys[0]) +
         " in " + names[0] + "; " + FieldsThatMustMatch() + " must be the same in every key";
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// The folder part and the name part of a path, as the kernel splits it.
void Split(const std::string& path, std::string& dir, std::string& leaf) {
  // "a/b" gives "a" and "b", "b" gives "." and "b", and "/b" gives "/" and "b"; a path that ends
  // in a slash gives an empty name.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir.assign(1, '.');
    leaf = path;
    return;
  }
  dir = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
  leaf = path.substr(slash + 1);
}

// An inode number is unique only within its device, so both must agree.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// total + each * count, held at the largest int64_t rather than past it.
void AddIterations(std::int64_t& total, std::int64_t each, std::int64_t count) {
  std::int64_t product = 0;
  // When the product overflows, the addition is skipped; when the addition does, it leaves a
  // wrapped value in `total`, which the next line replaces.
  if (__builtin_mul_overflow(each, count, &product) ||
      __builtin_add_overflow(total, product, &total)) {
    total = std::numeric_limits<std::int64_t>::max();
  }
}

}  // namespace

FramePlan::FramePlan(std::vector<ParameterSet> keys, std::int64_t frames, Ease ease,
                     std::string folder, std::string extension)
    : m_keys(std::move(keys)),
      m_frames(frames),
      m_ease(ease),
      m_folder(std::move(folder)),
      m_extension(std::move(extension)) {}

std::string FramePlan::Path(std::int64_t frame) const {
  return PathInFolder(m_folder, FrameFileName(frame, m_extension));
}

ParameterSet FramePlan::Parameters(std::int64_t frame) const {
  return FrameParameters(m_keys, frame, m_frames, m_ease);
}

// Goes from key to key, adding up the frames of each span by addStretch. The total stops at the
// largest int64_t instead of wrapping, and nothing is returned once `interrupted` says to stop.
std::optional<std::int64_t> FramePlan::Iterations(std::int64_t first, std::int64_t last,
                                                  const std::function<bool()>& interrupted) const {
  const auto keys = static_cast<std::int64_t>(m_keys.size());
  const std::int64_t spans = m_frames - 1;
  // The first frame at or past key k.
  const auto firstFrameOf = [&](std::int64_t k) { return (k * spans + keys - 2) / (keys - 1); };
  std::int64_t total = 0;
  // Only the fields PassIterations reads change in this copy.
  ParameterSet frame = m_keys[0];
  // The two counts of frame f between the keys `from` and `to`, as
  // FrameParameters moves them.
  const auto countsOf = [&](std::int64_t f, const ParameterSet& from, const ParameterSet& to) {
    const FramePosition at = PositionOfFrame(f, m_frames, keys);
    if (at.t == 0.0) return std::pair(from.m_iterations, from.m_orbits);
    const double s = EaseFraction(m_ease, at.t);
    return std::pair(InterpolateInt(from.m_iterations, to.m_iterations, s),
                     InterpolateInt(from.m_orbits, to.m_orbits, s));
  };
  const auto passOf = [&](std::pair<std::int32_t, std::int32_t> counts) {
    frame.m_iterations = counts.first;
    frame.m_orbits = counts.second;
    return PassIterations(frame);
  };
  std::int64_t looked = 0;
  bool stopped = false;
  // Frames [lo, hi] between two keys. Both counts move one way from key to
  // key, so a stretch that begins and ends on the same counts holds them
  // throughout: a long run costs the number of changes, not of frames.
  const auto addStretch = [&](auto& self, std::int64_t lo, std::int64_t hi,
                              const ParameterSet& from, const ParameterSet& to) -> void {
    // Asked once in 65536 stretches, to keep the callback's cost small; `stopped` then makes the
    // calls still pending in the recursion return at once.
    if (stopped || (++looked % 65536 == 0 && interrupted && interrupted())) {
      stopped = true;
      return;
    }
    const auto low = countsOf(lo, from, to);
    if (lo == hi) {
      AddIterations(total, passOf(low), 1);
      return;
    }
    const auto high = countsOf(hi, from, to);
    if (low == high) {
      AddIterations(total, passOf(low), hi - lo + 1);
      return;
    }
    // Halves the stretch until both ends agree or one frame is left: frames 0 to 7 become 0 to 3
    // and 4 to 7. As lo < hi here, neither half is empty.
    const std::int64_t mid = lo + (hi - lo) / 2;
    self(self, lo, mid, from, to);
    self(self, mid + 1, hi, from, to);
  };
  std::int64_t f = first;
  while (f < last) {
    // The key is looked up from the frame rather than counted up, because with more keys than
    // frames some keys are passed over: with 5 keys and 3 frames, frame 1 lies on key 2.
    const auto k = static_cast<std::size_t>(PositionOfFrame(f, m_frames, keys).key);
    if (k + 1 == m_keys.size()) {  // the last frame
      AddIterations(total, PassIterations(m_keys[k]), last - f);
      break;
    }
    const std::int64_t end = std::min(last, firstFrameOf(static_cast<std::int64_t>(k) + 1));
    addStretch(addStretch, f, end - 1, m_keys[k], m_keys[k + 1]);
    if (stopped) return std::nullopt;
    f = end;
  }
  return total;
}

// The inverse of FrameFileName, ignoring the case of ASCII letters: with the extension "png", both
// "frame-00012.png" and "Frame-00012.PNG" are frame 12, if the plan has that many frames.
std::optional<std::int64_t> FramePlan::FrameOfName(std::string_view name) const {
  constexpr std::string_view kPrefix = "frame-";
  constexpr std::size_t kLeastDigits = 5;
  // Also keeps the subtraction below from wrapping around on a short name.
  if (name.size() < kPrefix.size() + kLeastDigits + 1 + m_extension.size()) return std::nullopt;
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - 1 - m_extension.size());
  // 18 digits always fit an int64_t, so from_chars cannot overflow.
  if (digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t frame = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), frame);
  // Building the name again and comparing the whole checks the prefix, the dot and the extension,
  // which were only measured so far, and turns away needless leading zeros.
  if (frame >= m_frames || !EqualIgnoringCase(name, FrameFileName(frame, m_extension))) {
    return std::nullopt;
  }
  return frame;
}

std::optional<std::int64_t> FramePlan::FrameOfPath(const std::string& path) const {
  std::string error;
  const std::optional<OutputTarget> target = CheckOutputTarget(path, error);
  std::string dir;
  std::string leaf;
  Split(target ? target->path : path, dir, leaf);
  const std::optional<std::int64_t> frame = FrameOfName(leaf);
  struct stat inside {};
  struct stat folder {};
  // The folders are compared as files, not as text, so another spelling of the plan's folder still
  // matches. A folder that cannot be looked up gives no frame.
  if (!frame || ::stat(dir.c_str(), &inside) != 0 || ::stat(m_folder.c_str(), &folder) != 0 ||
      !SameFile(inside, folder)) {
    return std::nullopt;
  }
  return frame;
}

FrameCheck CheckFrameTargets(const FramePlan& plan, std::int64_t first, std::int64_t last,
                             const std::vector<std::string>& keyFiles,
                             const std::function<bool()>& interrupted, FrameRefusal& refusal) {
  const auto stop = [&] { return interrupted && interrupted(); };
  std::vector<std::pair<struct stat, std::size_t>> keys;
  for (std::size_t k = 0; k < keyFiles.size(); ++k) {
    struct stat info {};
    // A key without a file name, or whose file cannot be looked up, is left out; `k` is stored so
    // that a refusal still gives the index in `keyFiles`.
    if (!keyFiles[k].empty() && ::stat(keyFiles[k].c_str(), &info) == 0) keys.emplace_back(info, k);
  }
  std::optional<FrameRefusal> lowest;
  const auto check = [&](std::int64_t frame) {
    // The folder lists its files in no particular order, so a frame is looked at only if it is
    // below the lowest refusal so far.
    if (lowest && lowest->frame <= frame) return;
    const std::string path = plan.Path(frame);
    struct stat info {};
    // stat follows links, so a frame name that links to a key file is refused too.
    if (::stat(path.c_str(), &info) == 0) {
      for (const auto& [key, k] : keys) {
        if (SameFile(info, key)) {
          lowest = FrameRefusal{frame, k, {}};
          return;
        }
      }
    }
    std::string error;
    if (!CheckOutputTarget(path, error)) lowest = FrameRefusal{frame, std::nullopt, error};
  };

  // The frame files that are there, each on its own.
  std::vector<std::int64_t> present;
  bool listed = false;
  if (DIR* dir = ::opendir(plan.Folder().c_str()); dir != nullptr) {
    std::size_t seen = 0;
    for (;;) {
      if (++seen % 4096 == 0 && stop()) {
        ::closedir(dir);
        return FrameCheck::Interrupted;
      }
      // readdir returns null both at the end and on an error, and only errno tells them apart.
      // After an error `listed` stays false and the listing is not relied on.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        listed = errno == 0;
        break;
      }
      const std::optional<std::int64_t> frame = plan.FrameOfName(entry->d_name);
      if (!frame || *frame < first || *frame >= last) continue;
      present.push_back(*frame);
      check(*frame);
    }
    ::closedir(dir);
  }
  // A frame file not there yet is refused only for what its folder or the
  // length of its name refuses: the lowest such frame of each name length
  // stands for all of them.
  std::sort(present.begin(), present.end());
  // On a file system that tells case apart, two names can give the same frame, and a repeated
  // number would end the walk over consecutive frames below too early.
  present.erase(std::unique(present.begin(), present.end()), present.end());
  // Each turn takes the frames whose numbers have the same length: for 0 to 249999, first those
  // below 100000, all padded to five digits, then the rest with six.
  for (std::int64_t from = first, tens = 100000; listed && from < last;) {
    while (tens <= from && tens <= std::numeric_limits<std::int64_t>::max() / 10) tens *= 10;
    const std::int64_t to = std::min(last, tens > from ? tens : last);
    std::int64_t f = from;
    // Finds the lowest frame without a file: with 0, 1, 2 and 5 present, `f` ends at 3. If the
    // whole run is present, `f` reaches `to` and nothing is left to check.
    for (auto at = std::lower_bound(present.begin(), present.end(), f);
         at != present.end() && *at == f; ++at) {
      ++f;
    }
    if (f < to) check(f);
    from = to;
  }
  // A folder that cannot be listed: every frame, one by one.
  for (std::int64_t f = first; !listed && !lowest && f < last; ++f) {
    if (f % 4096 == 0 && stop()) return FrameCheck::Interrupted;
    check(f);
  }
  // A stop outranks a refusal already found, and `refusal` is then left untouched.
  if (stop()) return FrameCheck::Interrupted;
  if (!lowest) return FrameCheck::Fine;
  refusal = *lowest;
  return FrameCheck::Refused;
}
