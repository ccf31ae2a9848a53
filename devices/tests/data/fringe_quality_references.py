#!/usr/bin/python3
"""Reference values of the three fringe-quality methods, computed with NumPy on the fixed
1024 x 1024 holograms that FringeQualityEstimatorTest.cpp generates the same way. Prints, per
hologram, its FNV-1a hash (the test checks that it built the same bytes), the carrier and the
quality, spread, intensity and intensity spread of each method.

Run: /usr/bin/python3 devices/tests/data/fringe_quality_references.py
"""
import numpy as np

SIZE = 1024
TILES = 4

# name, carrier (i, j), base grey level, visibility at the left and right edges, bump height
HOLOGRAMS = [
    ("steady", (96, 200), 100.0, 0.6, 0.6, 0),
    ("ramp", (-150, 300), 60.0, 0.2, 0.9, 0),
    ("cell", (180, 180), 120.0, 0.35, 0.35, 60),
]


def noise(y, x):
    """Integer noise in -8..7 from a multiplicative hash of the pixel position."""
    h = (y.astype(np.uint64) * np.uint64(73856093)) ^ (x.astype(np.uint64) * np.uint64(19349663))
    h = (h * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)
    return ((h >> np.uint64(13)) & np.uint64(15)).astype(np.int64) - 8


def hologram(spec):
    _, (fi, fj), base, v0, v1, bump = spec
    table = np.cos(2.0 * np.pi * np.arange(SIZE) / SIZE)
    y, x = np.meshgrid(np.arange(SIZE, dtype=np.int64), np.arange(SIZE, dtype=np.int64), indexing="ij")
    r2 = (y - 600) ** 2 + (x - 400) ** 2
    # The bump's phase steps are whole table entries, so that both sides index the same cosine.
    shift = np.floor(bump * np.exp(-r2 / 20000.0) + 0.5).astype(np.int64)
    index = (fi * y + fj * x + shift) % SIZE
    visibility = v0 + (v1 - v0) * x / (SIZE - 1.0)
    value = base * (1.0 + visibility * table[index]) + noise(y, x)
    return np.clip(np.floor(value + 0.5), 0, 255).astype(np.uint8)


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data.tobytes():
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def wrapped(k, n):
    return np.where(k > n // 2, k - n, k)


def carrier(image):
    spectrum = np.fft.fft2(image.astype(np.float64))
    rows, cols = image.shape
    u, v = np.meshgrid(np.arange(rows), np.arange(cols), indexing="ij")
    su, sv = wrapped(u, rows), wrapped(v, cols)
    s0, s1 = 1024.0 / rows, 1024.0 / cols
    r = np.sqrt((s0 * s0 * su) * su + (s1 * s1 * sv) * sv)
    admissible = (r >= 32) & (s0 * su > -(s1 * sv))
    magnitude = np.abs(spectrum)
    pick = np.where(admissible, magnitude, -1.0) if admissible.any() else magnitude
    k = int(np.argmax(pick))
    return int(su.flat[k]), int(sv.flat[k])


def tiles(image):
    h, w = image.shape[0] // TILES, image.shape[1] // TILES
    return [image[i * h:(i + 1) * h, j * w:(j + 1) * w] for i in range(TILES) for j in range(TILES)]


def tile_coordinates(h, w):
    y, x = np.meshgrid(np.arange(h), np.arange(w), indexing="ij")
    return wrapped(x, w), wrapped(y, h)


def fourier(image):
    h, w = image.shape[0] // TILES, image.shape[1] // TILES
    radius = int(h * 0.125)
    x, y = tile_coordinates(h, w)
    half = h * w // 2
    references, carriers = [], []
    for tile in tiles(image):
        spectrum = np.fft.fft2(tile.astype(np.float64)).ravel()
        zero = (x * x + y * y <= radius * radius).ravel()
        masked = np.where(zero, spectrum, 0)
        spectrum = np.where(zero, 0, spectrum)
        peak = int(np.argmax(np.abs(spectrum[:half])))
        px, py = wrapped(peak % w, w), wrapped(peak // w, h)
        keep = ((x - px) ** 2 + (y - py) ** 2 < radius * radius).ravel()
        spectrum = np.where(keep, spectrum, 0)
        references.append(np.abs(masked[:half]).sum())
        carriers.append(np.abs(spectrum[:half]).sum())
    references, carriers = np.array(references), np.array(carriers)
    q = carriers / references
    return q.mean(), q.std(ddof=1) / q.mean(), references.mean(), references.std(ddof=1) / references.mean()


def mean_intensity(image):
    means = np.array([tile.astype(np.int64).sum() / image.shape[0] / image.shape[1] * TILES * TILES
                      for tile in tiles(image)])
    return means.mean(), means.std()


def histogram(image, ci, cj):
    h, w = image.shape[0] // TILES, image.shape[1] // TILES
    x, y = tile_coordinates(h, w)
    a, b = np.float32(cj / TILES), np.float32(ci / TILES)
    r2 = 64.0
    keep = (((x - a) ** 2 + (y - b) ** 2 <= r2) | ((x + a) ** 2 + (y + b) ** 2 <= r2) | (x * x + y * y <= r2))
    low = image.shape[0] * 0.05 * image.shape[1] / TILES / TILES
    high = image.shape[0] * 0.95 * image.shape[1] / TILES / TILES
    qualities = []
    for tile in tiles(image):
        field = np.fft.ifft2(np.where(keep, np.fft.fft2(tile.astype(np.float64)), 0)).real
        grey = np.clip(np.trunc(field), 0, 2 ** 32 - 1).astype(np.uint64) & np.uint64(255)
        cumulative = np.cumsum(np.bincount(grey.ravel().astype(np.int64), minlength=256))
        lo = np.argmax(cumulative >= low) if (cumulative >= low).any() else 0
        hi = np.argmax(cumulative >= high) if (cumulative >= high).any() else 255
        qualities.append((hi - lo) / 255.0)
    qualities = np.array(qualities)
    return qualities.mean(), qualities.std()


def minmax(image):
    q = np.array([(float(t.max()) - float(t.min())) / (float(t.min()) + float(t.max())) for t in tiles(image)])
    return q.mean(), q.std()


def main():
    for spec in HOLOGRAMS:
        image = hologram(spec)
        ci, cj = carrier(image)
        intensity = mean_intensity(image)
        print(f"{spec[0]}: hash 0x{fnv1a(image):016x}ULL carrier ({ci}, {cj})")
        print("  fourier   quality %.9g spread %.9g intensity %.9g spread %.9g" % fourier(image))
        print("  minmax    quality %.9g spread %.9g intensity %.9g spread %.9g" % (*minmax(image), *intensity))
        print("  histogram quality %.9g spread %.9g intensity %.9g spread %.9g"
              % (*histogram(image, ci, cj), *intensity))


if __name__ == "__main__":
    main()
