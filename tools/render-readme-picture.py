"""Renders the first sheet of a workbook to a PNG cropped to the cells, the way
LibreOffice lays it out, and checks what a print rendering cannot show.

Usage: python3 render-readme-picture.py WORKBOOK.xlsx OUT.png

LibreOffice draws a sheet on paper without grid lines or row and column
headings; both are switched on for the rendering so that the picture reads
like a sheet on screen. The frozen header row and the filter buttons are
parts of the on-screen view that no print rendering draws, so they are
checked on the document LibreOffice opened instead, together with the bold
header and the date formats the picture does show. Any failed check ends the
script with status 1 and no picture.

Needs LibreOffice's Python bridge (Debian: python3-uno) and pdftoppm
(poppler-utils).
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue

# Page size and margins in LibreOffice's unit, 1/100 mm.
MARGIN = 200
RESOLUTION_DPI = 110
WHITE_ABOVE = 250  # grey level from which a pixel counts as background


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def connect(pipe, seconds=120):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + seconds
    while True:
        try:
            return resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def check_view(doc, sheet):
    """What the picture cannot show, read back from the opened document."""
    used = sheet.createCursor()
    used.gotoEndOfUsedArea(False)
    last_col = used.RangeAddress.EndColumn
    header = sheet.getCellRangeByPosition(0, 0, last_col, 0)
    formats = doc.NumberFormats
    date_columns = []
    for col in range(last_col + 1):
        fmt = formats.getByKey(sheet.getCellByPosition(col, 1).NumberFormat)
        if fmt.Type & 2:  # css.util.NumberFormat.DATE, set for date-times too
            date_columns.append(sheet.getCellByPosition(col, 0).String)
    filters = doc.getPropertyValue("UnnamedDatabaseRanges")
    autofilter = filters.hasByTable(0) and filters.getByTable(0).AutoFilter
    # A table's filter is on the named database range the table becomes.
    ranges = doc.getPropertyValue("DatabaseRanges")
    for name in ranges.getElementNames():
        table = ranges.getByName(name)
        if table.getDataArea().Sheet == 0 and table.AutoFilter:
            autofilter = True
    controller = doc.getCurrentController()
    frozen = controller.hasFrozenPanes()
    return [
        ("header bold", header.CharWeight >= 150, ""),
        ("header row frozen", frozen, ""),
        ("filter buttons on the header", autofilter, ""),
        ("date columns shown as dates", bool(date_columns),
         ", ".join(date_columns)),
    ]


def show_like_screen(doc, sheet, pdf_path):
    """Grid lines and headings on; the page just big enough for the cells."""
    used = sheet.createCursor()
    used.gotoEndOfUsedArea(False)
    end = used.RangeAddress
    width = sum(sheet.Columns.getByIndex(c).Width for c in range(end.EndColumn + 1))
    height = sum(sheet.Rows.getByIndex(r).Height for r in range(end.EndRow + 1))
    style = doc.StyleFamilies.getByName("PageStyles").getByName(sheet.PageStyle)
    style.PrintGrid = True
    style.PrintHeaders = True
    style.HeaderIsOn = False
    style.FooterIsOn = False
    for side in ("LeftMargin", "RightMargin", "TopMargin", "BottomMargin"):
        setattr(style, side, MARGIN)
    # Room for the row numbers and column letters; the crop removes the rest.
    style.Width = width + 2 * MARGIN + 2000
    style.Height = height + 2 * MARGIN + 1000
    style.ScaleToPagesX = 1
    style.ScaleToPagesY = 1
    doc.storeToURL(uno.systemPathToFileUrl(pdf_path),
                   (prop("FilterName", "calc_pdf_Export"),))


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:]


def content_box(width, height, pixels):
    """The smallest box holding every pixel darker than the background."""
    rows = [y for y in range(height)
            if min(pixels[y * width:(y + 1) * width]) < WHITE_ABOVE]
    cols = [x for x in range(width)
            if min(pixels[x::width]) < WHITE_ABOVE]
    return cols[0], rows[0], cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1


def crop_to_png(pdf_path, png_path, work):
    res = str(RESOLUTION_DPI)
    gray = os.path.join(work, "page")
    subprocess.run(["pdftoppm", "-gray", "-r", res, "-singlefile", pdf_path, gray],
                   check=True)
    x, y, w, h = content_box(*read_pgm(gray + ".pgm"))
    pad = 4
    base = os.path.join(work, "picture")
    subprocess.run(["pdftoppm", "-png", "-r", res, "-singlefile",
                    "-x", str(max(x - pad, 0)), "-y", str(max(y - pad, 0)),
                    "-W", str(w + 2 * pad), "-H", str(h + 2 * pad),
                    pdf_path, base], check=True)
    os.replace(base + ".png", png_path)


def render(xlsx_path, png_path, work):
    pipe = "tabweave_picture_%d" % os.getpid()
    # A profile of its own: no user settings change the rendering, and an
    # office the user has open is not disturbed.
    office = subprocess.Popen(
        ["soffice", "--headless", "--invisible", "--nologo", "--norestore",
         "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.join(work, "profile")),
         "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)  # a group of its own: soffice starts soffice.bin
    failed = []
    quit_sent = False
    pdf_path = os.path.join(work, "sheet.pdf")
    try:
        ctx = connect(pipe)
        desktop = ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(xlsx_path)), "_blank", 0,
            (prop("Hidden", True), prop("ReadOnly", True)))
        if doc is None:
            sys.exit("render-readme-picture: LibreOffice could not open " + xlsx_path)
        sheet = doc.Sheets.getByIndex(0)
        for what, ok, detail in check_view(doc, sheet):
            print("  %-30s %s%s" % (what, "yes" if ok else "NO",
                                    " (%s)" % detail if detail else ""))
            if not ok:
                failed.append(what)
        show_like_screen(doc, sheet, pdf_path)
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge closes as the office quits
        quit_sent = True
    finally:
        if not quit_sent:
            os.killpg(office.pid, signal.SIGTERM)
        try:
            office.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(office.pid, signal.SIGKILL)
            office.wait()
    if failed:
        sys.exit("render-readme-picture: the workbook lacks: " + ", ".join(failed))
    crop_to_png(pdf_path, png_path, work)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="tabweave-picture.") as work:
        render(sys.argv[1], sys.argv[2], work)
