"""plivet: orbit attractors of the Hopalong family, rendered as NumPy arrays.

The same library as the plivet program and plivet-render: the same fields,
the same pictures bit for bit, the same counts and merges. Every render runs
with the interpreter lock released; Ctrl+C stops it with KeyboardInterrupt.

    import plivet
    p = plivet.Parameters.load("lace.hop")
    pixels = plivet.render(p)                 # (H, W, 3) uint8
    p.plotMode = "Density (Gradient)"
    counts = plivet.counts(p)                 # what --counts writes
    pixels = plivet.tone(counts, p)

See docs/python.md.
"""

import os as _os
import sys as _sys
import tempfile as _tempfile

import numpy as _np

from . import _plivet
from ._plivet import FORMULAS, PALETTES, PLOT_MODES, Parameters

__all__ = [
    "FORMULAS", "PALETTES", "PLOT_MODES", "Parameters", "Picture", "Counts",
    "render", "counts", "tone", "merge", "random", "fit", "report", "gallery",
]


Parameters.__module__ = "plivet"


def _png_bytes(pixels, parameters):
    with _tempfile.TemporaryDirectory(prefix="plivet-") as folder:
        path = _os.path.join(folder, "picture.png")
        _plivet.write_picture(pixels, parameters, path)
        with open(path, "rb") as file:
            return file.read()


class Picture:
    """A rendered picture: its pixels, (H, W, 3) uint8 or uint16, and the
    parameters that made it. A notebook shows it; save() writes a plivet PNG
    (with the parameters in it) or, at 8 bits, a BMP."""

    def __init__(self, pixels, parameters):
        self.pixels = pixels
        self.parameters = parameters.copy()

    def __array__(self, dtype=None):
        return self.pixels if dtype is None else self.pixels.astype(dtype)

    @property
    def shape(self):
        return self.pixels.shape

    def save(self, path):
        """Writes the picture as a PNG, or as a BMP when the name ends in .bmp."""
        path = _os.fspath(path)
        _plivet.write_picture(self.pixels, self.parameters, path,
                              path.lower().endswith(".bmp"))

    def _repr_png_(self):
        return _png_bytes(self.pixels, self.parameters)

    def __repr__(self):
        return "plivet.Picture(%d x %d, %s, %r)" % (
            self.pixels.shape[1], self.pixels.shape[0], self.pixels.dtype, self.parameters)


def _parameters_png(self):
    return render(self, as_picture=True)._repr_png_()


Parameters._repr_png_ = _parameters_png


class Counts(_np.ndarray):
    """The counts of a density pass, as plivet-render --counts writes them:
    "Density (Simple)" uint32 (H x oversample, W x oversample), "Density
    (Gradient)" uint64 (H, W, oversample^2 + 3). A view of the pass's own
    grid, not a copy. `parameters` and `orbit_range` say what was counted;
    arrays derived from counts (slices, sums) carry neither."""

    def __array_finalize__(self, obj):
        self.parameters = None
        self.orbit_range = None

    def __reduce__(self):
        return (_rebuild_counts, (_np.asarray(self), self.parameters, self.orbit_range))


def _rebuild_counts(array, parameters, orbit_range):
    out = array.view(Counts)
    out.parameters = parameters
    out.orbit_range = orbit_range
    return out


_dask_told = False


def _tell_dask():
    """Dask's serializer of NumPy arrays, which distributed uses between its
    processes, would drop what Counts carry: Counts go by pickle instead."""
    global _dask_told
    if _dask_told or "distributed.protocol" not in _sys.modules:
        return
    from distributed.protocol.serialize import dask_serialize

    @dask_serialize.register(Counts)
    def _by_pickle(counts):
        raise NotImplementedError

    _dask_told = True


def _counts_of(array, parameters, orbit_range):
    _tell_dask()
    out = array.view(Counts)
    out.parameters = parameters.copy()
    out.orbit_range = tuple(orbit_range)
    return out


_tell_dask()


def render(p, threads=None, depth=8, progress=None, as_picture=False):
    """The picture of `p`: a (H, W, 3) array of uint8 (depth=8) or uint16
    (depth=16), the pixels of plivet-render's PNG. `threads` caps the threads
    (None: all); `progress` is called with the fraction done. With
    as_picture=True, a Picture."""
    pixels = _plivet.render(p, threads, depth, progress)
    return Picture(pixels, p) if as_picture else pixels


def counts(p, orbit_range=None, threads=None, progress=None):
    """The counts of the density pass of `p` (a Counts array, without a
    copy): all of its orbits, or orbits first to last - 1 of
    orbit_range=(first, last), as plivet-render --orbit-range counts them."""
    array, orbits = _plivet.counts(p, orbit_range, threads, progress)
    return _counts_of(array, p, orbits)


def tone(counts, p=None, depth=8, threads=None):
    """Tones `counts` into the pixels of `p` (by default the parameters the
    counts were made with): the same pixels as render(p) for the same
    counts. Only the tone's fields of `p` may differ from the counts'."""
    source = getattr(counts, "parameters", None)
    if p is None:
        if source is None:
            raise TypeError("tone() needs the parameters of counts that carry none")
        p = source
    return _plivet.tone(_np.asarray(counts) if not isinstance(counts, _np.ndarray) else counts,
                        p, source, depth, threads)


def merge(shards, threads=None):
    """Sums the counts of shards of one document (arrays from counts() with
    orbit ranges that cover its orbits exactly once) into the counts of the
    whole pass, as plivet-render --merge; refuses, with its reasons, shards of
    different documents and orbits missing or counted twice."""
    shards = list(shards)
    documents, ranges, names = [], [], []
    for i, shard in enumerate(shards):
        # One array given twice goes by one name, as one file given twice.
        name = "counts[%d]" % next(k for k, other in enumerate(shards) if other is shard)
        if getattr(shard, "parameters", None) is None or getattr(shard, "orbit_range", None) is None:
            raise TypeError("%s: not counts of plivet.counts (it carries no parameters and "
                            "orbit range)" % name)
        documents.append(shard.parameters)
        ranges.append(tuple(shard.orbit_range))
        names.append(name)
    array = _plivet.merge(shards, documents, ranges, names, threads)
    return _counts_of(array, documents[0], (0, max(r[1] for r in ranges)))


def random(formula, seed, base=None):
    """plivet-render --random SEED: a screened random pick for `formula`
    (its start point and parameters), with its window fitted; `base` gives
    the other fields (default: File New)."""
    return _plivet.random(formula, seed, base)


def fit(p, threads=None):
    """Fit Window: `p` with a window that shows everything its orbits draw."""
    return _plivet.fit(p, threads)


def report(p):
    """The orbit report of plivet-render --report: a dict with lit, outside,
    escaped (None or the iteration), cycle (None or (period, start)), and
    iterations, pixels and text (the four lines)."""
    return _plivet.report(p)


def gallery(formula, seed, base=None):
    """The Explore window's gallery for `formula` and `seed`: up to twelve
    parameter sets, best first."""
    return _plivet.gallery(formula, seed, base)
