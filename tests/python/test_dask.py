"""The README's Dask recipe: parts of a list of files profiled on a LocalCluster's worker
processes, gathered and joined, equal one run over the list."""
import gzip

import numpy
import pytest

import tarvolin

distributed = pytest.importorskip("distributed", reason="Debian's python3-distributed is not installed")


def shard(paths, i, n):
    return tarvolin.profile(paths, 4, part=f"{i}/{n}", values="clr")


# Dask's tornado of Debian 12 warns of its own event loop.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_parts_on_a_local_cluster_join_to_one_run(tmp_path):
    paths = []
    for f in range(6):
        text = "".join(">c%d_%d\n%s\n" % (f, r, "ACGGTCATTAGC"[r % 7:] * (r + 3)) for r in range(40))
        path = tmp_path / ("s%d.fa.gz" % f if f % 2 else "s%d.fa" % f)
        path.write_bytes(gzip.compress(text.encode()) if f % 2 else text.encode())
        paths.append(str(path))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        parts = client.gather([client.submit(shard, paths, i, 8) for i in range(1, 9)])
    joined = tarvolin.concat(parts)
    whole = tarvolin.profile(paths, 4, values="clr")
    assert joined.names == whole.names
    assert numpy.array_equal(joined.matrix, whole.matrix)
    assert joined.files.tolist() == whole.files.tolist()
