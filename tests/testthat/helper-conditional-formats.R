# openpyxl's reading of a workbook's conditional formats: per sheet, a list
# of rules in priority order, each with its range, type, operator, formulas,
# text, top-N settings, the look of its differential format, and the values
# and colours of a colour scale or data bar.
openpyxl_rules <- function(path) {
  script <- paste(
    "import json, sys, warnings",
    "import openpyxl",
    "# Workbooks LibreOffice saves hold extensions openpyxl warns about.",
    "warnings.simplefilter('ignore')",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "def rgb(c):",
    "    return c.rgb if c is not None and c.type == 'rgb' else None",
    "def look(d):",
    "    if d is None: return None",
    "    out = {}",
    "    if d.font is not None:",
    "        out.update(bold=d.font.b, italic=d.font.i, underline=d.font.u,",
    "                   font_color=rgb(d.font.color))",
    "    if d.fill is not None:",
    "        out.update(fill=rgb(d.fill.bgColor) or rgb(d.fill.fgColor))",
    "    if d.numFmt is not None:",
    "        out.update(num_fmt=d.numFmt.formatCode)",
    "    if d.border is not None:",
    "        out.update(border=d.border.bottom.style if d.border.bottom else None)",
    "    return out",
    "def points(s):",
    "    return [[v.type, v.val] for v in s.cfvo]",
    "out = {}",
    "for ws in wb.worksheets:",
    "    rules = []",
    "    for cf in ws.conditional_formatting:",
    "        for r in cf.rules:",
    "            one = {'range': str(cf.sqref), 'type': r.type, 'priority': r.priority,",
    "                   'operator': r.operator, 'formula': list(r.formula), 'text': r.text,",
    "                   'rank': r.rank, 'bottom': r.bottom, 'percent': r.percent,",
    "                   'look': look(r.dxf)}",
    "            if r.colorScale is not None:",
    "                one['points'] = points(r.colorScale)",
    "                one['colors'] = [rgb(c) for c in r.colorScale.color]",
    "            if r.dataBar is not None:",
    "                one['points'] = points(r.dataBar)",
    "                one['colors'] = [rgb(r.dataBar.color)]",
    "            rules.append(one)",
    "    rules.sort(key=lambda one: one['priority'])",
    "    out[ws.title] = rules",
    "print(json.dumps(out))",
    sep = "\n")
  entry_python_json(script, path)
}

# The element names of a worksheet's XML in document order, below the root.
worksheet_elements <- function(path, sheet = 1L) {
  xml <- xlsx_member(path, paste0("xl/worksheets/sheet", sheet, ".xml"))
  tags <- regmatches(xml, gregexpr("<[a-zA-Z][a-zA-Z0-9]*", xml))[[1L]]
  unique(sub("^<", "", tags))
}
