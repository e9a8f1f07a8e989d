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


def make_rescan_tree(work, count):
    tree = os.path.join(work, f"rescan-{count}")
    marker = tree + ".ready"
    if os.path.exists(marker):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    small = os.path.join(work, "small.jpg")
    run(["convert", "-size", "64x48", "gradient:red-blue", small])
    data = open(small, "rb").read()
    for n in range(count):
        folder = os.path.join(tree, f"Set {n % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"IMG_{n:05d}.JPG"), "wb") as out:
            out.write(data + b"%08d" % n)  # bytes after the image: distinct content
    open(marker, "w").close()
    return tree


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, required=True)
    ap.add_argument("--sets", type=int, required=True)
    ap.add_argument("--threads", type=int, required=True)
    ap.add_argument("--rescan-files", type=int, required=True)
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()

    tree = make_fixtures(a.work, a.files, a.sets)
    files = all_files(tree)
    total_mb = sum(os.path.getsize(f) for f in files) / 1e6
    out_dir = os.path.join(a.work, "vipsthumbnail-out")
    os.makedirs(out_dir, exist_ok=True)
    # One worker per thread everywhere: each reference process and our pool run single-threaded
    # image work in parallel over files.
    env = dict(os.environ, VIPS_CONCURRENCY="1")

    def scan_once():
        catalogue = tempfile.mkdtemp(prefix="catalogue-", dir=a.work)
        try:
            seconds, _, out = timed([a.bench, catalogue, tree, str(a.threads)])
            line = json.loads(out)
            assert line["added"] == len(files), line
            return seconds, line["peak_rss_kb"]  # the scan process's own peak
        finally:
            shutil.rmtree(catalogue, ignore_errors=True)

    per_call = max(1, len(files) // (a.threads * 2))  # every worker busy, few process starts
    refs = {
        "openssl dgst -sha256": parallel(["openssl", "dgst", "-sha256"], files, a.threads, per_call),
        "djpeg -scale 1/8": parallel(["sh", "-c", 'for f; do djpeg -scale 1/8 -outfile /dev/null "$f"; done', "djpeg"],
                                      files, a.threads, per_call),
        "vipsthumbnail 320x320": parallel(["vipsthumbnail", "--size", "320x320", "-o",
                                           os.path.join(out_dir, "%s.jpg")], files, a.threads, per_call),
    }
    def best_of(measure, state):
        """The fastest of the repeats (other load on the machine only ever slows a run)."""
        best = None
        for _ in range(a.repeats):
            if state == "cold":
                drop_cache(files)
            seconds, peak = measure()
            if best is None or seconds < best[0]:
                best = (seconds, max(peak or 0, best[1] if best else 0))
        return best

    rows = []
    for state in ("cold", "warm"):
        results = {}
        for name, (argv, listing) in refs.items():
            if state == "warm":
                timed(argv, stdin=listing, env=env)  # warm the cache
            results[name] = best_of(lambda: timed(argv, stdin=listing, env=env)[:2], state)
        results["full scan (ours)"] = best_of(scan_once, state)
        for name, (seconds, peak) in results.items():
            rows.append((state, name, seconds, peak))

    print(f"\n{len(files)} JPEGs, {total_mb:.0f} MB in {a.sets} sets, {a.threads} parallel workers, "
          f"best of {a.repeats} runs\n")
    print(f"{'cache':5} {'run':24} {'seconds':>8} {'files/s':>8} {'MB/s':>8} {'peak RSS MB':>12}")
    for state, name, seconds, peak in rows:
        rss = f"{peak / 1024:.0f}" if peak else "-"
        print(f"{state:5} {name:24} {seconds:8.2f} {len(files) / seconds:8.1f} "
              f"{total_mb / seconds:8.1f} {rss:>12}")
    print()
    for state in ("cold", "warm"):
        got = {name: seconds for s, name, seconds, _ in rows if s == state}
        scan = got["full scan (ours)"]
        print(f"{state}: scan / vipsthumbnail = {scan / got['vipsthumbnail 320x320']:.2f} (goal <= 1.00), "
              f"scan / djpeg = {scan / got['djpeg -scale 1/8']:.2f} (goal <= 1.15), "
              f"scan / sha256 = {scan / got['openssl dgst -sha256']:.2f}")
    peak_scan = max(p for s, n, _, p in rows if n == "full scan (ours)")
    print(f"peak RSS of the scan: {peak_scan / 1024:.0f} MB (goal < 400 MB)")

    if a.rescan_files:
        small_tree = make_rescan_tree(a.work, a.rescan_files)
        catalogue = tempfile.mkdtemp(prefix="catalogue-", dir=a.work)
        try:
            _, _, out = timed([a.bench, catalogue, small_tree, str(a.threads), "--rescan"])
            line = json.loads(out)
            assert line["already_in"] == a.rescan_files, line
            print(f"rescan of an unchanged tree of {a.rescan_files} files: {line['seconds']:.2f} s "
                  f"(goal < 2 s)")
        finally:
            shutil.rmtree(catalogue, ignore_errors=True)


if __name__ == "__main__":
    main()
