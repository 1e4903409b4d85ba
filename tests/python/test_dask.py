"""One picture over a Dask cluster: the counts of orbit ranges counted on
four worker processes and summed, against one render."""

import dask.bag
import distributed
import numpy as np
import pytest

import plivet
from conftest import document



@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def test_counts_of_orbit_ranges_on_a_cluster_sum_to_one_picture(client):
    p = document(plotMode="Density (Gradient)", orbits=8, palette="Viridis", width=320,
                 height=240, iterations=200000)
    ranges = [(k, k + 2) for k in range(0, 8, 2)]
    futures = client.map(plivet.counts, [p] * len(ranges), ranges, threads=2)
    total = client.submit(plivet.merge, futures).result()
    assert total.tobytes() == plivet.counts(p).tobytes()
    assert plivet.tone(total, p).tobytes() == plivet.render(p).tobytes()


def test_frames_of_an_animation_as_a_bag(client):
    base = document(plotMode="Density (Simple)", orbits=4)

    def frame(k):
        q = base.copy()
        q.a = -0.6 + 0.05 * k
        return plivet.render(q)

    frames = dask.bag.from_sequence(range(4), npartitions=4).map(frame).compute()
    assert all(np.array_equal(f, frame(k)) for k, f in enumerate(frames))
