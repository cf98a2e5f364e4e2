#!/usr/bin/env python3
"""Turns a Designer layout (.ui) into the control table of the native Windows
window: one C++ header, so that the .ui file stays the one source of the
layout for both builds.

usage: ui_to_win32_layout.py LAYOUT.ui OUTPUT.h NAMESPACE SYMBOL

Controls are flattened onto the form (a panel's children get form
coordinates and keep the panel as the owner of their background). Win32 ties
the tab order to the z-order, so the stacking is: the tab stops in tab order,
then the other controls from the last drawn to the first; a pair of
overlapping controls that this stacking would draw in the wrong order stops
the build.
"""

import os
import sys
import xml.etree.ElementTree as ET

KINDS = {
    "platform::qt::Label": "Label",
    "platform::qt::Button": "Button",
    "platform::qt::Edit": "Edit",
    "platform::qt::ComboBox": "ComboBox",
    "platform::qt::Panel": "Panel",
}
# Qt's default focus policy of each kind.
DEFAULT_FOCUS = {
    "Label": "Qt::NoFocus",
    "Button": "Qt::StrongFocus",
    "Edit": "Qt::StrongFocus",
    "ComboBox": "Qt::StrongFocus",
    "Panel": "Qt::NoFocus",
}
FIRST_ID = 100


def fail(message):
    sys.stderr.write(f"ui_to_win32_layout: {message}\n")
    sys.exit(1)


def prop(widget, name):
    for p in widget.findall("property"):
        if p.get("name") == name:
            return p
    return None


def text_prop(widget, name, default=""):
    p = prop(widget, name)
    if p is None:
        return default
    child = list(p)[0]
    return child.text or ""


def rect(widget):
    p = prop(widget, "geometry")
    if p is None:
        fail(f"{widget.get('name')} has no geometry")
    r = p.find("rect")
    return [int(r.find(k).text) for k in ("x", "y", "width", "height")]


def font(widget):
    p = prop(widget, "font")
    if p is None:
        return None
    f = p.find("font")
    family = f.findtext("family")
    points = f.findtext("pointsize")
    if family is None or points is None:
        fail(f"{widget.get('name')}: a font needs its family and point size")
    return (family, int(points), f.findtext("bold") == "true")


def c_string(text):
    """A C string literal of the text's Windows-1252 bytes."""
    try:
        data = text.encode("cp1252")
    except UnicodeEncodeError as e:
        fail(f"{text!r} has a character outside Windows-1252: {e}")
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and chr(b) not in '"\\?':
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def c_font(f):
    if f is None:
        return "{}"
    family, points, bold = f
    return f"{{{c_string(family)}, {points}, {'true' if bold else 'false'}}}"


def main():
    if len(sys.argv) != 5:
        fail("usage: ui_to_win32_layout.py LAYOUT.ui OUTPUT.h NAMESPACE SYMBOL")
    source, output, namespace, symbol = sys.argv[1:]
    root = ET.parse(source).getroot()
    form = root.find("widget")
    controls = []

    def walk(widget, parent_index, origin):
        for child in widget.findall("widget"):
            cls = child.get("class")
            if cls not in KINDS:
                fail(f"{child.get('name')}: no Windows control for {cls}")
            kind = KINDS[cls]
            x, y, w, h = rect(child)
            x, y = x + origin[0], y + origin[1]
            focus = text_prop(child, "focusPolicy", DEFAULT_FOCUS[kind])
            alignment = text_prop(child, "alignment", "")
            frame = text_prop(child, "frameShape", "")
            shadow = text_prop(child, "frameShadow", "")
            password = text_prop(child, "passwordChar", "")
            entry = {
                "name": child.get("name"),
                "kind": kind,
                "parent": parent_index,
                "rect": (x, y, w, h),
                "text": text_prop(child, "text", ""),
                "font": font(child),
                "fontColor": text_prop(child, "fontColor", ""),
                "color": text_prop(child, "color", ""),
                "autoSize": text_prop(child, "autoSizeWidth", "false") == "true",
                "alignRight": "Qt::AlignRight" in alignment,
                "default": text_prop(child, "default", "false") == "true",
                "password": password[:1],
                "sunkenLine": frame == "QFrame::HLine" and shadow == "QFrame::Sunken",
                "focus": focus,
            }
            controls.append(entry)
            index = len(controls) - 1
            walk(child, index, (x, y))

    walk(form, -1, (0, 0))
    names = [c["name"] for c in controls]
    if len(set(names)) != len(names):
        fail("two controls share a name")

    # The tab order: the layout's tab stops, then the other controls that
    # take the focus from the keyboard, in the layout's order.
    tabbable = [
        i for i, c in enumerate(controls)
        if c["focus"] in ("Qt::StrongFocus", "Qt::TabFocus", "Qt::WheelFocus")
        and c["kind"] in ("Button", "Edit", "ComboBox")
    ]
    listed = [t.text for t in root.findall("tabstops/tabstop")]
    order = []
    for name in listed:
        if name not in names:
            fail(f"tab stop {name} is not a control")
        i = names.index(name)
        if i in tabbable and i not in order:
            order.append(i)
    order += [i for i in tabbable if i not in order]

    # Stacking, top first. Qt draws later controls over earlier ones, and a
    # child over its parent: drawn = the layout's order (pre-order).
    rest = [i for i in reversed(range(len(controls))) if i not in order]
    z = order + rest
    position = {i: n for n, i in enumerate(z)}
    for a in range(len(controls)):
        for b in range(a + 1, len(controls)):
            ax, ay, aw, ah = controls[a]["rect"]
            bx, by, bw, bh = controls[b]["rect"]
            overlap = ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah
            # b comes later in the layout, so it is drawn over a.
            if overlap and position[b] > position[a]:
                fail(f"{controls[b]['name']} must be drawn over {controls[a]['name']}, "
                     "but the tab order puts it below")

    width, height = rect(form)[2:]
    lines = [
        f"// Generated from {source.split('/')[-1]} by ui_to_win32_layout.py: do not edit.",
        "#pragma once",
        "",
        '#include "platform/windows/form_builder.h"',
        "",
        f"namespace {namespace} {{",
        "",
        f"inline constexpr platform::windows::ControlLayout {symbol}Controls[] = {{",
    ]
    for i, c in enumerate(controls):
        x, y, w, h = c["rect"]
        tab = order.index(i) if i in order else -1
        lines.append(
            "    {"
            f"{c_string(c['name'])}, platform::windows::ControlKind::{c['kind']}, "
            f"{FIRST_ID + i}, {c['parent']}, {x}, {y}, {w}, {h}, {c_string(c['text'])}, "
            f"{c_font(c['font'])}, {c_string(c['fontColor'])}, {c_string(c['color'])}, "
            f"{'true' if c['autoSize'] else 'false'}, {'true' if c['alignRight'] else 'false'}, "
            f"{'true' if c['default'] else 'false'}, {c_string(c['password'])}, "
            f"{'true' if c['sunkenLine'] else 'false'}, "
            f"{'true' if c['focus'] == 'Qt::ClickFocus' else 'false'}, {tab}"
            "},"
        )
    lines.append("};")
    lines.append("")
    lines.append(f"inline constexpr int {symbol}ZOrder[] = {{{', '.join(str(i) for i in z)}}};")
    lines.append("")
    lines.append(f"inline constexpr platform::windows::FormLayout {symbol}{{")
    lines.append(f"    {c_string(root.findtext('class'))},")
    lines.append(f"    {c_string(form.get('name'))},")
    lines.append(f"    {width}, {height},")
    lines.append(f"    {c_string(text_prop(form, 'windowTitle'))},")
    lines.append(f"    {c_font(font(form))},")
    lines.append(f"    {c_string(text_prop(form, 'borderStyle', 'bsSizeable'))},")
    lines.append(f"    {c_string(text_prop(form, 'borderIcons', 'biSystemMenu,biMinimize,biMaximize'))},")
    lines.append(f"    {c_string(text_prop(form, 'position', 'poDesigned'))},")
    lines.append(f"    {c_string(text_prop(form, 'color', 'clBtnFace'))},")
    lines.append(f"    {int(text_prop(form, 'designPixelsPerInch', '96'))},")
    lines.append(f"    {symbol}Controls,")
    lines.append(f"    {symbol}ZOrder,")
    lines.append("};")
    lines.append("")
    lines.append(f"}}  // namespace {namespace}")
    lines.append("")
    text = "\n".join(lines)
    try:
        with open(output, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output + ".tmp", "w", encoding="ascii") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
