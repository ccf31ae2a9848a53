"""The plate view of the analysis application: the wells of a plate in a grid of columns by rows,
each filled with the colour of its mean value on a blue-to-yellow scale (grey without a value), the
metric's label as the title and the scale's ends under it. The image is wide enough for its title and
for the scale's two ends side by side, whatever the plate's size.

The engine constructs PlateView(columns, rows, values, label), where values maps a well's (x, y)
address (x the column, labelled by a letter; y the row, numbered from 1) to its values, and calls
get_base64_image(), which answers (width, height, Base64 text of the PNG image); text_boxes() tells
where each text of the image lies, (text, (left, top, right, bottom)) in drawing order."""

import base64
import io
import math

import numpy
from PIL import Image, ImageDraw, ImageFont

WELL = 36
MARGIN = 28
TITLE = 30
SCALE = 16
# Room between the scale's two ends.
GAP = 12
BACKGROUND = (255, 255, 255)
EMPTY = (200, 200, 200)
OUTLINE = (90, 90, 90)
TEXT = (20, 20, 20)
# Anchors of the colour scale, low to high.
ANCHORS = numpy.array([(68, 1, 84), (59, 82, 139), (33, 145, 140), (94, 201, 98), (253, 231, 37)], dtype=float)


def _colour(fraction):
    """The scale's colour at fraction (0 to 1)."""
    position = min(max(fraction, 0.0), 1.0) * (len(ANCHORS) - 1)
    low = int(math.floor(position))
    high = min(low + 1, len(ANCHORS) - 1)
    mixed = ANCHORS[low] + (ANCHORS[high] - ANCHORS[low]) * (position - low)
    return tuple(int(round(c)) for c in mixed)


def _mean(series):
    """The mean of the finite values; None without one."""
    array = numpy.asarray(list(series), dtype=float)
    finite = array[numpy.isfinite(array)]
    return float(finite.mean()) if finite.size else None


def _number(value):
    return "%.4g" % value


def _font():
    """The interface's font where it is installed (it has the units' characters), else PIL's own."""
    try:
        return ImageFont.truetype("DejaVuSans.ttf", 12)
    except OSError:
        return ImageFont.load_default()


class PlateView:
    def __init__(self, columns, rows, values, label):
        self.columns = max(int(columns), 1)
        self.rows = max(int(rows), 1)
        self.label = str(label)
        self.means = {}
        for (x, y), series in dict(values).items():
            if 0 <= int(x) < self.columns and 0 <= int(y) < self.rows:
                mean = _mean(series)
                if mean is not None:
                    self.means[(int(x), int(y))] = mean

    def _image(self):
        font = _font()
        measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))

        def width_of(text):
            left, _, right, _ = measure.textbbox((0, 0), text, font=font)
            return right - left

        low = min(self.means.values()) if self.means else 0.0
        high = max(self.means.values()) if self.means else 0.0
        ends = (_number(low), _number(high)) if self.means else ("", "")
        plate_width = self.columns * WELL
        bar_width = max(plate_width, width_of(ends[0]) + GAP + width_of(ends[1]))
        width = 2 * MARGIN + max(bar_width, width_of(self.label))
        height = TITLE + 2 * MARGIN + self.rows * WELL + SCALE + MARGIN
        image = Image.new("RGB", (width, height), BACKGROUND)
        draw = ImageDraw.Draw(image)
        self.boxes = []

        def text(position, value, anchor="la"):
            draw.text(position, value, fill=TEXT, font=font, anchor=anchor)
            self.boxes.append((value, tuple(draw.textbbox(position, value, font=font, anchor=anchor))))

        text((MARGIN, TITLE // 3), self.label)
        span = high - low
        top = TITLE + MARGIN
        for x in range(self.columns):
            text((MARGIN + x * WELL + WELL // 2, top - 4), chr(65 + x) if x < 26 else str(x + 1), "ms")
        for y in range(self.rows):
            text((MARGIN - 4, top + y * WELL + WELL // 2), str(y + 1), "rm")
        for x in range(self.columns):
            for y in range(self.rows):
                left = MARGIN + x * WELL + 3
                upper = top + y * WELL + 3
                mean = self.means.get((x, y))
                if mean is None:
                    fill = EMPTY
                else:
                    fill = _colour((mean - low) / span if span > 0 else 0.5)
                draw.ellipse((left, upper, left + WELL - 6, upper + WELL - 6), fill=fill, outline=OUTLINE)

        # The scale under the plate, with its two ends under its own.
        bar_top = top + self.rows * WELL + MARGIN // 2
        fractions = numpy.linspace(0.0, 1.0, bar_width)
        bar = numpy.array([[_colour(f) for f in fractions]] * SCALE, dtype=numpy.uint8)
        image.paste(Image.fromarray(bar, "RGB"), (MARGIN, bar_top))
        if self.means:
            text((MARGIN, bar_top + SCALE + 2), ends[0])
            text((MARGIN + bar_width, bar_top + SCALE + 2), ends[1], "ra")
        return image

    def text_boxes(self):
        if not hasattr(self, "boxes"):
            self._image()
        return list(self.boxes)

    def get_base64_image(self):
        image = self._image()
        encoded = io.BytesIO()
        image.save(encoded, format="PNG")
        return image.width, image.height, base64.b64encode(encoded.getvalue()).decode("ascii")
