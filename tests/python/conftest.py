"""Shared helpers of the module's tests: plivet-render, a PNG reader and
the documents the tests render."""

import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import plivet

# The module under test is the build's, never one installed elsewhere.
_BUILT = os.environ.get("PLIVET_MODULE_DIR")
if _BUILT and not os.path.realpath(plivet.__file__).startswith(os.path.realpath(_BUILT)):
    raise ImportError("plivet comes from %s, not from the build in %s" % (plivet.__file__, _BUILT))


def render_tool(*args, check=True):
    """Runs plivet-render with `args`; returns the completed process."""
    result = subprocess.run([os.environ["PLIVET_RENDER"], *map(str, args)],
                            capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError("plivet-render %s: %s" % (" ".join(map(str, args)), result.stderr))
    return result


def read_png(path):
    """The pixels of a PNG as (H, W, 3) uint8 or uint16: colour types 0, 2,
    3, 4 and 6, non-interlaced, as any PNG writer may choose them."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0
        elif kind == b"PLTE":
            palette = np.frombuffer(body, np.uint8).reshape(-1, 3)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    unit = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows = np.zeros((height, stride), np.uint8)
    previous = np.zeros(stride, np.int32)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], np.frombuffer(line[1:], np.uint8).astype(np.int32)
        if kind == 0:
            out = row
        elif kind == 2:
            out = (row + previous) & 0xFF
        else:
            out = np.zeros(stride, np.int32)
            for x in range(stride):
                left = out[x - unit] if x >= unit else 0
                up = previous[x]
                if kind == 1:
                    out[x] = (row[x] + left) & 0xFF
                elif kind == 3:
                    out[x] = (row[x] + (left + up) // 2) & 0xFF
                else:
                    corner = previous[x - unit] if x >= unit else 0
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                    out[x] = (row[x] + pred) & 0xFF
        rows[y] = out
        previous = out
    if depth == 16:
        samples = rows.view(">u2").astype(np.uint16).reshape(height, width, channels)
    elif depth == 8:
        samples = rows.reshape(height, width * channels)[:, :width * channels].reshape(
            height, width, channels)
    else:
        samples = np.unpackbits(rows, axis=1).reshape(height, -1, depth)
        weights = 1 << np.arange(depth - 1, -1, -1)
        samples = (samples * weights).sum(axis=2)[:, :width].astype(np.uint8)[..., None]
    if colour == 3:
        return palette[samples[..., 0]]
    if colour in (0, 4):
        return np.repeat(samples[..., :1], 3, axis=2)
    return samples[..., :3]


def npy_data(path):
    """The data bytes of a .npy file, after its header."""
    data = open(path, "rb").read()
    assert data[:6] == b"\x93NUMPY"
    header = struct.unpack("<H", data[8:10])[0] if data[6] == 1 else struct.unpack("<I", data[8:12])[0]
    return data[(10 if data[6] == 1 else 12) + header:]


def document(**fields):
    """A small document, fast to render, with `fields` set."""
    p = plivet.Parameters(width=160, height=120, iterations=60000, a=-0.6, b=1.8, c=0.1,
                          initialX=0.1, initialY=-0.05, left=-6, right=6, top=4.5, bottom=-4.5)
    for name, value in fields.items():
        setattr(p, name, value)
    return p


# The documents of the picture tests: classic and density, each kind of tone.
DOCUMENTS = {
    "classic overwrite": dict(plotMode="Overwrite (Simple)"),
    "classic blend gradient": dict(plotMode="Blend (Gradient)", formula="Three Ply", a=0.4,
                                   b=1.1, c=0.2, left=-60, right=60, top=45, bottom=-45),
    "density simple": dict(plotMode="Density (Simple)", orbits=6, oversample=3),
    "density gradient palette": dict(plotMode="Density (Gradient)", orbits=5, oversample=3,
                                     palette="Magma",
                                     exposure="equalize", vibrancy=0.5, smoothing=1.5),
}


@pytest.fixture(params=sorted(DOCUMENTS))
def named_document(request):
    return request.param, document(**DOCUMENTS[request.param])
