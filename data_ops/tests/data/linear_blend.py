"""Linear blending of grid tiles with NumPy, in single precision, for comparison.

Arguments: dtype (u8 or f4), tile file (N x H x W, row-major), H, W, N, nx, ny, Ox, Oy, the tile
of each cell (comma-separated, cell = column + nx * row), output file.
"""
import sys

import numpy as np


def axis(length, overlap, count):
    step = length - overlap
    total = (count - 1) * step + length
    p = np.arange(total)
    k = np.array([min(j for j in range(count) if j * step <= q < j * step + length) for q in p])
    u = p - k * step
    inner = (u >= step) & (k < count - 1)
    v = np.where(inner, u - step, -1)
    w = np.where(inner, np.float32(1) - (u - step + 1).astype(np.float32) / np.float32(overlap + 1),
                 np.float32(1)).astype(np.float32)
    return k, u, v, w


def main():
    dt, src, h, w, n, nx, ny, ox, oy, cells, dst = sys.argv[1:]
    h, w, n, nx, ny, ox, oy = map(int, (h, w, n, nx, ny, ox, oy))
    raw = np.fromfile(src, dtype=np.uint8 if dt == "u8" else np.float32).reshape(n, h, w)
    tiles = np.stack([raw[int(c)] for c in cells.split(",")]).astype(np.float32)
    kx, ux, vx, wx = axis(w, ox, nx)
    ky, uy, vy, wy = axis(h, oy, ny)
    last = len(tiles) - 1
    k = kx[None, :] + nx * ky[:, None]
    uyy, uxx = uy[:, None], ux[None, :]
    vyy, vxx = np.maximum(vy, 0)[:, None], np.maximum(vx, 0)[None, :]
    wyy, wxx = wy[:, None], wx[None, :]
    one = np.float32(1)
    hasx = np.broadcast_to((vx != -1)[None, :], k.shape)
    hasy = np.broadcast_to((vy != -1)[:, None], k.shape)
    value = tiles[k, uyy, uxx] * (wyy * wxx)
    term = tiles[np.minimum(k + 1, last), uyy, vxx] * ((one - wxx) * wyy)
    value[hasx] = value[hasx] + term[hasx]
    term = tiles[np.minimum(k + nx, last), vyy, uxx] * ((one - wyy) * wxx)
    value[hasy] = value[hasy] + term[hasy]
    both = hasx & hasy
    term = tiles[np.minimum(k + nx + 1, last), vyy, vxx] * ((one - wyy) * (one - wxx))
    value[both] = value[both] + term[both]
    if dt == "u8":
        down = np.floor(value)
        value = np.where(value - down >= np.float32(0.5), down + one, down).astype(np.uint8)
    value.astype(np.uint8 if dt == "u8" else np.float32).tofile(dst)


main()
