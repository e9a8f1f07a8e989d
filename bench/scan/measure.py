"""Fixtures and measurements of the scan benchmark (run through run.sh)."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

BASES = 4  # distinct pictures; every file is one of them with EXIF of its own


def run(argv, **kw):
    subprocess.run(argv, check=True, **kw)


def make_fixtures(work, files, sets):
    tree = os.path.join(work, "tree")
    marker = os.path.join(work, f"ready-{files}-{sets}")
    if os.path.exists(marker):
        return tree
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(tree)
    bases = []
    procs = []
    for i in range(min(BASES, files)):
        path = os.path.join(work, f"base{i}.jpg")
        bases.append(path)
        procs.append(subprocess.Popen([
            "convert", "-size", "6000x4000", "-seed", str(i + 1), "plasma:fractal",
            "-attenuate", "0.25", "+noise", "Gaussian", "-quality", "92", path]))
    for p in procs:
        if p.wait() != 0:
            sys.exit("convert failed")
    paths = []
    for n in range(files):
        folder = os.path.join(tree, f"Set {n % sets + 1:02d}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"IMG_{n:05d}.JPG")
        shutil.copyfile(bases[n % len(bases)], path)
        paths.append(path)
    # Camera-like EXIF, different in every file (so every file is new content).
    args = []
    for n, path in enumerate(paths):
        args += [f"-DateTimeOriginal=2024:03:{n % 28 + 1:02d} 10:{n // 60 % 60:02d}:{n % 60:02d}",
                 "-Make=Bench", "-Model=Camera 24", f"-ImageUniqueID={n:032x}",
                 "-ExifImageWidth=6000", "-ExifImageHeight=4000", "-GPSLatitude=51.5",
                 "-GPSLatitudeRef=N", "-GPSLongitude=0.12", "-GPSLongitudeRef=W",
                 "-overwrite_original", "-q", path, "-execute"]
    with tempfile.NamedTemporaryFile("w", delete=False) as argfile:
        argfile.write("\n".join(args) + "\n")
    run(["exiftool", "-@", argfile.name])
    os.unlink(argfile.name)
    open(marker, "w").close()
    return tree


def distinct_tree(tree, count, make_bases):
    """`count` JPEGs in 20 sets below `tree`, each one of the pictures make_bases() answers (as
    bytes) with bytes of its own after the image, so that every file is distinct content. Made
    once: a marker beside the tree keeps it for later runs."""
    marker = tree + ".ready"
    if os.path.exists(marker):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    bases = make_bases()
    for n in range(count):
        folder = os.path.join(tree, f"Set {n % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"IMG_{n:05d}.JPG"), "wb") as out:
            out.write(bases[n % len(bases)] + b"%08d" % n)
    open(marker, "w").close()
    return tree


def make_rescan_tree(work, count):
    def bases():
        small = os.path.join(work, "small.jpg")
        run(["convert", "-size", "64x48", "gradient:red-blue", small])
        return [open(small, "rb").read()]
    return distinct_tree(os.path.join(work, f"rescan-{count}"), count, bases)


def all_files(tree):
    out = []
    for folder, _, names in os.walk(tree):
        out += [os.path.join(folder, n) for n in sorted(names)]
    return sorted(out)


def drop_cache(paths):
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


# Runs a command in a fresh Python process that reports the peak RSS of the largest process
# the command started (its own children's maximum, so earlier runs do not count).
PEAK_WRAPPER = (
    "import resource, subprocess, sys\n"
    "code = subprocess.run(sys.argv[1:]).returncode\n"
    "sys.stderr.write('peak_rss_kb=%d\\n' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
    "sys.exit(code)\n")


def timed(argv, stdin=None, env=None):
    """Wall seconds, the peak RSS (KiB) of the largest process of this command, its output."""
    start = time.monotonic()
    result = subprocess.run([sys.executable, "-c", PEAK_WRAPPER] + argv, input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"{argv[0]} failed:\n{result.stderr.decode(errors='replace')}")
    peak = None
    for line in result.stderr.decode(errors="replace").splitlines():
        if line.startswith("peak_rss_kb="):
            peak = int(line.split("=", 1)[1])
    return seconds, peak, result.stdout


def parallel(tool_argv, files, threads, per_call):
    listing = "\0".join(files).encode() + b"\0"
    return ["xargs", "-0", "-n", str(per_call), "-P", str(threads)] + tool_argv, listing


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def make_small_tree(work, count):
    """`count` distinct JPEGs of 640x480 pixels (well under 100 KB each) in 20 sets."""
    def bases():
        pictures = []
        for i in range(BASES):
            path = os.path.join(work, f"small-base{i}.jpg")
            run(["convert", "-size", "640x480", "-seed", str(i + 1), "plasma:fractal", "-quality",
                 "85", path])
            pictures.append(open(path, "rb").read())
        return pictures
    return distinct_tree(os.path.join(work, f"small-{count}"), count, bases)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, required=True)
    ap.add_argument("--sets", type=int, required=True)
    ap.add_argument("--threads", type=int, required=True)
    ap.add_argument("--rescan-files", type=int, required=True)
    ap.add_argument("--small-files", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()

    tree = make_fixtures(a.work, a.files, a.sets)
    files = all_files(tree)
    total_mb = sum(os.path.getsize(f) for f in files) / 1e6
    out_dir = os.path.join(a.work, "vipsthumbnail-out")
    os.makedirs(out_dir, exist_ok=True)
    # One worker per thread everywhere: each reference process and our pool run single-threaded
    # image work in parallel over files.
    env = dict(os.environ, VIPS_CONCURRENCY="1")

    def scan_of(root, expected):
        def scan_once():
            catalogue = tempfile.mkdtemp(prefix="catalogue-", dir=a.work)
            try:
                seconds, _, out = timed([a.bench, catalogue, root, str(a.threads)])
                line = json.loads(out)
                assert line["added"] == expected, line
                return seconds, line["peak_rss_kb"]  # the scan process's own peak
            finally:
                shutil.rmtree(catalogue, ignore_errors=True)
        return scan_once

    def references(paths):
        per_call = max(1, len(paths) // (a.threads * 2))  # every worker busy, few process starts
        tools = {
            "openssl dgst -sha256": ["openssl", "dgst", "-sha256"],
            "djpeg -scale 1/8": ["sh", "-c", 'for f; do djpeg -scale 1/8 -outfile /dev/null "$f"; done',
                                 "djpeg"],
            "vipsthumbnail 320x320": ["vipsthumbnail", "--size", "320x320", "-o",
                                      os.path.join(out_dir, "%s.jpg")],
        }
        out = {}
        for name, argv in tools.items():
            command, listing = parallel(argv, paths, a.threads, per_call)
            out[name] = lambda command=command, listing=listing: timed(command, stdin=listing,
                                                                       env=env)[:2]
        return out

    def paired(paths, refs, scan, state):
        """Rounds of every reference followed by the scan, so that load on the machine meets
        both alike; the medians of each."""
        if state == "warm":
            for measure in refs.values():
                measure()  # warm the cache
        runs = {name: [] for name in list(refs) + [SCAN]}
        peaks = []
        for _ in range(a.rounds):
            for name, measure in list(refs.items()) + [(SCAN, scan)]:
                if state == "cold":
                    drop_cache(paths)
                seconds, peak = measure()
                runs[name].append(seconds)
                if name == SCAN:
                    peaks.append(peak or 0)
        return {name: median(times) for name, times in runs.items()}, max(peaks)

    def report(title, paths, mb, medians, goals):
        print(f"\n{title}: {len(paths)} files, {mb:.0f} MB, {a.threads} parallel workers, "
              f"median of {a.rounds} paired rounds")
        print(f"{'run':24} {'seconds':>8} {'files/s':>8} {'MB/s':>8}")
        for name, seconds in medians.items():
            print(f"{name:24} {seconds:8.2f} {len(paths) / seconds:8.1f} {mb / seconds:8.1f}")
        for reference, goal in goals:
            ratio = medians[SCAN] / medians[reference]
            print(f"scan / {reference} = {ratio:.2f} (goal <= {goal:.2f}) "
                  f"{'ok' if ratio <= goal else 'MISS'}")

    peak_scan = 0
    for state in ("cold", "warm"):
        medians, peak = paired(files, references(files), scan_of(tree, len(files)), state)
        peak_scan = max(peak_scan, peak)
        report(f"{state} cache, large JPEGs", files, total_mb, medians,
               [("vipsthumbnail 320x320", 0.9), ("djpeg -scale 1/8", 1.0)])
    print(f"peak RSS of the scan of large JPEGs: {peak_scan / 1024:.0f} MB (goal < 250 MB) "
          f"{'ok' if peak_scan < 250 * 1024 else 'MISS'}")

    if a.small_files:
        small_tree = make_small_tree(a.work, a.small_files)
        small = all_files(small_tree)
        small_mb = sum(os.path.getsize(f) for f in small) / 1e6
        medians, _ = paired(small, references(small), scan_of(small_tree, len(small)), "warm")
        report("warm cache, small JPEGs", small, small_mb, medians,
               [("vipsthumbnail 320x320", 1.0)])

    if a.rescan_files:
        small_tree = make_rescan_tree(a.work, a.rescan_files)
        catalogue = tempfile.mkdtemp(prefix="catalogue-", dir=a.work)
        try:
            _, _, out = timed([a.bench, catalogue, small_tree, str(a.threads), "--rescan"])
            line = json.loads(out)
            assert line["already_in"] == a.rescan_files, line
            print(f"\nrescan of an unchanged tree of {a.rescan_files} files: {line['seconds']:.2f} s "
                  f"(goal < 2 s)")
        finally:
            shutil.rmtree(catalogue, ignore_errors=True)


SCAN = "full scan (ours)"


if __name__ == "__main__":
    main()
