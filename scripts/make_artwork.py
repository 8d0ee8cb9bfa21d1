#!/usr/bin/env python3
"""Draws the program's four images into images/, and the program icon in the
sizes desktops ask for into images/icons/ (PNG from 16 to 512 px, and SVG).

Standard library only: shapes are signed distance functions, so every edge is
antialiased by turning the distance at a pixel centre into coverage; layers are
composited source-over in premultiplied RGBA and written as PNG through zlib.
A drawing is made in its own units (128 for the icon) and rendered at any size.
The SVG icon is the same drawing written as vector shapes, from the same
numbers (icon_svg below keeps to draw_icon step by step).
Run it again after changing a drawing and commit the files it writes.
"""

import math
import os
import struct
import sys
import zlib


# ---------------------------------------------------------------- shapes (signed distance: < 0 inside)

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return sdf


def segment(ax, ay, bx, by, width):
    """A stroke with round caps from a to b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def sdf(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / length2
        t = min(max(t, 0.0), 1.0)
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2
    return sdf


def polygon(points, rounding=0.0):
    """Exact distance to a simple polygon, optionally grown by rounding."""
    n = len(points)

    def sdf(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = min(max((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0), 1.0)
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return (-d if inside else d) - rounding
    return sdf


def ellipse(cx, cy, rx, ry):
    """Close enough to a true distance for edges and soft shadows."""
    return lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1) * min(rx, ry)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


# ---------------------------------------------------------------- paints

def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255 for i in (0, 2, 4)) + (alpha,)


def solid(colour):
    return lambda x, y: colour


def linear(x0, y0, x1, y1, stops):
    """stops: [(position 0..1, colour)], colour as (r, g, b, a)."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def paint(x, y):
        t = min(max(((x - x0) * dx + (y - y0) * dy) / length2, 0.0), 1.0)
        for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
            if t <= p1:
                f = 0.0 if p1 == p0 else (t - p0) / (p1 - p0)
                return tuple(a + (b - a) * f for a, b in zip(c0, c1))
        return stops[-1][1]
    return paint


def radial(cx, cy, r, stops):
    ring_paint = linear(0, 0, r, 0, stops)
    return lambda x, y: ring_paint(math.hypot(x - cx, y - cy), 0)


# ---------------------------------------------------------------- canvas

class Canvas:
    def __init__(self, width, height, scale=1.0):
        """width and height in pixels; scale is pixels per unit of the drawing."""
        self.width, self.height, self.scale = width, height, scale
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, paint, clip=None, opacity=1.0, blur=0.0):
        """Composites paint inside shape; blur softens the edge (shadows)."""
        scale = self.scale
        soft = max(1.0, blur * scale)
        for py in range(self.height):
            for px in range(self.width):
                x, y = (px + 0.5) / scale, (py + 0.5) / scale
                coverage = min(max(0.5 - shape(x, y) * scale / soft, 0.0), 1.0)
                if clip is not None and coverage > 0:
                    coverage *= min(max(0.5 - clip(x, y) * scale, 0.0), 1.0)
                if coverage <= 0:
                    continue
                r, g, b, a = paint(x, y)
                a *= coverage * opacity
                dst = self.pixels[py * self.width + px]
                keep = 1.0 - a
                dst[0] = r * a + dst[0] * keep
                dst[1] = g * a + dst[1] * keep
                dst[2] = b * a + dst[2] * keep
                dst[3] = a + dst[3] * keep

    def save(self, path):
        rows = bytearray()
        for py in range(self.height):
            rows.append(0)  # no filter
            for px in range(self.width):
                r, g, b, a = self.pixels[py * self.width + px]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                rows.extend(round(min(max(c, 0.0), 1.0) * 255) for c in (r, g, b, a))

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", header))
            out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
            out.write(chunk(b"IEND", b""))


WHITE = hex_colour("#ffffff")
SHADOW = hex_colour("#000000", 0.35)


def gloss(canvas, shape, top, bottom, strength=0.45):
    """The soft highlight across the upper half that desktop icons carry."""
    canvas.fill(shape, linear(0, top, 0, bottom, [(0, hex_colour("#ffffff", strength)),
                                                 (1, hex_colour("#ffffff", 0.0))]),
                clip=lambda x, y: y - bottom)


# ---------------------------------------------------------------- the program icon: a coaster loop

def draw_icon(size=128):
    c = Canvas(size, size, size / 128)
    tile = rounded_rect(6, 4, 122, 120, 24)
    c.fill(rounded_rect(7, 8, 121, 124, 24), solid(SHADOW), blur=4)
    c.fill(tile, linear(0, 4, 0, 120, [(0, hex_colour("#6cc4ff")), (0.6, hex_colour("#2d7fd8")),
                                       (1, hex_colour("#1a4f9e"))]))
    # Sun glow behind the loop.
    c.fill(circle(64, 52, 44), radial(64, 52, 44, [(0, hex_colour("#fff6c8", 0.55)),
                                                   (1, hex_colour("#fff6c8", 0.0))]), clip=tile)
    # Rolling hills.
    hills = union(circle(30, 150, 52), circle(100, 156, 56))
    c.fill(hills, linear(0, 98, 0, 120, [(0, hex_colour("#7fd35a")), (1, hex_colour("#2f8a2a"))]), clip=tile)

    cx, cy, r = 64, 54, 31
    rail_top = cy + r + 4          # outer rail at the bottom of the loop
    rail_low = cy + r - 4
    steel = linear(0, 20, 0, 100, [(0, hex_colour("#ff6b5a")), (1, hex_colour("#c81e1e"))])
    # Supports: pillars from the track down into the hills.
    for x in (18, 40, 88, 110):
        c.fill(segment(x, rail_top, x, 122, 3), solid(hex_colour("#5b6470")), clip=tile)
    c.fill(segment(64 - r - 2, cy, 64 - r - 2, 122, 3), solid(hex_colour("#5b6470")), clip=tile)
    c.fill(segment(64 + r + 2, cy, 64 + r + 2, 122, 3), solid(hex_colour("#5b6470")), clip=tile)
    # Cross ties around the loop and along the straight.
    tie = hex_colour("#3a3f47")
    for step in range(24):
        a = step * math.pi * 2 / 24
        ox, oy = math.cos(a), math.sin(a)
        c.fill(segment(cx + ox * (r - 6), cy + oy * (r - 6), cx + ox * (r + 6), cy + oy * (r + 6), 2.2),
               solid(tie), clip=tile)
    for x in range(10, 120, 8):
        c.fill(segment(x, rail_low - 2, x, rail_top + 2, 2.2), solid(tie), clip=tile)
    # The two rails: a loop joined to a straight running through the picture.
    rails = union(ring(cx, cy, r + 4, 3.2), ring(cx, cy, r - 4, 3.2),
                  segment(2, rail_top, 126, rail_top, 3.2), segment(2, rail_low, 126, rail_low, 3.2))
    c.fill(rails, steel, clip=tile)
    c.fill(union(ring(cx, cy, r + 4.6, 0.9), segment(2, rail_top - 0.6, 126, rail_top - 0.6, 0.9)),
           solid(hex_colour("#ffffff", 0.55)), clip=tile)
    # A train of two cars riding up the inside of the loop.
    for angle in (196, 222):
        a = math.radians(angle)
        nx, ny = math.cos(a), math.sin(a)      # outwards from the loop's centre
        tx, ty = -ny, nx                       # along the track
        px, py = cx + nx * (r - 4.5), cy + ny * (r - 4.5)
        corners = [(px + tx * 5.5 + nx * 0.5, py + ty * 5.5 + ny * 0.5),
                   (px - tx * 5.5 + nx * 0.5, py - ty * 5.5 + ny * 0.5),
                   (px - tx * 4.5 - nx * 7, py - ty * 4.5 - ny * 7),
                   (px + tx * 4.5 - nx * 7, py + ty * 4.5 - ny * 7)]
        car = polygon(corners, rounding=1.2)
        c.fill(car, linear(px - nx * 8, py - ny * 8, px, py, [(0, hex_colour("#ffe066")),
                                                                (1, hex_colour("#f08c00"))]), clip=tile)
        c.fill(subtract(car, lambda x, y, car=car: car(x, y) + 0.8), solid(hex_colour("#7a4a00")), clip=tile)
        c.fill(circle(px - nx * 5, py - ny * 5, 1.6), solid(hex_colour("#3a2a10")), clip=tile)  # a rider
    gloss(c, tile, 4, 60, 0.35)
    c.fill(subtract(tile, rounded_rect(7, 5, 121, 119, 23)), solid(hex_colour("#0d2f66", 0.6)))
    return c


# ---------------------------------------------------------------- a cardboard box, shared by new and open

CARD_LIGHT = hex_colour("#e8b86a")
CARD_MID = hex_colour("#c98b3c")
CARD_DARK = hex_colour("#9a6324")
CARD_EDGE = hex_colour("#6e4315")


def draw_box(c, open_flaps):
    front = polygon([(6, 20), (30, 24), (30, 45), (6, 40)], rounding=0.5)
    side = polygon([(30, 24), (43, 19), (43, 39), (30, 45)], rounding=0.5)
    c.fill(ellipse(25, 43, 21, 4), solid(hex_colour("#000000", 0.3)), blur=3)
    if open_flaps:
        # Flaps folded outwards, inner faces darker.
        c.fill(polygon([(6, 20), (19, 15), (12, 7), (0, 12)], rounding=0.5),
               linear(0, 8, 0, 20, [(0, CARD_LIGHT), (1, CARD_MID)]))
        c.fill(polygon([(43, 19), (30, 13), (36, 5), (48, 11)], rounding=0.5),
               linear(0, 5, 0, 19, [(0, CARD_LIGHT), (1, CARD_MID)]))
        c.fill(polygon([(6, 20), (19, 15), (43, 19), (30, 24)]), solid(hex_colour("#5a3510")))
    else:
        lid = polygon([(6, 20), (19, 15), (43, 19), (30, 24)], rounding=0.5)
        c.fill(lid, linear(10, 15, 40, 24, [(0, hex_colour("#f3cd8a")), (1, CARD_LIGHT)]))
        c.fill(segment(12.5, 17.5, 36.5, 21.5, 3.5), solid(hex_colour("#d9a55a")))  # tape
    c.fill(front, linear(6, 20, 30, 45, [(0, CARD_LIGHT), (1, CARD_MID)]))
    c.fill(side, linear(30, 20, 43, 45, [(0, CARD_MID), (1, CARD_DARK)]))
    if not open_flaps:
        c.fill(segment(18, 22, 18, 42.5, 3.5), solid(hex_colour("#d9a55a")))
    for shape in (front, side):
        c.fill(subtract(shape, polygon_inset(shape)), solid(CARD_EDGE))


def polygon_inset(shape):
    return lambda x, y: shape(x, y) + 0.9


class Scaled:
    """Draws on canvas through a scale about the origin and a shift, so a
    drawing made for one frame can fill another."""

    def __init__(self, canvas, scale, dx, dy):
        self.canvas, self.scale, self.dx, self.dy = canvas, scale, dx, dy

    def _back(self, f):
        return lambda x, y: f((x - self.dx) / self.scale, (y - self.dy) / self.scale)

    def _shape(self, shape):
        back = self._back(shape)
        return lambda x, y: back(x, y) * self.scale

    def fill(self, shape, paint, clip=None, opacity=1.0, blur=0.0):
        self.canvas.fill(self._shape(shape), self._back(paint),
                         clip=None if clip is None else self._shape(clip),
                         opacity=opacity, blur=blur * self.scale)


def draw_new():
    c = Canvas(48, 48)
    # The closed box alone would sit low in its frame and look smaller than
    # the open box with its arrow beside it on the tool bar: scaled to fill
    # the same height.
    draw_box(Scaled(c, 1.22, -6.0, -14.0), open_flaps=False)
    badge = circle(37, 36, 10)
    c.fill(circle(37.5, 37.5, 10.5), solid(SHADOW), blur=2)
    c.fill(badge, linear(0, 26, 0, 46, [(0, hex_colour("#8ee06a")), (1, hex_colour("#2e9a1f"))]))
    c.fill(subtract(badge, circle(37, 36, 9.1)), solid(hex_colour("#1f6e14")))
    plus = union(segment(37, 30.5, 37, 41.5, 3.6), segment(31.5, 36, 42.5, 36, 3.6))
    c.fill(plus, solid(WHITE))
    gloss(c, badge, 26, 36, 0.5)
    return c


def draw_open():
    c = Canvas(48, 48)
    draw_box(c, open_flaps=True)
    # An arrow rising out of the box.
    arrow = union(polygon([(24, 1.5), (34, 12), (28, 12), (28, 23), (20, 23), (20, 12), (14, 12)],
                          rounding=0.8))
    c.fill(arrow, solid(hex_colour("#000000", 0.25)), blur=2)
    c.fill(arrow, linear(0, 1, 0, 24, [(0, hex_colour("#7cc4ff")), (1, hex_colour("#1c64c8"))]))
    c.fill(subtract(arrow, lambda x, y: arrow(x, y) + 0.9), solid(hex_colour("#0f3f85")))
    gloss(c, arrow, 1, 12, 0.45)
    return c


# ---------------------------------------------------------------- warning triangle

def draw_warning():
    c = Canvas(56, 59)
    points = [(28, 6), (52, 49), (4, 49)]
    c.fill(polygon([(28, 9), (52, 52), (4, 52)], rounding=3.5), solid(SHADOW), blur=3)
    outer = polygon(points, rounding=3.5)
    c.fill(outer, solid(hex_colour("#8a5800")))
    inner = polygon(points, rounding=2.2)
    c.fill(inner, linear(0, 4, 0, 52, [(0, hex_colour("#ffe680")), (0.5, hex_colour("#ffc61a")),
                                       (1, hex_colour("#f09a00"))]))
    gloss(c, inner, 4, 30, 0.4)
    mark = hex_colour("#2b2100")
    c.fill(polygon([(25.4, 20), (30.6, 20), (29.3, 37), (26.7, 37)], rounding=0.8), solid(mark))
    c.fill(circle(28, 42.5, 2.8), solid(mark))
    return c


# ---------------------------------------------------------------- the program icon as SVG

def icon_svg():
    """draw_icon as vector shapes: the same layers in the same order."""
    defs, body = [], []

    def colour(text, alpha=1.0):
        return 'fill="%s"%s' % (text, ' fill-opacity="%g"' % alpha if alpha < 1 else "")

    def gradient(name, x0, y0, x1, y1, stops):
        defs.append('<linearGradient id="%s" gradientUnits="userSpaceOnUse" x1="%g" y1="%g" x2="%g" y2="%g">%s'
                    '</linearGradient>' % (name, x0, y0, x1, y1, "".join(
                        '<stop offset="%g" stop-color="%s"%s/>' % (p, c, ' stop-opacity="%g"' % a if a < 1 else "")
                        for p, c, a in stops)))
        return "url(#%s)" % name

    def line(ax, ay, bx, by, width, stroke, extra=""):
        return ('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="%s" stroke-width="%g" stroke-linecap="round"%s/>'
                % (ax, ay, bx, by, stroke, width, extra))

    def rounded(x0, y0, x1, y1, r):
        return "M%g %gH%gA%g %g 0 0 1 %g %gV%gA%g %g 0 0 1 %g %gH%gA%g %g 0 0 1 %g %gV%gA%g %g 0 0 1 %g %gZ" % (
            x0 + r, y0, x1 - r, r, r, x1, y0 + r, y1 - r, r, r, x1 - r, y1, x0 + r, r, r, x0, y1 - r,
            y0 + r, r, r, x0 + r, y0)

    defs.append('<clipPath id="tile"><path d="%s"/></clipPath>' % rounded(6, 4, 122, 120, 24))
    defs.append('<filter id="shadow" x="-10%" y="-10%" width="120%" height="120%">'
                '<feGaussianBlur stdDeviation="1.6"/></filter>')
    body.append('<path d="%s" %s filter="url(#shadow)"/>' % (rounded(7, 8, 121, 124, 24), colour("#000000", 0.35)))
    body.append('<path d="%s" fill="%s"/>' % (rounded(6, 4, 122, 120, 24), gradient(
        "sky", 0, 4, 0, 120, [(0, "#6cc4ff", 1), (0.6, "#2d7fd8", 1), (1, "#1a4f9e", 1)])))

    clipped = []
    defs.append('<radialGradient id="sun" gradientUnits="userSpaceOnUse" cx="64" cy="52" r="44">'
                '<stop offset="0" stop-color="#fff6c8" stop-opacity="0.55"/>'
                '<stop offset="1" stop-color="#fff6c8" stop-opacity="0"/></radialGradient>')
    clipped.append('<circle cx="64" cy="52" r="44" fill="url(#sun)"/>')
    hills = gradient("hills", 0, 98, 0, 120, [(0, "#7fd35a", 1), (1, "#2f8a2a", 1)])
    clipped.append('<g fill="%s"><circle cx="30" cy="150" r="52"/><circle cx="100" cy="156" r="56"/></g>' % hills)

    cx, cy, r = 64, 54, 31
    rail_top, rail_low = cy + r + 4, cy + r - 4
    steel = gradient("steel", 0, 20, 0, 100, [(0, "#ff6b5a", 1), (1, "#c81e1e", 1)])
    for x in (18, 40, 88, 110):
        clipped.append(line(x, rail_top, x, 122, 3, "#5b6470"))
    clipped.append(line(64 - r - 2, cy, 64 - r - 2, 122, 3, "#5b6470"))
    clipped.append(line(64 + r + 2, cy, 64 + r + 2, 122, 3, "#5b6470"))
    for step in range(24):
        a = step * math.pi * 2 / 24
        ox, oy = math.cos(a), math.sin(a)
        clipped.append(line(cx + ox * (r - 6), cy + oy * (r - 6), cx + ox * (r + 6), cy + oy * (r + 6), 2.2, "#3a3f47"))
    for x in range(10, 120, 8):
        clipped.append(line(x, rail_low - 2, x, rail_top + 2, 2.2, "#3a3f47"))
    clipped.append('<g fill="none" stroke="%s" stroke-width="3.2" stroke-linecap="round">'
                   '<circle cx="%g" cy="%g" r="%g"/><circle cx="%g" cy="%g" r="%g"/>'
                   '<line x1="2" y1="%g" x2="126" y2="%g"/><line x1="2" y1="%g" x2="126" y2="%g"/></g>'
                   % (steel, cx, cy, r + 4, cx, cy, r - 4, rail_top, rail_top, rail_low, rail_low))
    clipped.append('<g fill="none" stroke="#ffffff" stroke-opacity="0.55" stroke-width="0.9" stroke-linecap="round">'
                   '<circle cx="%g" cy="%g" r="%g"/><line x1="2" y1="%g" x2="126" y2="%g"/></g>'
                   % (cx, cy, r + 4.6, rail_top - 0.6, rail_top - 0.6))
    for number, angle in enumerate((196, 222)):
        a = math.radians(angle)
        nx, ny = math.cos(a), math.sin(a)
        tx, ty = -ny, nx
        px, py = cx + nx * (r - 4.5), cy + ny * (r - 4.5)
        corners = [(px + tx * 5.5 + nx * 0.5, py + ty * 5.5 + ny * 0.5),
                   (px - tx * 5.5 + nx * 0.5, py - ty * 5.5 + ny * 0.5),
                   (px - tx * 4.5 - nx * 7, py - ty * 4.5 - ny * 7),
                   (px + tx * 4.5 - nx * 7, py + ty * 4.5 - ny * 7)]
        points = " ".join("%.3f,%.3f" % corner for corner in corners)
        body_paint = gradient("car%d" % number, px - nx * 8, py - ny * 8, px, py,
                              [(0, "#ffe066", 1), (1, "#f08c00", 1)])
        # Grown by 1.2 with an edge 0.8 wide: a dark stroke below, the body grown by 0.4 above it.
        clipped.append('<polygon points="%s" fill="#7a4a00" stroke="#7a4a00" stroke-width="2.4" '
                       'stroke-linejoin="round"/>' % points)
        clipped.append('<polygon points="%s" fill="%s" stroke="%s" stroke-width="0.8" stroke-linejoin="round"/>'
                       % (points, body_paint, body_paint))
        clipped.append('<circle cx="%.3f" cy="%.3f" r="1.6" fill="#3a2a10"/>' % (px - nx * 5, py - ny * 5))
    defs.append('<clipPath id="upper"><rect x="0" y="0" width="128" height="60"/></clipPath>')
    clipped.append('<rect x="0" y="0" width="128" height="128" clip-path="url(#upper)" fill="%s"/>' % gradient(
        "gloss", 0, 4, 0, 60, [(0, "#ffffff", 0.35), (1, "#ffffff", 0)]))
    body.append('<g clip-path="url(#tile)">%s</g>' % "".join(clipped))
    body.append('<path fill-rule="evenodd" d="%s %s" %s/>' % (rounded(6, 4, 122, 120, 24),
                                                              rounded(7, 5, 121, 119, 23), colour("#0d2f66", 0.6)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">\n'
            '<defs>%s</defs>\n%s\n</svg>\n' % ("".join(defs), "\n".join(body)))


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "images")
    for name, draw in (("icon.png", draw_icon), ("new.png", draw_new),
                       ("open.png", draw_open), ("warning.png", draw_warning)):
        draw().save(os.path.join(out, name))
        print("wrote", os.path.join(out, name))
    icons = os.path.join(out, "icons")
    os.makedirs(icons, exist_ok=True)
    for size in ICON_SIZES:
        path = os.path.join(icons, "%d.png" % size)
        draw_icon(size).save(path)
        print("wrote", path)
    path = os.path.join(icons, "scalable.svg")
    with open(path, "w") as out_file:
        out_file.write(icon_svg())
    print("wrote", path)


if __name__ == "__main__":
    main()
