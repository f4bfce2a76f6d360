# Opens a workbook in LibreOffice with a hidden view and prints, as JSON,
# what that view shows of each sheet (frozen rows, filter range) and the
# tables it found (as named database ranges); then saves
# the workbook with LibreOffice's own xlsx export and reports the same for
# the saved file, opened again.
#
# Usage: python3 libreoffice_view.py SOFFICE WORKBOOK SAVED_COPY
# Runs its own LibreOffice with a fresh profile on a private pipe, so that
# several runs at once do not meet.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def start(soffice, profile):
    pipe = "tabweave" + uuid.uuid4().hex
    env = dict(os.environ)
    # R's library path makes LibreOffice load the wrong libraries.
    env.pop("LD_LIBRARY_PATH", None)
    proc = subprocess.Popen(
        [soffice, "-env:UserInstallation=" + uno.systemPathToFileUrl(profile),
         "--headless", "--invisible", "--norestore",
         "--accept=pipe,name=%s;urp;" % pipe],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(240):
        try:
            ctx = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            return proc, ctx.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.Desktop", ctx)
        except Exception:
            time.sleep(0.5)
    proc.kill()
    raise SystemExit("LibreOffice did not start")


def describe(doc):
    controller = doc.getCurrentController()
    sheets = doc.getSheets()
    unnamed = doc.getPropertyValue("UnnamedDatabaseRanges")
    out = []
    for i in range(sheets.getCount()):
        sheet = sheets.getByIndex(i)
        controller.setActiveSheet(sheet)
        frozen = controller.getSplitRow() if controller.hasFrozenPanes() else 0
        area = None
        # An xlsx file's filter becomes the sheet's unnamed database range.
        if unnamed.hasByTable(i):
            r = unnamed.getByTable(i)
            if r.AutoFilter:
                a = r.DataArea
                area = [a.StartColumn, a.StartRow, a.EndColumn, a.EndRow]
        out.append({"name": sheet.getName(), "frozen_rows": frozen,
                    "filter": area})
    return out


# An xlsx file's tables become named database ranges: name, sheet index,
# block (as for the filter), header row and filter buttons of each.
def tables(doc):
    ranges = doc.getPropertyValue("DatabaseRanges")
    out = []
    for name in ranges.getElementNames():
        r = ranges.getByName(name)
        a = r.getDataArea()
        out.append({"name": name, "sheet": a.Sheet,
                    "area": [a.StartColumn, a.StartRow, a.EndColumn, a.EndRow],
                    "header": bool(r.ContainsHeader),
                    "filter": bool(r.AutoFilter)})
    return out


def main():
    soffice, path, saved = sys.argv[1:4]
    profile = tempfile.mkdtemp(prefix="lo-profile")
    proc, desktop = start(soffice, profile)
    hidden = (prop("Hidden", True),)
    try:
        doc = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(path)), "_blank", 0, hidden)
        opened = describe(doc)
        opened_tables = tables(doc)
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(saved)),
                       (prop("FilterName", "Calc Office Open XML"),))
        doc.close(True)
        doc = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(saved)), "_blank", 0, hidden)
        reopened = describe(doc)
        reopened_tables = tables(doc)
        doc.close(True)
        print(json.dumps({"opened": opened, "reopened": reopened,
                          "opened_tables": opened_tables,
                          "reopened_tables": reopened_tables}))
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        try:
            proc.wait(timeout=60)
        except Exception:
            proc.kill()
        shutil.rmtree(profile, ignore_errors=True)


main()
