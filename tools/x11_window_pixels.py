#!/usr/bin/env python3
"""Reads the pixels an X11 window shows on the screen (XGetImage through
libX11; the part of the window past the screen's edges is left out) and
summarises them: size, the most common colours and how many pixels each
covers. Each check makes it fail when not met:
  --expect RRGGBB   every pixel has that colour
  --colours N       at least N colours
  --max-share P     no colour on more than P percent of the pixels
  --save FILE       keeps the grab (size and pixels) in FILE
  --differs FILE    the grab differs from the one kept in FILE
Needs only libX11.

    tools/x11_window_pixels.py WINDOW_ID [CHECK...]
WINDOW_ID is decimal or 0x hex, as xwininfo prints it.
"""
import collections
import ctypes
import ctypes.util
import sys


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the image is only read.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF  # as wide as any supported depth needs


def channel(pixel: int, mask: int) -> int:
    """The 8-bit value of the channel under mask."""
    if not mask:
        return 0
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    return ((pixel >> shift) & top) * 255 // top


def read_pixels(window: int):
    path = ctypes.util.find_library("X11") or "libX11.so.6"
    x11 = ctypes.CDLL(path)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    try:
        attributes = XWindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
            raise RuntimeError("no window 0x%x" % window)
        # The screen is read where the window lies, cut to the screen: a
        # window reaching past the screen's edge cannot be read whole.
        root = attributes.root
        screen = XWindowAttributes()
        x11.XGetWindowAttributes(display, root, ctypes.byref(screen))
        left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not x11.XTranslateCoordinates(display, window, root, 0, 0, ctypes.byref(left), ctypes.byref(top),
                                         ctypes.byref(child)):
            raise RuntimeError("the window is on another screen")
        x0, y0 = max(left.value, 0), max(top.value, 0)
        x1 = min(left.value + attributes.width, screen.width)
        y1 = min(top.value + attributes.height, screen.height)
        if x1 <= x0 or y1 <= y0:
            raise RuntimeError("the window is off the screen")
        image_pointer = x11.XGetImage(display, root, x0, y0, x1 - x0, y1 - y0, ALL_PLANES, Z_PIXMAP)
        if not image_pointer:
            raise RuntimeError("the window's image cannot be read (is it mapped?)")
        image = image_pointer.contents
        if image.bits_per_pixel not in (16, 24, 32):
            raise RuntimeError("%d bits a pixel are not read" % image.bits_per_pixel)
        step = image.bits_per_pixel // 8
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        order = "little" if image.byte_order == 0 else "big"
        colours = collections.Counter()
        pixels = bytearray()
        for y in range(image.height):
            row = y * image.bytes_per_line
            for x in range(image.width):
                at = row + x * step
                pixel = int.from_bytes(data[at:at + step], order)
                rgb = (channel(pixel, image.red_mask), channel(pixel, image.green_mask),
                       channel(pixel, image.blue_mask))
                colours[rgb] += 1
                pixels.extend(rgb)
        return image.width, image.height, colours, bytes(pixels)
    finally:
        x11.XCloseDisplay(display)


def main() -> int:
    args = sys.argv[1:]
    options = {}
    names = ("--expect", "--colours", "--max-share", "--save", "--differs")
    while len(args) >= 3 and args[-2] in names:
        options[args[-2]] = args[-1]
        args = args[:-2]
    expect = options.get("--expect")
    try:
        least = int(options.get("--colours", "0"))
        share = float(options.get("--max-share", "100"))
    except ValueError:
        least, share = -1, -1.0
    if len(args) != 1 or (expect is not None and len(expect) != 6) or least < 0 or share < 0:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        width, height, colours, pixels = read_pixels(int(args[0], 0))
    except (RuntimeError, ValueError) as error:
        print(error, file=sys.stderr)
        return 1
    total = width * height
    common = ", ".join("#%02X%02X%02X: %d" % (r, g, b, n) for (r, g, b), n in colours.most_common(4))
    print("%d x %d pixels, %d colours; most common %s" % (width, height, len(colours), common))
    grab = b"%d %d\n" % (width, height) + pixels
    if "--save" in options:
        with open(options["--save"], "wb") as out:
            out.write(grab)
    ok = total > 0
    if expect is not None:
        wanted = tuple(int(expect[i:i + 2], 16) for i in (0, 2, 4))
        ok = ok and colours[wanted] == total
    if len(colours) < least:
        print("fewer than %d colours" % least)
        ok = False
    if total > 0 and colours.most_common(1)[0][1] * 100.0 > share * total:
        print("one colour covers more than %g%% of the pixels" % share)
        ok = False
    if "--differs" in options:
        try:
            with open(options["--differs"], "rb") as kept:
                same = kept.read() == grab
        except OSError as error:
            print(error, file=sys.stderr)
            return 1
        if same:
            print("the grab is the same as the one kept")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
