"""The plivet module against plivet-render: fields, pixels, counts, merges
and stops."""

import copy
import math
import os
import pickle
import signal
import struct
import threading
import time

import numpy as np
import pytest

import plivet
from conftest import DOCUMENTS, document, npy_data, read_png, render_tool

# A value off the default for every field that needs one picked by hand;
# the others take the top of their range.
FIELD_VALUES = {
    "formula": "Tarnwell Twelve",
    "plotMode": "Density (Gradient)",
    "palette": "Viridis",
    "paletteStops": "0:#102030 0.3333333333333333:#FFEEDD 1:#00FF80",
    "exposure": "equalize",
    "color1": "#123456",
    "color2": (1, 2, 254),
    "color3": 0xA0B0C0,
    "color4": "#000000 (stored 0x01000000)",
    "background": "#FEDCBA",
    "initialX": -0.0,
    "initialY": 5e-324,
    "rotation": math.nan,
    "a": 1 / 3,
    "b": -math.inf,
    "c": 1e300,
    "d": -2.5,
    "e": 7,
    "top": 0.1,
    "left": -0.30000000000000004,
    "bottom": -1e-17,
    "right": 123456789.125,
    "iterations": 2147483647,
}


def value_for(name):
    if name in FIELD_VALUES:
        return FIELD_VALUES[name]
    low, high = plivet.Parameters.range_of(name)
    return type(getattr(plivet.Parameters(), name))(high)


def bits(value):
    return struct.pack("<d", value) if isinstance(value, float) else value


def test_every_field_round_trips(tmp_path):
    p = plivet.Parameters()
    for name in plivet.Parameters.fields():
        setattr(p, name, value_for(name))
    expected = {name: getattr(p, name) for name in plivet.Parameters.fields()}
    assert expected["color2"] == "#0102FE" and expected["color3"] == "#A0B0C0"
    assert bits(expected["initialX"]) == bits(-0.0) and bits(expected["initialY"]) == bits(5e-324)

    p.save(str(tmp_path / "p.hop"))
    p.save(str(tmp_path / "p.txt"))
    copies = {
        "listing": plivet.Parameters.from_text(p.to_text()),
        ".hop": plivet.Parameters.load(str(tmp_path / "p.hop")),
        ".txt": plivet.Parameters.load(str(tmp_path / "p.txt")),
        "copy": p.copy(),
        "deepcopy": copy.deepcopy(p),
        "pickle": pickle.loads(pickle.dumps(p)),
    }
    for how, q in copies.items():
        assert q == p, how
        for name, value in expected.items():
            assert bits(getattr(q, name)) == bits(value), (how, name)
    # Bit for bit: -0.0 is not 0.0, a NaN is itself.
    q = p.copy()
    q.initialX = 0.0
    assert q != p and q.initialX == p.initialX
    assert p.copy() == p and p != plivet.Parameters()


@pytest.mark.parametrize("name", [n for n in plivet.Parameters.fields()
                                  if plivet.Parameters.range_of(n) is not None])
def test_a_value_out_of_range_is_refused_with_the_range(name):
    p = plivet.Parameters()
    low, high = plivet.Parameters.range_of(name)
    kind = type(getattr(p, name))
    for value in (kind(high) + 1, kind(low) - 1):
        with pytest.raises(ValueError, match=r"out of range \(%s to %s\)" % (
                ("%g" % low).replace("+", r"\+"), ("%g" % high).replace("+", r"\+"))):
            setattr(p, name, value)
    assert p == plivet.Parameters()


@pytest.mark.parametrize("name, value, error", [
    ("gamma", "2", TypeError),
    ("iterations", 1.5, TypeError),
    ("oversample", True, TypeError),
    ("formula", "Hopalong Formula 19", ValueError),
    ("plotMode", "Density", ValueError),
    ("palette", "Rainbow", ValueError),
    ("exposure", "bright", ValueError),
    ("color1", "#12345", ValueError),
    ("color1", (256, 0, 0), ValueError),
    ("paletteStops", "0:#000000 0.5", ValueError),
])
def test_a_bad_value_is_refused_and_changes_nothing(name, value, error):
    p = plivet.Parameters()
    with pytest.raises(error):
        setattr(p, name, value)
    assert p == plivet.Parameters()


def test_bad_files_and_listings_raise_the_programs_reasons(tmp_path):
    with pytest.raises(ValueError, match="line 2: unknown field 'gama'"):
        plivet.Parameters.from_text("a = 0.5\ngama = 2\n")
    with pytest.raises(OSError, match="No such file or directory"):
        plivet.Parameters.load(str(tmp_path / "missing.hop"))
    with pytest.raises(OSError, match=str(tmp_path / "none" / "p.hop")):
        plivet.Parameters().save(str(tmp_path / "none" / "p.hop"))
    with pytest.raises(ValueError, match="neither .hop, .txt, .png nor .bmp"):
        plivet.Parameters().save(str(tmp_path / "p.jpg"))


def test_pixels_are_those_of_plivet_render(named_document, tmp_path):
    name, p = named_document
    p.save(str(tmp_path / "p.txt"))
    render_tool(tmp_path / "p.txt", tmp_path / "p.png")
    pixels = plivet.render(p)
    assert pixels.dtype == np.uint8 and pixels.shape == (p.height, p.width, 3)
    assert pixels.any()
    assert np.array_equal(pixels, read_png(tmp_path / "p.png")), name
    render_tool(tmp_path / "p.txt", tmp_path / "p16.png", "--depth", "16")
    deep = plivet.render(p, depth=16, threads=3)
    assert deep.dtype == np.uint16
    assert np.array_equal(deep, read_png(tmp_path / "p16.png")), name


def test_a_picture_shows_and_saves_as_a_plivet_png(tmp_path):
    p = document(**DOCUMENTS["density gradient palette"])
    picture = plivet.render(p, as_picture=True)
    png = picture._repr_png_()
    assert png == p._repr_png_()
    (tmp_path / "shown.png").write_bytes(png)
    assert plivet.Parameters.load(str(tmp_path / "shown.png")) == p
    assert np.array_equal(read_png(tmp_path / "shown.png"), picture.pixels)
    picture.save(str(tmp_path / "saved.bmp"))
    p.save(str(tmp_path / "p.txt"))
    render_tool(tmp_path / "p.txt", tmp_path / "tool.bmp")
    assert (tmp_path / "saved.bmp").read_bytes() == (tmp_path / "tool.bmp").read_bytes()


@pytest.mark.parametrize("name", ["density simple", "density gradient palette"])
def test_counts_are_the_bytes_of_counts_files(name, tmp_path):
    p = document(**DOCUMENTS[name])
    p.save(str(tmp_path / "p.txt"))
    render_tool(tmp_path / "p.txt", tmp_path / "all.png", "--counts", tmp_path / "all.npy")
    counts = plivet.counts(p)
    written = np.load(tmp_path / "all.npy")
    assert counts.dtype == written.dtype and counts.shape == written.shape
    assert counts.tobytes() == npy_data(tmp_path / "all.npy")
    # A view of the pass's own grid, not a copy of it.
    assert not counts.flags.owndata and counts.base is not None
    assert counts.orbit_range == (0, p.orbits) and counts.parameters == p
    assert np.array_equal(plivet.tone(counts, p), read_png(tmp_path / "all.png"))
    # Toned from a copy that has lost its grid, and at 16 bits.
    assert np.array_equal(plivet.tone(np.array(counts), p), read_png(tmp_path / "all.png"))
    render_tool(tmp_path / "p.txt", tmp_path / "all16.png", "--depth", "16")
    assert np.array_equal(plivet.tone(counts, depth=16), read_png(tmp_path / "all16.png"))

    # Shards over orbit ranges, and their merge, as the shards of
    # --orbit-range and --merge.
    ranges = [(0, 2), (2, 3), (3, p.orbits)]
    shards = [plivet.counts(p, r, threads=2) for r in ranges]
    for r, shard in zip(ranges, shards):
        render_tool(tmp_path / "p.txt", tmp_path / "shard.npz", "--orbit-range", "%d:%d" % r)
        with np.load(tmp_path / "shard.npz") as z:
            assert np.array_equal(z["counts"], shard) and list(z["range"]) == list(r)
    merged = plivet.merge(reversed(shards))
    assert merged.tobytes() == counts.tobytes() and merged.orbit_range == (0, p.orbits)


def test_counts_need_a_density_document_and_a_range_within_it():
    with pytest.raises(ValueError, match='the plot mode "Overwrite \\(Simple\\)" keeps no counts'):
        plivet.counts(document())
    p = document(plotMode="Density (Simple)", orbits=4)
    with pytest.raises(ValueError, match=r"orbit_range \(2, 5\) goes past the 4 orbits"):
        plivet.counts(p, (2, 5))
    with pytest.raises(ValueError, match=r"0 <= FROM < TO"):
        plivet.counts(p, (3, 3))
    with pytest.raises(ValueError, match=r"are not counts of the document"):
        plivet.tone(np.zeros((3, 4), np.uint32), p)
    with pytest.raises(ValueError, match=r"are not counts of the document"):
        plivet.tone(plivet.counts(p).astype(np.uint64), p)


def shard_files(tmp_path, p, ranges, changed=None):
    """Shards written by plivet-render, and their names by position."""
    p.save(str(tmp_path / "p.txt"))
    paths = []
    for i, r in enumerate(ranges):
        path = tmp_path / ("s%d.npz" % i)
        extra = ["--set", changed] if changed and i == len(ranges) - 1 else []
        render_tool(tmp_path / "p.txt", path, "--orbit-range", "%d:%d" % r, *extra)
        paths.append(str(path))
    return paths


@pytest.mark.parametrize("ranges, changed", [
    ([(0, 2), (3, 4)], None),              # orbit 2 missing
    ([(0, 3), (2, 4)], None),              # orbit 2 twice
    ([(0, 2), (2, 3)], None),              # the last orbit missing
    ([(0, 2), (2, 4)], "gamma=3"),         # another document
])
def test_a_merge_is_refused_as_plivet_render_refuses_it(ranges, changed, tmp_path):
    p = document(plotMode="Density (Simple)", orbits=4)
    paths = shard_files(tmp_path, p, ranges, changed)
    refused = render_tool("--merge", tmp_path / "m.npy", *paths, check=False)
    assert refused.returncode == 1
    message = refused.stderr.strip().removeprefix("plivet-render: ")
    for i, path in enumerate(paths):
        message = message.replace(path, "counts[%d]" % i)
    shards = []
    for i, r in enumerate(ranges):
        q = p.copy()
        if changed and i == len(ranges) - 1:
            name, value = changed.split("=")
            setattr(q, name, float(value))
        shards.append(plivet.counts(q, r))
    with pytest.raises(ValueError) as error:
        plivet.merge(shards)
    assert str(error.value) == message
    with pytest.raises(ValueError, match=r"^counts\[0\]: orbits 0 to \d are counted twice: "
                                         r"the shard is given twice$"):
        plivet.merge([shards[0], shards[0]])
    with pytest.raises(TypeError, match="counts\\[1\\]: not counts of plivet.counts"):
        plivet.merge([shards[0], np.array(shards[1])])


# Long renders, stopped by Ctrl+C: a classic pass and a density pass.
LONG = {
    "classic": dict(iterations=2000000000),
    "density": dict(plotMode="Density (Simple)", orbits=64, iterations=100000000),
}


@pytest.mark.parametrize("kind", sorted(LONG))
def test_ctrl_c_stops_a_long_render(kind):
    p = document(**LONG[kind])
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        plivet.render(p)
    stopped = time.monotonic()
    timer.join()
    assert sent
    # The render would take minutes: it stopped for the signal, promptly.
    assert stopped - sent[0] < 5.0
    # The module is still usable afterwards.
    assert plivet.render(document()).any()


def test_other_threads_run_during_a_render():
    seen = []
    done = threading.Event()

    def count():
        n = 0
        while not done.is_set():
            n += 1
            if n % 1000 == 0:
                seen.append(time.monotonic())

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        start = time.monotonic()
        plivet.render(document(plotMode="Density (Simple)", orbits=16, iterations=20000000),
                      threads=2)
        end = time.monotonic()
    finally:
        done.set()
        counter.join()
    # With the interpreter lock held, the counter would wait for the whole
    # render: it would count nothing in the middle of it.
    third = (end - start) / 3
    assert [t for t in seen if start + third < t < end - third]


def test_progress_hears_fractions_and_can_stop_the_render():
    heard = []
    p = document(plotMode="Density (Simple)", orbits=8, iterations=4000000)
    plivet.render(p, progress=heard.append)
    assert heard and heard[-1] == 1.0
    assert all(0.0 <= f <= 1.0 for f in heard) and heard == sorted(heard)

    def refuse(fraction):
        raise RuntimeError("enough at %g" % fraction)

    with pytest.raises(RuntimeError, match="enough at"):
        plivet.render(document(iterations=2000000000), progress=refuse)


def test_exploring_gives_what_plivet_render_gives(tmp_path):
    p = plivet.random("Hopalong Formula 2", 7)
    printed = render_tool("--defaults", "--set", "formula=Hopalong Formula 2", "--random", "7",
                          "--print").stdout
    assert p == plivet.Parameters.from_text(printed)
    fitted = plivet.fit(document())
    printed = plivet.Parameters.from_text(render_tool(
        "--defaults", *sum((["--set", line.replace(" = ", "=", 1)]
                            for line in document().to_text().splitlines()
                            if not line.startswith(("formula", "plotMode", "palette", "exposure"))),
                           []), "--fit", "--print").stdout)
    assert fitted == printed
    report = plivet.report(p)
    p.save(str(tmp_path / "p.txt"))
    assert report["text"] == render_tool(tmp_path / "p.txt", "--report").stdout
    assert set(report) >= {"lit", "outside", "escaped", "cycle"}
    pictures = plivet.gallery("Hopalong Formula 1", 3)
    assert 1 <= len(pictures) <= 12 and all(isinstance(q, plivet.Parameters) for q in pictures)
    assert pictures == plivet.gallery("Hopalong Formula 1", 3)
